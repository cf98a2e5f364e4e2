// The Windows engine through odbc32 against the emulator, as the installer
// uses it. Under Wine, odbc32 hands the calls to the host's unixODBC, whose
// odbcinst.ini (ODBCSYSINI, set by the test's CMake) registers FreeTDS under
// Microsoft's driver names; scripts/lib/with-emulator gives the port and the
// sa password. The engine chooses the driver from SQLDrivers' list. The
// emulator's drives are reached on Wine's Z:, the host's root.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/mssql_driver.h"
#include "platform/testing/recording_machine.h"
#include "tests/engine/genuine_backup.h"
#include "tests/engine/login_kept_back.h"
#include "tests/engine/winsock_relay.h"
#include "tests/support/wire_forms.h"

namespace {

using engine::EDatabaseError;
using platform::AnsiString;
using testsupport::WinsockRelay;
using testsupport::WireForms;

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

class EngineThroughOdbc32 : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(port.empty()) << "run through scripts/lib/with-emulator";
        ASSERT_FALSE(password.empty());
        machine.ImportRegistry(
            "REGEDIT4\r\n\r\n"
            "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\MSSQLServer\\Client\\ConnectTo]\r\n"
            "\"POSTE-SQL\"=\"DBMSSOCN,127.0.0.1," +
            port + "\"\r\n");
        engine::Session().SetMachine(machine);
    }

    // As the installer does: the alias "Quillorant_SQL" in the engine's
    // configuration, the database component bound to it, its seven lines.
    void Prepare(engine::TDatabase& db, const std::string& server, const std::string& pw,
                 const std::vector<std::string>& extra = {}) {
        engine::Session().AddAliasUnlessPresent(
            "Quillorant_SQL", "MSSQL",
            {"USER NAME=sa", "BLOB SIZE=300", "BLOBS TO CACHE=10000", "LANGDRIVER=BLLT1FR0"});
        db.SetAliasName("Quillorant_SQL");
        db.SetDatabaseName("Quillorant_SQL");
        db.ClearParams();
        for (const std::string& line : std::vector<std::string>{
                 "USER NAME=sa", "PASSWORD=" + pw, "BLOB SIZE=300", "BLOBS TO CACHE=10000",
                 "DATABASE NAME=Master", "SERVER NAME=" + server, "LANGDRIVER=BLLT1FR0"}) {
            db.AddParam(line);
        }
        for (const std::string& line : extra)
            db.AddParam(line);
    }

    static void Run(const AnsiString& sql) {
        engine::TQuery query(nullptr);
        query.SQL = {sql};
        query.SetDatabaseName("Quillorant_SQL");
        query.ExecSQL();
    }

    std::string Server() const { return "127.0.0.1," + port; }

    // A file of the emulator's C: drive, as this program reaches it.
    std::string OnEmulatorDrive(const std::string& name) const {
        std::string path = "Z:" + workstation + "/drives/c/" + name;
        for (char& c : path)
            c = c == '/' ? '\\' : c;
        return path;
    }

    const std::string port = Environment("QUILL_EMULATOR_PORT");
    const std::string password = Environment("MSSQL_SA_PASSWORD");
    const std::string workstation = Environment("QUILL_EMULATOR_WORKSTATION");
    platform::testing::RecordingMachine machine;
};

// Wine's odbc32 lists the host's drivers with the library behind each name:
// the engine, named no driver, takes Microsoft's best name and speaks
// FreeTDS's words to it, since FreeTDS is what answers there.
TEST_F(EngineThroughOdbc32, TheBestDriverListedIsChosenAndItsLibraryKnown) {
    EXPECT_EQ(engine::DriverSettings().odbcDriver, "") << "Windows chooses among the installed";
    const auto installed = engine::mssql::InstalledDrivers();
    std::string listed;
    for (const auto& d : installed)
        listed += d.name + " = " + d.library + "\n";
    ASSERT_EQ(installed.size(), 2u) << listed;
    const auto chosen = engine::mssql::ResolveDriver(engine::DriverSettings(), installed);
    EXPECT_EQ(chosen.name, "ODBC Driver 18 for SQL Server") << listed;
    EXPECT_EQ(engine::mssql::DialectOf(chosen), engine::mssql::Dialect::FreeTds) << listed;
}

TEST_F(EngineThroughOdbc32, InstallsAsTheInstallerDoes) {
    engine::TDatabase db(nullptr);
    Prepare(db, Server(), password);
    db.SetConnected(true);  // the connection test
    db.SetConnected(false);
    // The restore, on a backup the server made of a database it made; the
    // accented name crosses Windows-1252, UTF-16 and the wire intact.
    Run("CREATE DATABASE Quillorant");
    Run("BACKUP DATABASE Quillorant TO DISK = 'C:\\Quillorant.Bak'");
    Run("DROP DATABASE Quillorant");
    Run("RESTORE DATABASE Quillorant FROM DISK = 'C:\\Quillorant.Bak' WITH MOVE 'Quillorant' to "
        "'C:\\Donn\xE9"
        "es.mdf', MOVE 'Quillorant_log' to 'C:\\Donn\xE9"
        "es_log.ldf'");
    EXPECT_TRUE(db.Connected());
    try {
        Run("RESTORE DATABASE Quillorant FROM DISK = 'C:\\Nowhere\\Quillorant.Bak' WITH MOVE "
            "'Quillorant' to 'C:\\Q2.mdf', MOVE 'Quillorant_log' to 'C:\\Q2_log.ldf'");
        ADD_FAILURE() << "restored from nowhere";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(e.Message().find("Cannot open backup device 'C:\\Nowhere\\Quillorant.Bak'"),
                  AnsiString::npos)
            << e.Message();
        EXPECT_NE(e.Message().find("RESTORE DATABASE is terminating abnormally."), AnsiString::npos)
            << e.Message();
    }
}

// A backup laid out as SQL Server writes it, put on the server's drive:
// its header and file list read through odbc32, then the restore, every
// page of the data file at the offset its number gives; cut among its
// pages, the server's refusal and nothing left.
TEST_F(EngineThroughOdbc32, AGenuineLayoutBackupIsReadAndRestored) {
    ASSERT_FALSE(workstation.empty()) << "run through scripts/lib/with-emulator";
    const mtftest::Set set = mtftest::TwoFileSet();
    const mtftest::Backup backup = mtftest::Write(set);
    const auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream out(OnEmulatorDrive(name), std::ios::binary);
        out << bytes;
        ASSERT_TRUE(out.flush()) << OnEmulatorDrive(name);
    };
    put("Genuine.Bak", backup.bytes);
    // After the data stream's 22-byte header and two of its pages.
    put("Cut.Bak", backup.bytes.substr(0, backup.streams.at("MQDA") + 22 + 2 * 8192));
    engine::TDatabase db(nullptr);
    Prepare(db, Server(), password);

    EXPECT_EQ(
        testsupport::QueryRows("Quillorant_SQL", "RESTORE HEADERONLY FROM DISK = 'C:\\Genuine.Bak'",
                               testsupport::kHeaderColumns),
        testsupport::ExpectedHeader(set));
    EXPECT_EQ(testsupport::QueryRows("Quillorant_SQL",
                                     "RESTORE FILELISTONLY FROM DISK = 'C:\\Genuine.Bak'",
                                     testsupport::kFileListColumns),
              testsupport::ExpectedFileList(set));

    Run("RESTORE DATABASE Authentique FROM DISK = 'C:\\Genuine.Bak' WITH MOVE 'Quillorant' TO "
        "'C:\\Authentique.mdf', MOVE 'Quillorant_log' TO 'C:\\Authentique_log.ldf'");
    std::ifstream in(OnEmulatorDrive("Authentique.mdf"), std::ios::binary);
    testsupport::ExpectPagesAtTheirNumbers(
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()),
        set.files[0]);

    try {
        Run("RESTORE DATABASE Coupee FROM DISK = 'C:\\Cut.Bak' WITH MOVE 'Quillorant' TO "
            "'C:\\Coupee.mdf', MOVE 'Quillorant_log' TO 'C:\\Coupee_log.ldf'");
        ADD_FAILURE() << "restored a cut backup";
    } catch (const EDatabaseError& e) {
        EXPECT_NE(e.Message().find("Read on \"C:\\Cut.Bak\" failed: 38(Reached the end of the "
                                   "file.)"),
                  AnsiString::npos)
            << e.Message();
        EXPECT_NE(e.Message().find("RESTORE DATABASE is terminating abnormally."), AnsiString::npos)
            << e.Message();
    }
    EXPECT_FALSE(std::ifstream(OnEmulatorDrive("Coupee.mdf")).is_open());
    EXPECT_FALSE(std::ifstream(OnEmulatorDrive("Coupee_log.ldf")).is_open());
    const auto names =
        testsupport::QueryRows("Quillorant_SQL", "SELECT name FROM sys.databases", {"name"});
    EXPECT_NE(std::find(names.begin(), names.end(), testsupport::Rows::value_type{"Authentique"}),
              names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), testsupport::Rows::value_type{"Coupee"}),
              names.end());
}

TEST_F(EngineThroughOdbc32, AWrongPasswordGetsTheServersText) {
    engine::TDatabase db(nullptr);
    Prepare(db, Server(), password + "x");
    try {
        db.SetConnected(true);
        FAIL() << "logged in with a wrong password";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message().rfind("Login failed for user 'sa'.", 0), 0u) << e.Message();
    }
    EXPECT_FALSE(db.Connected());
}

// The alias is the machine's (a 32-bit program reads the 32-bit view of
// HKLM on Windows, where 32-bit client tools write their aliases).
TEST_F(EngineThroughOdbc32, AClientAliasOfTheMachineReachesTheServer) {
    engine::TDatabase db(nullptr);
    Prepare(db, "poste-sql", password);
    db.SetConnected(true);
    EXPECT_TRUE(db.Connected());
    db.SetConnected(false);
}

// With the defaults, neither the password nor the statements cross the
// wire readable: FreeTDS, loaded through Wine's odbc32, honours
// Encryption=require and the emulator encrypts the whole session.
TEST_F(EngineThroughOdbc32, WithTheDefaultsThePasswordNeverCrossesTheWire) {
    WinsockRelay relay(std::stoi(port), WinsockRelay::Mode::Record);
    engine::TDatabase db(nullptr);
    Prepare(db, "127.0.0.1," + std::to_string(relay.Port()), password);
    db.SetConnected(true);
    Run("CREATE DATABASE Visible");
    db.SetConnected(false);
    const std::string wire = relay.Recorded();
    ASSERT_GT(wire.size(), 100u);
    for (const std::string& form : WireForms(password))
        EXPECT_EQ(wire.find(form), std::string::npos) << testing::PrintToString(form);
    EXPECT_EQ(wire.find(WireForms("CREATE DATABASE Visible")[1]), std::string::npos)
        << "the statements are encrypted too";
}

// Someone between the workstation and the server answers that the server
// cannot encrypt: the engine sends no login and says why. The same answer
// to a configuration that allows clear text shows the relay's answer is
// what kept the password back.
TEST_F(EngineThroughOdbc32, AnAnswerThatTheServerCannotEncryptGetsNoLogin) {
    {
        WinsockRelay relay(std::stoi(port), WinsockRelay::Mode::DenyEncryption);
        engine::TDatabase db(nullptr);
        Prepare(db, "127.0.0.1," + std::to_string(relay.Port()), password);
        try {
            db.SetConnected(true);
            ADD_FAILURE() << "connected without encryption";
        } catch (const EDatabaseError& e) {
            testsupport::ExpectLoginKeptBack(e);
        }
        EXPECT_TRUE(relay.Denied());
        const std::string wire = relay.Recorded();
        for (const std::string& form : WireForms(password))
            EXPECT_EQ(wire.find(form), std::string::npos) << testing::PrintToString(form);
    }
    WinsockRelay relay(std::stoi(port), WinsockRelay::Mode::DenyEncryption);
    engine::TDatabase db(nullptr);
    Prepare(db, "127.0.0.1," + std::to_string(relay.Port()), password, {"ENCRYPT=optional"});
    try {
        db.SetConnected(true);  // the emulator itself expected encryption
    } catch (const EDatabaseError&) {
    }
    EXPECT_TRUE(relay.Denied());
    EXPECT_NE(relay.Recorded().find(WireForms(password)[2]), std::string::npos)
        << "the login went in clear once allowed";
}

// A driver named in the configuration is used as named, with the library
// the listing gives it; a name no driver has is said to be missing.
TEST_F(EngineThroughOdbc32, ADriverNamedInTheConfigurationIsUsed) {
    machine.AddFile(engine::kDefaultConfigFile, "[Drivers\\MSSQL]\r\nODBC DRIVER=SQL Server\r\n");
    engine::TDatabase db(nullptr);
    Prepare(db, Server(), password);
    db.SetConnected(true);
    db.SetConnected(false);

    machine.AddFile(engine::kDefaultConfigFile,
                    "[Drivers\\MSSQL]\r\nODBC DRIVER=ODBC Driver 99 for SQL Server\r\n");
    Prepare(db, Server(), password);
    try {
        db.SetConnected(true);
        ADD_FAILURE() << "connected through a driver nobody installed";
    } catch (const EDatabaseError& e) {
        EXPECT_EQ(e.Message().rfind("The ODBC driver \"ODBC Driver 99 for SQL Server\" named in "
                                    "ODBC DRIVER= of [Drivers\\MSSQL] of "
                                    "C:\\ProgramData\\Quillorant\\Database Engine\\engine.ini "
                                    "is not installed; the installed ones are \"SQL Server\", "
                                    "\"ODBC Driver 18 for SQL Server\".\n",
                                    0),
                  0u)
            << e.Message();
    }
}

}  // namespace
