// The engine's configuration: one INI file of the machine holding the
// drivers' settings and the persistent aliases.
//
//   [Drivers\MSSQL]
//   ODBC DRIVER=FreeTDS          ; the ODBC driver's name (odbcinst.ini, or
//                                ; Windows' ODBC drivers); see kDefaultOdbcDriver
//   LOGIN TIMEOUT=15             ; seconds
//   ODBC ATTRIBUTES=             ; extra connection-string attributes
//   ENCRYPT=yes                  ; yes, strict, or optional (clear text allowed)
//   TRUST SERVER CERTIFICATE=yes ; no: the certificate is checked
//   CA FILE=                     ; the authorities, when not the system's
//   HOST NAME IN CERTIFICATE=    ; when not the server's name
//
//   [Aliases\Quillorant_SQL]
//   DRIVER=MSSQL
//   USER NAME=sa
//   ...
//
// Its place is the registry value HKLM\SOFTWARE\Quillorant\Database Engine
// "ConfigFile" (a Windows path), else kDefaultConfigFile. The file is read
// anew at each use, so an alias added by another process is seen at once.
#pragma once

#include <optional>
#include <vector>

#include "platform/core/machine.h"
#include "platform/core/text.h"

namespace engine {

using platform::AnsiString;
using TStrings = std::vector<AnsiString>;

inline constexpr const char* kDefaultConfigFile =
    "C:\\ProgramData\\Quillorant\\Database Engine\\engine.ini";
inline constexpr const char* kConfigRegistryKey = "SOFTWARE\\Quillorant\\Database Engine";

struct Alias {
    AnsiString name;
    AnsiString driver;
    TStrings lines;  // NAME=value
};

// How the login is protected on the wire. Required by default: no password
// crosses the network in clear unless the configuration allows it.
enum class Encryption { Required, Strict, Optional };

// The driver when the configuration names none. Linux has FreeTDS under
// that name (Debian's tdsodbc registers it); Windows machines carry one of
// Microsoft's drivers, which one depending on their age, so there the
// connection takes the best one installed (mssql::kSqlServerDrivers).
#if defined(_WIN32)
inline constexpr const char* kDefaultOdbcDriver = "";
#else
inline constexpr const char* kDefaultOdbcDriver = "FreeTDS";
#endif

struct DriverSettings {
    AnsiString odbcDriver = kDefaultOdbcDriver;  // empty: the best one installed
    int loginTimeoutSeconds = 15;
    AnsiString odbcAttributes;
    Encryption encryption = Encryption::Required;
    // A SQL Server's own self-signed certificate is trusted by default: that
    // is what a server set up without a certificate authority offers.
    bool trustServerCertificate = true;
    AnsiString caFile;
    AnsiString hostNameInCertificate;
    AnsiString source = "[Drivers\\MSSQL] of the engine's configuration";  // for messages
};

// The driver lines an alias or a database's Params may also hold. Returns
// false for a name that is not one of them; raises EDatabaseError for a
// value that does not fit.
bool ApplyDriverLine(DriverSettings& settings, const AnsiString& name, const AnsiString& value,
                     const AnsiString& where);

class Configuration {
  public:
    // The configuration named by the machine's registry, else the default
    // one. The machine outlives the object.
    static Configuration OfMachine(const platform::Machine& machine);
    Configuration(const platform::Machine& machine, AnsiString windowsPath)
        : machine_(&machine), path_(std::move(windowsPath)) {}

    const platform::Machine& Machine() const { return *machine_; }

    const AnsiString& Path() const { return path_; }

    // Raises EDatabaseError when the file exists but cannot be read; a
    // missing file is an empty configuration.
    void CheckReadable() const;
    std::optional<Alias> FindAlias(const AnsiString& name) const;
    DriverSettings Driver(const AnsiString& driverName) const;

    // Appends the alias's section under its folder's lock. The file (and its
    // folder) is created when missing; on any failure it is left as it was.
    void AddAlias(const Alias& alias) const;
    // The same, but an alias of that name already there (added meanwhile by
    // another process, say) is kept as it is: the test and the addition are
    // one step under the lock. Returns whether this call added it.
    bool AddAliasUnlessPresent(const Alias& alias) const;

  private:
    bool Add(const Alias& alias, bool presentIsFine) const;

    const platform::Machine* machine_;
    AnsiString path_;
};

}  // namespace engine
