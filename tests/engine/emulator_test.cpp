// The engine through the real client stack (unixODBC, FreeTDS, TDS) against
// the emulator on loopback: logins, aliases, reading rows and the restore.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "platform/core/registry.h"
#include "platform/linux/testing/temp_workstation.h"
#include "tests/engine/genuine_backup.h"
#include "tests/engine/login_kept_back.h"
#include "tests/support/emulator_process.h"
#include "tests/support/recording_relay.h"
#include "tests/support/wire_forms.h"

namespace {

using namespace platform::literals;
using engine::EDatabaseError;
using platform::AnsiString;
using testsupport::WireForms;
namespace fs = std::filesystem;

constexpr const char* kPassword = "Emul-Sa-2026";

class EngineAgainstEmulator : public ::testing::Test {
  protected:
    void SetUp() override { Start(kPassword); }

    void Start(const std::string& password, std::vector<std::string> extraArgs = {}) {
        emulator.reset();
        testsupport::EmulatorOptions options;
        options.extraArgs = std::move(extraArgs);
        options.workstation = ws.Root();
        options.data = ws.Root() / "emulator-data";
        options.saPassword = password;
        options.verbose = true;  // its log shows which logins reached it
        emulator = std::make_unique<testsupport::EmulatorProcess>(options);
    }

    std::string Server() const { return "127.0.0.1," + std::to_string(emulator->Port()); }

    // The seven lines the installer gives its database component.
    void SevenLines(engine::TDatabase& db, const std::string& password,
                    const std::string& server = {}) {
        db.ClearParams();
        const engine::TStrings lines = {
            "USER NAME=sa",         "PASSWORD=" + password,
            "BLOB SIZE=300",        "BLOBS TO CACHE=10000",
            "DATABASE NAME=Master", "SERVER NAME=" + (server.empty() ? Server() : server),
            "LANGDRIVER=BLLT1FR0"};
        for (const AnsiString& line : lines)
            db.AddParam(line);
    }

    void Run(engine::TDatabase& db, const AnsiString& sql) {
        engine::TQuery query(nullptr);
        query.SQL = {sql};
        query.SetDatabaseName(AsciiLower(db.DatabaseName()));
        query.ExecSQL();
    }

    bool HasDatabase(engine::TDatabase& db, const AnsiString& name) {
        const auto rows =
            testsupport::QueryRows(db.DatabaseName(), "SELECT name FROM sys.databases", {"name"});
        return std::any_of(rows.begin(), rows.end(), [&](const auto& row) {
            return platform::AnsiSameText(row[0].value_or(""), name);
        });
    }

    // The restore fails with the server's message and its closing line.
    void ExpectRestoreRefused(engine::TDatabase& db, const AnsiString& statement,
                              const std::string& message, const std::string& what) {
        try {
            Run(db, statement);
            ADD_FAILURE() << what << ": restored";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(e.Message().find(message), AnsiString::npos) << what << ": " << e.Message();
            EXPECT_NE(e.Message().find("RESTORE DATABASE is terminating abnormally."),
                      AnsiString::npos)
                << what << ": " << e.Message();
        }
    }

    static AnsiString AsciiLower(AnsiString s) {
        for (char& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    }

    // A backup "Quillorant.Bak" in C:\Setup\ holding the logical files
    // Quillorant and Quillorant_log, made by the emulator itself.
    void MakeBackup(engine::TDatabase& db) {
        fs::create_directories(ws.Drive('c') / "Setup");
        Run(db, "CREATE DATABASE Quillorant");
        Run(db, "BACKUP DATABASE Quillorant TO DISK = 'C:\\Setup\\Quillorant.Bak'");
        Run(db, "DROP DATABASE Quillorant");
    }

    static AnsiString RestoreStatement(const AnsiString& backupDir, const AnsiString& dataDir,
                                       const AnsiString& dataName = "Quillorant") {
        return "RESTORE DATABASE Quillorant FROM DISK = '" + backupDir +
               "Quillorant.Bak' WITH MOVE '" + dataName + "' to '" + dataDir +
               "Quillorant.mdf', MOVE 'Quillorant_log' to '" + dataDir + "Quillorant_log.ldf'";
    }

    testsupport::TempWorkstation ws;
    // The engine's session works on this test's machine.
    bool machineGiven_ = [this] {
        engine::Session().SetMachine(ws.Machine());
        return true;
    }();
    std::unique_ptr<testsupport::EmulatorProcess> emulator;
};

TEST_F(EngineAgainstEmulator, ConnectsWithTheSevenLinesAndKeepsPropertiesWhileConnected) {
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Quillorant_SQL");
    SevenLines(db, kPassword);
    db.SetConnected(true);
    EXPECT_TRUE(db.Connected());
    EXPECT_THROW(db.ClearParams(), EDatabaseError);
    EXPECT_THROW(db.AddParam("X=1"), EDatabaseError);
    EXPECT_THROW(db.SetAliasName("Other"), EDatabaseError);
    EXPECT_THROW(db.SetDatabaseName("Other"), EDatabaseError);
    EXPECT_EQ(db.Params().size(), 7u);
    db.SetConnected(false);
    EXPECT_FALSE(db.Connected());
    db.SetDatabaseName("Other");
}

TEST_F(EngineAgainstEmulator, LoginFailuresCarryTheServersText) {
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Quillorant_SQL");
    SevenLines(db, "wrong");
    try {
        db.SetConnected(true);
        FAIL() << "connected with a wrong password";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(e.Message().find("Login failed for user 'sa'."), AnsiString::npos) << e.Message();
    }
    EXPECT_FALSE(db.Connected());

    SevenLines(db, kPassword);
    db.AddParam("DATABASE NAME=Comptabilite");
    try {
        db.SetConnected(true);
        FAIL() << "connected to a missing database";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(e.Message().find("Cannot open database \"Comptabilite\""), AnsiString::npos)
            << e.Message();
    }
}

TEST_F(EngineAgainstEmulator, NoServerAtThePortFailsWithinTheLoginTimeout) {
    const int port = emulator->Port();
    emulator->Stop();
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Quillorant_SQL");
    SevenLines(db, kPassword, "127.0.0.1," + std::to_string(port));
    EXPECT_THROW(db.SetConnected(true), EDatabaseError);
}

TEST_F(EngineAgainstEmulator, PasswordsWithConnectionStringCharactersArriveIntact) {
    for (const std::string password :
         {"a;b}c=d", "{x}", "x}", "'q\"uote;UID=other", "pass word ", "Mötley€"}) {
        Start(password);  // the emulator reads it as UTF-8, the engine holds Windows-1252
        const AnsiString ansi = platform::Utf8ToAnsi(password);
        engine::TDatabase db(nullptr);
        db.SetDatabaseName("Quillorant_SQL");
        SevenLines(db, ansi);
        try {
            db.SetConnected(true);
        } catch (const EDatabaseError& e) {
            ADD_FAILURE() << password << ": " << e.Message();
        }
        db.SetConnected(false);
        SevenLines(db, ansi + "x");
        EXPECT_THROW(db.SetConnected(true), EDatabaseError) << password;
    }
    // FreeTDS cannot receive "};": refused before any login, never cut short.
    Start("x};UID=intruder");
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Quillorant_SQL");
    SevenLines(db, "x};UID=intruder");
    try {
        db.SetConnected(true);
        ADD_FAILURE() << "connected";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(e.Message().find("FreeTDS ODBC driver cannot receive"), AnsiString::npos)
            << e.Message();
    }
}

TEST_F(EngineAgainstEmulator, ClientAliasPointsAComputerNameAtThePort) {
    platform::SetValue(platform::HKEY_LOCAL_MACHINE,
                       "SOFTWARE\\Microsoft\\MSSQLServer\\Client\\ConnectTo",
                       platform::RegValue::String(
                           "POSTE-TEST", "DBMSSOCN,127.0.0.1," + std::to_string(emulator->Port())),
                       ws.Hive());
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Quillorant_SQL");
    SevenLines(db, kPassword, "poste-test");
    EXPECT_NO_THROW(db.SetConnected(true));
}

TEST_F(EngineAgainstEmulator, AnExistingAliasIsUsedUnchanged) {
    engine::TSession& session = engine::Session();
    const fs::path file =
        ws.Drive('c') / "ProgramData" / "Quillorant" / "Database Engine" / "engine.ini";
    // Stored lines name the server; Params give only the password.
    const std::string stored =
        "[Aliases\\Quillorant_SQL]\r\nDRIVER=MSSQL\r\nUSER NAME=sa\r\n"
        "SERVER NAME=" +
        Server() + "\r\nDATABASE NAME=master\r\n";
    ws.WriteFile(file, stored);
    ASSERT_TRUE(session.IsAlias("QUILLORANT_SQL"));
    engine::TDatabase db(nullptr);
    db.SetAliasName("Quillorant_SQL");
    db.SetDatabaseName("Quillorant_SQL");
    db.AddParam("PASSWORD=" + std::string(kPassword));
    db.SetConnected(true);
    db.SetConnected(false);
    EXPECT_EQ(testsupport::ReadFile(file), stored);
}

TEST_F(EngineAgainstEmulator, RestoreCreatesTheFiles) {
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Quillorant_SQL");
    SevenLines(db, kPassword);
    MakeBackup(db);
    // An accented folder reaches the server intact (Windows-1252 client).
    const AnsiString dataDir = "C:\\Données SQL\\Data\\"_ansi;
    fs::create_directories(ws.Drive('c') / "Données SQL" / "Data");
    Run(db, RestoreStatement("C:\\Setup\\", dataDir));
    EXPECT_TRUE(fs::exists(ws.Drive('c') / "Données SQL" / "Data" / "Quillorant.mdf"));
    EXPECT_TRUE(fs::exists(ws.Drive('c') / "Données SQL" / "Data" / "Quillorant_log.ldf"));
    EXPECT_TRUE(db.Connected());
}

TEST_F(EngineAgainstEmulator, RestoreFailuresCarryTheServersMessages) {
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Quillorant_SQL");
    SevenLines(db, kPassword);
    MakeBackup(db);
    fs::create_directories(ws.Drive('c') / "Data");
    fs::create_directories(ws.Drive('c') / "Used");
    ws.WriteFile(ws.Drive('c') / "Used" / "Quillorant.mdf", "someone's file");

    const struct {
        const char* what;
        AnsiString statement;
        const char* message;
    } cases[] = {
        {"missing backup", RestoreStatement("C:\\Nowhere\\", "C:\\Data\\"),
         "Cannot open backup device 'C:\\Nowhere\\Quillorant.Bak'"},
        {"missing folder", RestoreStatement("C:\\Setup\\", "C:\\Missing\\"),
         "Directory lookup for the file \"C:\\Missing\\Quillorant.mdf\" failed"},
        {"unknown logical name", RestoreStatement("C:\\Setup\\", "C:\\Data\\", "Quillorant_Data"),
         "Logical file 'Quillorant_Data' is not part of database"},
        {"existing file", RestoreStatement("C:\\Setup\\", "C:\\Used\\"),
         "Cannot create file 'C:\\Used\\Quillorant.mdf' because it already exists"},
    };
    for (const auto& c : cases) {
        ExpectRestoreRefused(db, c.statement, c.message, c.what);
    }
    EXPECT_FALSE(fs::exists(ws.Drive('c') / "Data" / "Quillorant.mdf"));
    EXPECT_EQ(testsupport::ReadFile(ws.Drive('c') / "Used" / "Quillorant.mdf"), "someone's file");
    // The connection is still usable after the failures.
    Run(db, RestoreStatement("C:\\Setup\\", "C:\\Data\\"));
    EXPECT_TRUE(fs::exists(ws.Drive('c') / "Data" / "Quillorant_log.ldf"));
}

TEST_F(EngineAgainstEmulator, AnyOtherStatementIsTheServersSyntaxError) {
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Quillorant_SQL");
    SevenLines(db, kPassword);
    try {
        Run(db, "RESTAURE DATABASE Quillorant");
        FAIL();
    } catch (const EDatabaseError& e) {
        EXPECT_NE(e.Message().find("Incorrect syntax near"), AnsiString::npos) << e.Message();
    }
}

// A query keeps the first result set of its batch, every value whole and in
// Windows-1252, and still runs the rest of the batch.
TEST_F(EngineAgainstEmulator, OpenReadsTheFirstResultSet) {
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Quillorant_SQL");
    SevenLines(db, kPassword);
    // Longer than one piece of the driver's reads, with characters that
    // differ between Windows-1252 and Unicode.
    AnsiString longText;
    while (longText.size() < 3000)
        longText += "Données à 5 € ; "_ansi;
    engine::TQuery query(nullptr);
    query.SetDatabaseName("Quillorant_SQL");
    query.SQL = {"SELECT 'un' AS Texte, 42 AS Nombre, '" + longText + "' AS Long",
                 "SELECT 'deux' AS Autre", "CREATE DATABASE Apres"};
    EXPECT_TRUE(query.Eof()) << "closed";
    query.Open();
    ASSERT_TRUE(query.Active());
    EXPECT_EQ(query.RecordCount(), 1u);
    EXPECT_FALSE(query.Eof());
    EXPECT_EQ(query.FieldByName("texte").AsString(), "un");
    EXPECT_EQ(query.FieldByName("NOMBRE").AsString(), "42");
    const AnsiString read = query.FieldByName("Long").AsString();
    EXPECT_EQ(read.size(), longText.size());
    EXPECT_TRUE(read == longText) << "the long text differs";
    EXPECT_FALSE(query.FieldByName("Long").IsNull());
    try {
        query.FieldByName("Autre");
        ADD_FAILURE() << "a column of the second result set";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message(), "Field 'Autre' not found.");
    }
    query.Next();
    EXPECT_TRUE(query.Eof());
    EXPECT_EQ(query.FieldByName("Texte").AsString(), "un") << "the last record stays current";
    EXPECT_TRUE(HasDatabase(db, "Apres")) << "the batch ran to its end";
    query.Close();
    EXPECT_FALSE(query.Active());
    EXPECT_THROW(query.FieldByName("Texte"), EDatabaseError);
    EXPECT_THROW(query.RecordCount(), EDatabaseError);

    // Several rows, in the server's order.
    EXPECT_EQ(testsupport::QueryRows(db.DatabaseName(), "SELECT name FROM sys.databases", {"NAME"}),
              (testsupport::Rows{{"master"}, {"tempdb"}, {"model"}, {"msdb"}, {"Apres"}}));
}

// An error anywhere in the batch is raised, rows or not, and leaves the
// query closed; the connection goes on.
TEST_F(EngineAgainstEmulator, OpenRaisesTheErrorsOfTheWholeBatch) {
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Quillorant_SQL");
    SevenLines(db, kPassword);
    const struct {
        const char* what;
        AnsiString sql;
        const char* message;
    } cases[] = {
        {"after the rows", "SELECT 'a' AS x; DROP DATABASE Absente",
         "Cannot drop the database 'Absente', because it does not exist"},
        {"between result sets", "SELECT 'a' AS x; USE Absente; SELECT 'b' AS y",
         "Database 'Absente' does not exist."},
        {"before the rows", "USE Absente; SELECT 'a' AS x", "Database 'Absente' does not exist."},
        {"no rows at all", "USE master", "The statement returned no result set."},
        {"not a statement", "SELEC 1", "Incorrect syntax near"},
    };
    engine::TQuery query(nullptr);
    query.SetDatabaseName("Quillorant_SQL");
    for (const auto& c : cases) {
        query.SQL = {c.sql};
        try {
            query.Open();
            ADD_FAILURE() << c.what << ": opened";
        } catch (const EDatabaseError& e) {
            EXPECT_NE(e.Message().find(c.message), AnsiString::npos)
                << c.what << ": " << e.Message();
        }
        EXPECT_FALSE(query.Active()) << c.what;
        EXPECT_TRUE(query.Eof()) << c.what;
    }
    query.SQL = {"SELECT 1 AS n"};
    query.Open();
    EXPECT_EQ(query.FieldByName("n").AsString(), "1");
}

// A backup laid out as SQL Server writes it (tape format), read and restored
// through the engine as the installer does: its header, its file list, then
// the restore, every page at the offset its number gives.
TEST_F(EngineAgainstEmulator, AGenuineLayoutBackupIsReadAndRestored) {
    const mtftest::Set set = mtftest::TwoFileSet();
    ws.WriteFile(ws.Drive('c') / "Setup" / "Quillorant.Bak", mtftest::Write(set).bytes);
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Quillorant_SQL");
    SevenLines(db, kPassword);

    EXPECT_EQ(testsupport::QueryRows(db.DatabaseName(),
                                     "RESTORE HEADERONLY FROM DISK = 'C:\\Setup\\Quillorant.Bak'",
                                     testsupport::kHeaderColumns),
              testsupport::ExpectedHeader(set));
    const auto files = testsupport::ExpectedFileList(set);
    ASSERT_EQ(files[1][3], std::nullopt) << "the log has no file group";
    EXPECT_EQ(testsupport::QueryRows(db.DatabaseName(),
                                     "RESTORE FILELISTONLY FROM DISK = 'C:\\Setup\\Quillorant.Bak'",
                                     testsupport::kFileListColumns),
              files);

    fs::create_directories(ws.Drive('c') / "Données SQL" / "Data");
    Run(db, RestoreStatement("C:\\Setup\\", "C:\\Données SQL\\Data\\"_ansi));
    EXPECT_TRUE(HasDatabase(db, "Quillorant"));
    const fs::path dir = ws.Drive('c') / "Données SQL" / "Data";
    testsupport::ExpectPagesAtTheirNumbers(testsupport::ReadFile(dir / "Quillorant.mdf"),
                                           set.files[0]);
    EXPECT_EQ(fs::file_size(dir / "Quillorant_log.ldf"), set.files[1].size);
}

// A genuine-layout backup the server cannot restore: the server's messages,
// no file and no database left.
TEST_F(EngineAgainstEmulator, ADamagedGenuineLayoutBackupLeavesNothing) {
    const auto valid = mtftest::Write(mtftest::TwoFileSet());
    auto stray = mtftest::TwoFileSet();
    stray.files[0].pages.push_back(5);  // past the file's five pages
    const struct {
        const char* what;
        std::string bytes;
        const char* message;
    } cases[] = {
        // After the data stream's 22-byte header and two of its pages.
        {"cut among the pages", valid.bytes.substr(0, valid.streams.at("MQDA") + 22 + 2 * 8192),
         "Read on \"C:\\Setup\\Quillorant.Bak\" failed: 38(Reached the end of the file.)"},
        {"a page past its file", mtftest::Write(stray).bytes,
         "Damage to the backup set was detected."},
    };
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Quillorant_SQL");
    SevenLines(db, kPassword);
    const fs::path dir = ws.Drive('c') / "Data";
    fs::create_directories(dir);
    for (const auto& c : cases) {
        ws.WriteFile(ws.Drive('c') / "Setup" / "Quillorant.Bak", c.bytes);
        ExpectRestoreRefused(db, RestoreStatement("C:\\Setup\\", "C:\\Data\\"), c.message, c.what);
        EXPECT_TRUE(fs::is_empty(dir)) << c.what;
        EXPECT_FALSE(HasDatabase(db, "Quillorant")) << c.what;
    }
}

// With the engine's defaults, someone on the network sees neither the
// password nor the session: the engine asks for encryption and the server
// encrypts the whole of it.
TEST_F(EngineAgainstEmulator, WithTheDefaultsThePasswordNeverCrossesTheWire) {
    testsupport::RecordingRelay relay(emulator->Port());
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Quillorant_SQL");
    SevenLines(db, kPassword, "127.0.0.1," + std::to_string(relay.Port()));
    db.SetConnected(true);
    Run(db, "CREATE DATABASE Visible");
    db.SetConnected(false);
    const std::string wire = relay.Recorded();
    ASSERT_FALSE(wire.empty());
    for (const std::string& form : WireForms(kPassword)) {
        EXPECT_EQ(wire.find(form), std::string::npos) << testing::PrintToString(form);
    }
    EXPECT_EQ(wire.find(WireForms("CREATE DATABASE Visible")[1]), std::string::npos)
        << "the statements are encrypted too";
    EXPECT_NE(emulator->StderrText().find("encryption: whole session"), std::string::npos)
        << emulator->StderrText();
}

// A server that forces encryption (SQL Server's "Force Encryption") takes
// the engine's login as it is.
TEST_F(EngineAgainstEmulator, AServerForcingEncryptionTakesTheEnginesLogin) {
    Start(kPassword, {"--force-encryption"});
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Quillorant_SQL");
    SevenLines(db, kPassword);
    db.SetConnected(true);
    EXPECT_TRUE(db.Connected());
    db.SetConnected(false);
    EXPECT_NE(emulator->StderrText().find("encryption: whole session"), std::string::npos);
}

// Against a server that cannot encrypt, the engine sends no login at all.
TEST_F(EngineAgainstEmulator, AServerThatCannotEncryptGetsNoLogin) {
    Start(kPassword, {"--no-encryption"});
    testsupport::RecordingRelay relay(emulator->Port());
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Quillorant_SQL");
    SevenLines(db, kPassword, "127.0.0.1," + std::to_string(relay.Port()));
    EXPECT_THROW(db.SetConnected(true), EDatabaseError);
    const std::string wire = relay.Recorded();
    ASSERT_FALSE(wire.empty()) << "the engine asked the server";
    for (const std::string& form : WireForms(kPassword)) {
        EXPECT_EQ(wire.find(form), std::string::npos) << testing::PrintToString(form);
    }
    EXPECT_EQ(emulator->StderrText().find("login of"), std::string::npos) << emulator->StderrText();
}

// A server that cannot encrypt: by default the engine refuses it before any
// login, saying why and what would allow it; the Params' ENCRYPT=optional
// lets the login go in clear.
TEST_F(EngineAgainstEmulator, AServerThatCannotEncryptIsRefusedUnlessClearTextIsAllowed) {
    Start(kPassword, {"--no-encryption"});
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Quillorant_SQL");
    SevenLines(db, kPassword);
    try {
        db.SetConnected(true);
        ADD_FAILURE() << "connected in clear text";
    } catch (const EDatabaseError& e) {
        testsupport::ExpectLoginKeptBack(e);
    }
    EXPECT_FALSE(db.Connected());
    EXPECT_EQ(emulator->StderrText().find("login of"), std::string::npos)
        << "no login reached the server:\n"
        << emulator->StderrText();

    db.AddParam("ENCRYPT=optional");
    db.SetConnected(true);
    EXPECT_TRUE(db.Connected());
}

// The application name reaches the server as written, with an extra
// attribute in braces last in the string or none.
TEST_F(EngineAgainstEmulator, TheApplicationNameArrivesAsWritten) {
    for (const char* extra : {"", "WSID={POSTE-1}"}) {
        Start(kPassword);
        engine::TDatabase db(nullptr);
        db.SetDatabaseName("Quillorant_SQL");
        SevenLines(db, kPassword);
        const fs::path ini =
            ws.Drive('c') / "ProgramData" / "Quillorant" / "Database Engine" / "engine.ini";
        ws.WriteFile(ini, std::string("[Drivers\\MSSQL]\r\nODBC ATTRIBUTES=") + extra + "\r\n");
        db.SetConnected(true);
        db.SetConnected(false);
        const std::string log = emulator->StderrText();
        EXPECT_NE(log.find("login of 'sa' from 'Quillorant SQL', TDS"), std::string::npos)
            << extra << "\n"
            << log;
    }
}

// A driver the configuration names but nobody installed is named in the
// error, with those that are, whatever the driver manager's own words.
TEST_F(EngineAgainstEmulator, ADriverNobodyInstalledIsSaidToBeMissing) {
    ws.WriteFile(ws.Drive('c') / "ProgramData" / "Quillorant" / "Database Engine" / "engine.ini",
                 "[Drivers\\MSSQL]\r\nODBC DRIVER=ODBC Driver 99 for SQL Server\r\n");
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Quillorant_SQL");
    SevenLines(db, kPassword);
    try {
        db.SetConnected(true);
        ADD_FAILURE() << "connected through a driver nobody installed";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message().rfind("The ODBC driver \"ODBC Driver 99 for SQL Server\" named in "
                                    "ODBC DRIVER= of [Drivers\\MSSQL] of "
                                    "C:\\ProgramData\\Quillorant\\Database Engine\\engine.ini "
                                    "is not installed; the installed ones are ",
                                    0),
                  0u)
            << e.Message();
        EXPECT_NE(e.Message().find("\"FreeTDS\""), AnsiString::npos) << e.Message();
    }
    EXPECT_EQ(emulator->StderrText().find("login of"), std::string::npos);
}

// A server whose password is 128 characters long: the same password with one
// more character is refused by the engine, not cut to the server's.
TEST_F(EngineAgainstEmulator, APasswordLongerThan128CharactersIsRefusedNotCut) {
    std::string password;
    for (int i = 0; password.size() < 128; ++i)
        password += static_cast<char>('a' + i % 26);
    Start(password);
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("Quillorant_SQL");
    SevenLines(db, password + "x");
    try {
        db.SetConnected(true);
        ADD_FAILURE() << "logged in with a longer, wrong password";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(e.Message().find("SQL Server accepts at most 128"), AnsiString::npos)
            << e.Message();
    }
    EXPECT_FALSE(db.Connected());
    EXPECT_EQ(emulator->StderrText().find("login of"), std::string::npos) << "nothing was sent:\n"
                                                                          << emulator->StderrText();
    SevenLines(db, password);
    db.SetConnected(true);
    EXPECT_TRUE(db.Connected());
    EXPECT_NE(emulator->StderrText().find("login of 'sa'"), std::string::npos)
        << emulator->StderrText();
}

}  // namespace
