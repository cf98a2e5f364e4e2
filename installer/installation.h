// The installation procedure behind Valider: the connection recorded and
// tested, the product database restored from the backup lying beside the
// installer, and the restored files looked for on this workstation. Every
// outcome is told to the user; three of them close the window, one ends the
// process at once, and a failed file check leaves the window for another try.
#pragma once

#include <functional>

#include "engine/engine.h"
#include "platform/core/application.h"
#include "platform/core/controls.h"
#include "platform/core/machine.h"
#include "platform/core/text.h"

namespace installer {

using platform::AnsiString;

inline constexpr const char* kBackupFileName = "Quillorant.Bak";
inline constexpr const char* kDataFileName = "Quillorant.mdf";
inline constexpr const char* kLogFileName = "Quillorant_log.ldf";

// The one-line RESTORE of the product database from <installerDir>
// Quillorant.Bak, its data and log files placed in sqlDataDir; both folders
// end in a backslash. Their apostrophes are doubled, so that a folder such as
// D:\L'Atelier\ stays inside its quoted text and nothing can be added to the
// statement.
AnsiString RestoreStatement(const AnsiString& installerDir, const AnsiString& sqlDataDir);

// ConfigureConnection(programDir, database): true when the database component
// is ready to connect and the database alias names it; raises nothing.
using ConnectionConfigurer =
    std::function<bool(const AnsiString& programDir, engine::TDatabase& database)>;

// What one run works on, all of it the caller's. The three texts are the
// run's globals, read at the step that uses them: the database alias is set
// by the configurer during the run.
struct InstallationParts {
    platform::ApplicationServices& application;
    platform::TForm& window;  // its cursor, and closing it ends the run
    platform::TButton& cancelButton;
    platform::TLabel& stateLabel;
    engine::TQuery& query;
    engine::TDatabase& database;
    ConnectionConfigurer configureConnection;
    const AnsiString& programDir;
    const AnsiString& sqlDataDir;
    const AnsiString& databaseAlias;
    const platform::Machine& machine;  // where the file check looks
};

// Valider stays usable while the procedure lets pending messages through, so
// a click or Enter can arrive in the middle of a run: that second start is
// refused, and only the run under way goes on.
class Installation {
  public:
    // Runs the whole procedure. False, having done nothing, when a run is
    // already under way.
    bool Run(const InstallationParts& parts);
    bool Running() const { return running_; }

  private:
    bool running_ = false;
};

}  // namespace installer
