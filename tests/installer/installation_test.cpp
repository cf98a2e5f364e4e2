// The installation procedure on the real window, with the recording
// services, through the real engine (unixODBC, FreeTDS, TDS) to the emulator.
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <memory>

#include "emulator/testing/mtf_writer.h"
#include "installer/form1.h"
#include "installer/form1_qt.h"
#include "installer/globals.h"
#include "installer/installation.h"
#include "platform/core/registry.h"
#include "platform/linux/com.h"
#include "platform/linux/testing/temp_workstation.h"
#include "platform/qt/widgets.h"
#include "platform/testing/recording_application.h"
#include "settings/password_scrambling.h"
#include "tests/discovery/scripted_dmo.h"
#include "tests/support/emulator_process.h"

namespace {

using namespace platform::literals;
using installer::TForm1;
using platform::AnsiString;
using platform::qt::Widget;
using platform::testing::RecordingApplication;
using platform::testing::Shown;
namespace fs = std::filesystem;

constexpr const char* kPassword = "Emul-Sa-2026";
constexpr const char* kSqlPath = "C:\\Program Files\\Microsoft SQL Server\\MSSQL";
constexpr const char* kDataDir = "C:\\Program Files\\Microsoft SQL Server\\MSSQL\\Data\\";
constexpr const char* kProductDir = "C:\\Sorvendale\\Quillorant\\";

// The host file behind a Windows path on a workstation folder.
fs::path HostFile(const testsupport::TempWorkstation& ws, const AnsiString& windowsPath) {
    return *platform::HostPath(windowsPath, platform::Workstation(ws.Root()));
}

// A text quoted in SQL: each apostrophe twice.
std::string Doubled(const std::string& text) {
    std::string out;
    for (const char c : text) {
        out += c == '\'' ? "''" : std::string(1, c);
    }
    return out;
}

// Runs statements on a server as the sa login, through the engine.
void RunStatements(const std::string& server, const std::vector<AnsiString>& statements) {
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Preparation");
    for (const AnsiString& line :
         engine::TStrings{"USER NAME=sa", "PASSWORD=" + std::string(kPassword),
                          "DATABASE NAME=Master", "SERVER NAME=" + server}) {
        db.AddParam(line);
    }
    db.SetConnected(true);
    for (const AnsiString& sql : statements) {
        db.Execute(sql);
    }
}

// A machine of the test: a workstation folder and, when asked, an emulator
// playing the SQL Server installed on it.
struct Machine {
    testsupport::TempWorkstation ws;
    // The engine's session works on this test's machine.
    bool machineGiven_ = [this] {
        engine::Session().SetMachine(ws.Machine());
        return true;
    }();
    std::unique_ptr<testsupport::EmulatorProcess> server;

    void StartServer() {
        testsupport::EmulatorOptions options;
        options.workstation = ws.Root();
        options.data = ws.Root() / "emulator-data";
        options.saPassword = kPassword;
        server = std::make_unique<testsupport::EmulatorProcess>(options);
    }
    std::string ServerName() const { return "127.0.0.1," + std::to_string(server->Port()); }

    // Quillorant.Bak in `dir` on this machine's disks, made by its server
    // from a database whose logical files are Quillorant and Quillorant_log.
    void MakeBackup(const AnsiString& dir) {
        fs::create_directories(HostFile(ws, "C:\\Source\\"));
        fs::create_directories(HostFile(ws, dir));
        RunStatements(
            ServerName(),
            {"CREATE DATABASE Source ON (NAME = Quillorant, FILENAME = 'C:\\Source\\Q.mdf') "
             "LOG ON (NAME = Quillorant_log, FILENAME = 'C:\\Source\\Q_log.ldf')",
             "BACKUP DATABASE Source TO DISK = '" + Doubled(dir) + "Quillorant.Bak'",
             "DROP DATABASE Source"});
    }
};

// One installation set-up: the server machine (declared first, so that this
// machine's workstation is the current one), this machine with the product
// in its default folder and SQL Server's set-up key, and the window.
class Rig {
  public:
    struct Options {
        const char* exeName = "C:\\Setup\\quillorant-setup";
        const char* sqlPath = kSqlPath;
        bool serverElsewhere = false;
    };

    explicit Rig(const Options& options) : app(options.exeName) {
        Machine& serverMachine = options.serverElsewhere ? other : here;
        serverMachine.StartServer();
        server = &serverMachine;
        // The installer's own folder, where it runs from.
        fs::create_directories(HostFile(here.ws, platform::ExtractFilePath(options.exeName)));

        here.ws.WriteFile(HostFile(here.ws, kProductDir) / "Quillorant.exe", "MZ");
        here.ws.WriteFile(HostFile(here.ws, kProductDir) / "Config.ini", "[Main]\r\nLangue=FR\r\n");
        platform::SetValue(platform::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\MSSQLServer\\Setup",
                           platform::RegValue::String("SQLPath", options.sqlPath), here.ws.Hive());
        platform::CoInitialize(nullptr);
        testsupport::RegisterScriptedDmo(here.ws.Station());

        installer::DatabaseAlias = "";
        form = std::make_unique<TForm1>(app, here.ws.Machine(), builder);
        EXPECT_TRUE(app.Dialogs().empty());
        // The data folder exists on both machines: the server creates the
        // files on its own disks, the check looks on this one's.
        fs::create_directories(HostFile(here.ws, installer::SqlDataDir));
        fs::create_directories(HostFile(server->ws, installer::SqlDataDir));
        Widget(*form)->show();
        app.Clear();
        app.OnProcessMessages = [this] {
            states.push_back(StatusLine());
            if (onPump) {
                onPump();
            }
        };
    }
    ~Rig() {
        form.reset();
        platform::CoUninitialize();
    }

    void Valider(const std::string& serverName, const std::string& password) {
        form->EdServerName->SetText(serverName);
        form->EdPWD->SetText(password);
        Widget(*form->BtOK)->click();
    }

    // The log without dialog texts: pumps, cursors, beeps, dialog kinds.
    std::vector<std::string> Steps() const {
        std::vector<std::string> steps;
        for (const Shown& s : app.Log()) {
            steps.push_back(s.what == "cursor" || s.what == "beep" ? s.what + " " + s.text
                                                                   : s.what);
        }
        return steps;
    }

    // The status line as the user sees it, UTF-8.
    std::string StatusLine() const {
        return form->LState->Visible() ? platform::AnsiToUtf8(form->LState->Caption()) : "(hidden)";
    }

    AnsiString ConfigIni() const {
        return testsupport::ReadFile(HostFile(here.ws, kProductDir) / "Config.ini");
    }
    bool RestoredHere() const {
        return fs::exists(HostFile(here.ws, installer::SqlDataDir + "Quillorant.mdf")) &&
               fs::exists(HostFile(here.ws, installer::SqlDataDir + "Quillorant_log.ldf"));
    }

    Machine other;
    Machine here;
    Machine* server = nullptr;
    RecordingApplication app;
    installer::Form1QtBuilder builder;
    std::unique_ptr<TForm1> form;
    // The status line at each pump, as the user would have seen it.
    std::vector<std::string> states;
    std::function<void()> onPump;
};

const char* const kSettingsWarning =
    "Impossible de se connecter à votre serveur SQL. La base MSSQL ne peut pas être "
    "installée.\rL'application va être fermée.";
const char* const kConnectionWarning =
    "Impossible de se connecter à votre serveur SQL. La base ne peut pas être "
    "installée.\rL'application va être fermée.";
const char* const kFileCheckWarning =
    "La restauration de la base de données SQL a échoué. Veuillez recommencer.\r\r"
    "Veuillez contacter Sorvendale si le problème persiste.";
const char* const kInstalled = "La base de données a été installée.";
const char* const kPreparing = "Préparation de la restauration...";
const char* const kConnecting = "Connexion au serveur SQL...";
const char* const kInstalling = "Installation de la base de données MSSQL...";

Shown Warning(const char* utf8) {
    return {"warning", "Avertissement", platform::Utf8ToAnsi(utf8)};
}
Shown Box(const std::string& text) {
    return {"box", "quillorant-setup", text};
}

const std::vector<std::string> kFivePumps = {"pump", "pump", "pump", "pump", "pump"};

std::vector<std::string> Concat(std::initializer_list<std::vector<std::string>> parts) {
    std::vector<std::string> out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

enum class Backup { BesideInstaller, InProductFolderOnly };

// How a run ended: what it showed and how it left the window.
struct End {
    std::vector<std::string> steps;
    std::vector<Shown> dialogs;
    platform::TCursor cursor;
    bool annulerEnabled;
    const char* state;  // the status line, UTF-8, or "(hidden)"
    bool windowOpen;
    bool halted;
    bool restoredHere;
};

const End kSuccess = {
    Concat({{"cursor crHourGlass"}, kFivePumps, {"cursor crDefault", "pump", "information"}}),
    {{"information", "Information", platform::Utf8ToAnsi(kInstalled)}},
    platform::crDefault,
    true,
    "(hidden)",
    false,
    false,
    true};

struct Outcome {
    const char* name;
    Rig::Options options;
    Backup backup;
    const char* password;
    bool emptyServerBoxAtFirstPump;
    End end;
};

TEST(Installation, EachOutcomeShowsItsMessagesAndLeavesTheWindowAsTold) {
    const std::string missingBackup =
        "Erreur : Cannot open backup device 'C:\\Setup\\Quillorant.Bak'. Operating system "
        "error 2(The system cannot find the file specified.).\nRESTORE DATABASE is "
        "terminating abnormally.";
    const Outcome rows[] = {
        {"success", {}, Backup::BesideInstaller, kPassword, false, kSuccess},
        {"success with apostrophes in both folders",
         {"C:\\L'Atelier\\quillorant-setup", "C:\\SQL d'Entreprise", false},
         Backup::BesideInstaller,
         kPassword,
         false,
         kSuccess},
        {"settings failure: an empty server name and no [DBKERNEL] alias",
         {},
         Backup::BesideInstaller,
         kPassword,
         true,
         {{"cursor crHourGlass", "pump", "pump", "pump", "warning"},
          {Warning(kSettingsWarning)},
          platform::crHourGlass,
          true,
          "(hidden)",
          false,
          false,
          false}},
        {"connection failure: a wrong password",
         {},
         Backup::BesideInstaller,
         "mauvais",
         false,
         {{"cursor crHourGlass", "pump", "pump", "pump", "pump", "beep -1", "box", "warning"},
          {Box("Erreur : Login failed for user 'sa'.\nUnable to connect to data source"),
           Warning(kConnectionWarning)},
          platform::crHourGlass,
          true,
          "(hidden)",
          false,
          false,
          false}},
        {"execution failure: the backup lies only in the product folder",
         {},
         Backup::InProductFolderOnly,
         kPassword,
         false,
         {Concat({{"cursor crHourGlass"}, kFivePumps, {"box", "pump", "halt"}}),
          {Box(missingBackup)},
          platform::crHourGlass,
          false,
          kInstalling,
          true,
          true,
          false}},
        {"file check failure: the server restored on its own machine",
         {"C:\\Setup\\quillorant-setup", kSqlPath, true},
         Backup::BesideInstaller,
         kPassword,
         false,
         {Concat({{"cursor crHourGlass"}, kFivePumps, {"warning"}}),
          {Warning(kFileCheckWarning)},
          platform::crHourGlass,
          false,
          "(hidden)",
          true,
          false,
          false}},
    };
    for (const Outcome& row : rows) {
        SCOPED_TRACE(row.name);
        Rig rig(row.options);
        const AnsiString installerDir = platform::ExtractFilePath(row.options.exeName);
        rig.server->MakeBackup(row.backup == Backup::BesideInstaller ? installerDir
                                                                     : AnsiString(kProductDir));
        if (row.emptyServerBoxAtFirstPump) {
            rig.onPump = [&rig] { rig.form->EdServerName->SetText(""); };
        }

        rig.Valider(rig.server->ServerName(), row.password);

        const End& end = row.end;
        EXPECT_EQ(rig.Steps(), end.steps);
        EXPECT_EQ(rig.app.Dialogs(), end.dialogs);
        EXPECT_EQ(rig.form->Cursor(), end.cursor);
        EXPECT_EQ(Widget(*rig.form->BtAnnuler)->isEnabled(), end.annulerEnabled);
        EXPECT_TRUE(Widget(*rig.form->BtOK)->isEnabled());
        EXPECT_EQ(rig.StatusLine(), end.state);
        EXPECT_EQ(Widget(*rig.form)->isVisible(), end.windowOpen);
        EXPECT_EQ(rig.app.Halted(), end.halted);
        EXPECT_EQ(rig.RestoredHere(), end.restoredHere);
        // The statement names the backup beside the installer.
        ASSERT_EQ(rig.form->Query1->SQL.size(), 1U);
        EXPECT_EQ(rig.form->Query1->SQL[0],
                  installer::RestoreStatement(installerDir, installer::SqlDataDir));
    }
}

// What a successful run shows on its way and leaves behind.
TEST(Installation, SuccessShowsEachStepRecordsTheServerAndRestoresTheFiles) {
    Rig rig({});
    rig.server->MakeBackup("C:\\Setup\\");
    rig.Valider(rig.server->ServerName(), kPassword);

    EXPECT_EQ(rig.states, (std::vector<std::string>{"", kPreparing, kConnecting, kConnecting,
                                                    kInstalling, "(hidden)"}));
    EXPECT_EQ(rig.ConfigIni(), "[Main]\r\nLangue=FR\r\nSQLServerName=" + rig.server->ServerName() +
                                   "\r\nSAPWD=" + settings::ScramblePassword(kPassword) + "\r\n");
    EXPECT_EQ(installer::DatabaseAlias, "Quillorant_SQL");
    EXPECT_EQ(rig.form->Query1->DatabaseName(), "Quillorant_SQL");
    // The database is the server's now: a second restore is refused.
    EXPECT_THROW(RunStatements(rig.server->ServerName(),
                               {installer::RestoreStatement("C:\\Setup\\", kDataDir)}),
                 engine::EDatabaseError);
}

// The product's backup as SQL Server writes it (tape format) installs as one
// the emulator made, and its pages land where their numbers say.
TEST(Installation, ABackupWrittenBySqlServerInstallsToo) {
    Rig rig({});
    rig.server->ws.WriteFile(HostFile(rig.server->ws, "C:\\Setup\\Quillorant.Bak"),
                             mtftest::Write(mtftest::TwoFileSet()).bytes);
    rig.Valider(rig.server->ServerName(), kPassword);

    EXPECT_EQ(rig.states, (std::vector<std::string>{"", kPreparing, kConnecting, kConnecting,
                                                    kInstalling, "(hidden)"}));
    std::ifstream mdf(HostFile(rig.here.ws, kDataDir) / "Quillorant.mdf", std::ios::binary);
    const std::string data(std::istreambuf_iterator<char>(mdf), {});
    ASSERT_EQ(data.size(), 5u * 8192);
    EXPECT_EQ(data.substr(4 * 8192), mtftest::Page(1, 4));
}

TEST(Installation, AfterAFileCheckFailureValiderRunsTheWholeProcedureAgainUnseen) {
    Rig rig({"C:\\Setup\\quillorant-setup", kSqlPath, true});
    rig.server->MakeBackup("C:\\Setup\\");
    rig.Valider(rig.server->ServerName(), kPassword);
    ASSERT_EQ(rig.app.Dialogs(), (std::vector<Shown>{Warning(kFileCheckWarning)}));
    ASSERT_TRUE(Widget(*rig.form)->isVisible());

    // The server's administrator drops the database there, and an earlier
    // installation's files lie in this machine's data folder.
    RunStatements(rig.server->ServerName(), {"DROP DATABASE Quillorant"});
    for (const char* file : {"Quillorant.mdf", "Quillorant_log.ldf"}) {
        rig.here.ws.WriteFile(HostFile(rig.here.ws, installer::SqlDataDir + file), "old");
    }
    rig.app.Clear();
    rig.states.clear();
    Widget(*rig.form->BtOK)->click();

    EXPECT_EQ(rig.Steps(), kSuccess.steps);
    EXPECT_EQ(rig.states, std::vector<std::string>(6, "(hidden)"));
    EXPECT_FALSE(Widget(*rig.form)->isVisible());
    EXPECT_EQ(rig.form->Cursor(), platform::crDefault);
    EXPECT_TRUE(Widget(*rig.form->BtAnnuler)->isEnabled());
}

TEST(Installation, AValiderArrivingDuringARunIsIgnored) {
    Rig rig({});
    rig.server->MakeBackup("C:\\Setup\\");
    int pumps = 0;
    rig.onPump = [&] {
        // A click on Valider and Enter, each in a pump of the run under way.
        EXPECT_TRUE(Widget(*rig.form->BtOK)->isEnabled());
        if (++pumps == 1) {
            Widget(*rig.form->BtOK)->click();
        } else if (pumps == 4) {
            QTest::keyClick(Widget(*rig.form->EdPWD), Qt::Key_Return);
        }
    };
    rig.Valider(rig.server->ServerName(), kPassword);

    EXPECT_EQ(rig.Steps(), kSuccess.steps);
    EXPECT_TRUE(rig.RestoredHere());
}

// An error the procedure does not guard leaves it for the application's
// standard error box; the window waits, and the next Valider runs again.
TEST(Installation, AnUnguardedErrorLeavesTheWindowWaitingAndTheNextRunStarts) {
    Rig rig({});
    int calls = 0;
    installer::Installation installation;
    const installer::InstallationParts parts{rig.app,
                                             *rig.form,
                                             *rig.form->BtAnnuler,
                                             *rig.form->LState,
                                             *rig.form->Query1,
                                             *rig.form->Database1,
                                             [&](const AnsiString&, engine::TDatabase&) -> bool {
                                                 ++calls;
                                                 throw std::logic_error("not an Exception");
                                             },
                                             installer::ProgramDir,
                                             installer::SqlDataDir,
                                             installer::DatabaseAlias,
                                             rig.here.ws.Machine()};

    for (int attempt = 1; attempt <= 2; ++attempt) {
        rig.app.Clear();
        rig.app.Guarded([&] { installation.Run(parts); });
        EXPECT_EQ(calls, attempt);
        EXPECT_EQ(rig.app.Dialogs(),
                  (std::vector<Shown>{{"error-box", "quillorant-setup", "not an Exception"}}));
        EXPECT_FALSE(installation.Running());
        EXPECT_TRUE(Widget(*rig.form)->isVisible());
        EXPECT_FALSE(Widget(*rig.form->BtAnnuler)->isEnabled());
        EXPECT_EQ(rig.form->Cursor(), platform::crHourGlass);
    }
}

TEST(RestoreStatement, IsOneLineNamingTheBackupBesideTheInstaller) {
    struct Row {
        const char* installerDir;
        const char* dataDir;
        const char* statement;
    } rows[] = {
        {"D:\\Setup\\", "C:\\MSSQL\\Data\\",
         "RESTORE DATABASE Quillorant FROM DISK = 'D:\\Setup\\Quillorant.Bak' WITH MOVE "
         "'Quillorant' to 'C:\\MSSQL\\Data\\Quillorant.mdf', MOVE 'Quillorant_log' to "
         "'C:\\MSSQL\\Data\\Quillorant_log.ldf'"},
        {"D:\\L'Atelier\\", "C:\\Base d'essai\\",
         "RESTORE DATABASE Quillorant FROM DISK = 'D:\\L''Atelier\\Quillorant.Bak' WITH MOVE "
         "'Quillorant' to 'C:\\Base d''essai\\Quillorant.mdf', MOVE 'Quillorant_log' to "
         "'C:\\Base d''essai\\Quillorant_log.ldf'"},
        // A folder cannot end the quoted text and add a statement of its own.
        {"D:\\x'; DROP DATABASE master; --\\", "",
         "RESTORE DATABASE Quillorant FROM DISK = 'D:\\x''; DROP DATABASE master; "
         "--\\Quillorant.Bak' WITH MOVE 'Quillorant' to 'Quillorant.mdf', MOVE "
         "'Quillorant_log' to 'Quillorant_log.ldf'"},
        {"\\\\srv\\'' \xE9\\", "C:\\",
         "RESTORE DATABASE Quillorant FROM DISK = '\\\\srv\\'''' \xE9\\Quillorant.Bak' WITH "
         "MOVE 'Quillorant' to 'C:\\Quillorant.mdf', MOVE 'Quillorant_log' to "
         "'C:\\Quillorant_log.ldf'"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(installer::RestoreStatement(row.installerDir, row.dataDir), row.statement);
    }
}

}  // namespace
