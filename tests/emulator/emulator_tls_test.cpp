// TLS as SQL Server negotiates it, seen from FreeTDS's tsql and the FreeTDS
// ODBC driver (the engine's route), a recording relay that looks for the
// password on the wire, and logins that silent connections cannot starve.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/emulator/emulator_fixture.h"
#include "tests/emulator/freetds_tool.h"
#include "tests/support/recording_relay.h"

// After the platform's headers: unixODBC's define BOOL as a macro.
#include <sql.h>
#include <sqlext.h>

namespace emulatortest {
namespace {

const std::string kPassword = "Emul-Sa-2026";

class TlsTest : public EmulatorTest {
  public:
    void SetUp() override { fs::create_directories(ws_.Drive('d')); }

    void Begin(std::vector<std::string> args = {}) {
        testsupport::EmulatorOptions options;
        options.extraArgs = std::move(args);
        options.extraArgs.push_back("--verbose");
        Start(options);
    }

    // tsql through `port` (the emulator's by default) with freetds.conf's
    // `encryption` set when not empty; its exit status and output.
    std::pair<int, std::string> Tsql(const std::string& encryption, int port = 0) {
        const fs::path conf = ws_.Root() / "freetds.conf";
        std::ofstream(conf) << "[EMULATOR]\n\thost = 127.0.0.1\n\tport = "
                            << (port != 0 ? port : emulator_->Port()) << "\n\ttds version = auto\n"
                            << (encryption.empty() ? "" : "\tencryption = " + encryption + "\n");
        return RunFreeTdsTool({"tsql", "-S", "EMULATOR", "-U", "sa"},
                              kPassword + "\nSELECT 42\ngo\nquit\n", conf, ws_.Root());
    }

    // The encryption the emulator's log gives the last login.
    std::string LastLoginEncryption() const {
        const std::string log = emulator_->StderrText();
        const auto at = log.rfind("encryption: ");
        if (at == std::string::npos) {
            return "(no login)";
        }
        return log.substr(at + 12, log.find('\n', at) - at - 12);
    }
};

TEST_F(TlsTest, TsqlGetsTheEncryptionSqlServerWouldGiveIt) {
    Begin();
    struct Case {
        const char* setting;  // FreeTDS's encryption; "" its default
        const char* expected;
    };
    // FreeTDS's "request" (its default) sends ENCRYPT_OFF: TLS for the login
    // alone; "off" sends ENCRYPT_NOT_SUP; "require" sends ENCRYPT_ON.
    for (const Case c : {Case{"", "login only"}, Case{"request", "login only"}, Case{"off", "none"},
                         Case{"require", "whole session"}}) {
        SCOPED_TRACE(c.setting);
        const auto [status, out] = Tsql(c.setting);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("42"), std::string::npos) << out;
        EXPECT_EQ(LastLoginEncryption(), c.expected);
    }
}

TEST_F(TlsTest, ForcedEncryptionCoversTheSessionAndRefusesClientsWithoutTls) {
    Begin({"--force-encryption"});
    for (const char* setting : {"", "require"}) {
        SCOPED_TRACE(setting);
        const auto [status, out] = Tsql(setting);
        EXPECT_EQ(status, 0) << out;
        EXPECT_NE(out.find("42"), std::string::npos) << out;
        EXPECT_EQ(LastLoginEncryption(), "whole session");
    }
    const auto [status, out] = Tsql("off");
    EXPECT_NE(status, 0) << out;
    EXPECT_EQ(out.find("42"), std::string::npos) << out;
    EXPECT_NE(emulator_->StderrText().find("the client cannot encrypt and encryption is forced"),
              std::string::npos);
    // The test client has no TLS either.
    tdstest::Client raw(emulator_->Port());
    tdstest::LoginRequest login;
    login.password = kPassword;
    EXPECT_THROW(raw.Login(login), std::runtime_error);
}

TEST_F(TlsTest, AClientThatRequiresTlsGivesUpOnAServerWithout) {
    Begin({"--no-encryption"});
    const auto [status, out] = Tsql("require");
    EXPECT_NE(status, 0) << out;
    EXPECT_EQ(out.find("42"), std::string::npos) << out;
    EXPECT_EQ(emulator_->StderrText().find("encryption: "), std::string::npos);
    const auto [okStatus, okOut] = Tsql("request");
    EXPECT_EQ(okStatus, 0) << okOut;
    EXPECT_EQ(LastLoginEncryption(), "none");
}

// LOGIN7's obfuscation: each byte's nibbles swapped, then XOR 0xA5.
std::string Obfuscated(const std::string& utf16) {
    std::string out = utf16;
    for (auto& ch : out) {
        const auto b = static_cast<unsigned char>(ch);
        ch = static_cast<char>(((b << 4 | b >> 4) & 0xFF) ^ 0xA5);
    }
    return out;
}

TEST_F(TlsTest, ThePasswordNeverCrossesTheWireWithTheDefaults) {
    Begin();
    testsupport::RecordingRelay relay(emulator_->Port());
    const auto [status, out] = Tsql("", relay.Port());
    ASSERT_EQ(status, 0) << out;
    ASSERT_NE(out.find("42"), std::string::npos) << out;
    const std::string wire = relay.Recorded();
    const std::string utf16 = tdstest::Utf8ToUtf16(kPassword);
    ASSERT_GT(wire.size(), 200u);
    EXPECT_EQ(wire.find(kPassword), std::string::npos);
    EXPECT_EQ(wire.find(utf16), std::string::npos);
    EXPECT_EQ(wire.find(Obfuscated(utf16)), std::string::npos);
    // The session itself went in clear (login-only encryption).
    EXPECT_NE(wire.find(tdstest::Utf8ToUtf16("SELECT 42")), std::string::npos);
}

TEST_F(TlsTest, TheRelaySeesThePasswordWhenNothingIsEncrypted) {
    // The relay's own check: without TLS the obfuscated password is there.
    Begin({"--no-encryption"});
    testsupport::RecordingRelay relay(emulator_->Port());
    const auto [status, out] = Tsql("", relay.Port());
    ASSERT_EQ(status, 0) << out;
    EXPECT_NE(relay.Recorded().find(Obfuscated(tdstest::Utf8ToUtf16(kPassword))),
              std::string::npos);
}

// The engine's route: unixODBC and the FreeTDS driver; the login's
// encryption as the emulator logged it, or the diagnostics on failure.
std::string OdbcLogin(const std::string& connection) {
    SQLHENV env = SQL_NULL_HENV;
    SQLHDBC dbc = SQL_NULL_HDBC;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    std::string result;
    SQLRETURN rc = SQLDriverConnect(
        dbc, nullptr, reinterpret_cast<SQLCHAR*>(const_cast<char*>(connection.c_str())), SQL_NTS,
        nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    if (SQL_SUCCEEDED(rc)) {
        SQLHSTMT stmt = SQL_NULL_HSTMT;
        SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt);
        rc =
            SQLExecDirect(stmt, reinterpret_cast<SQLCHAR*>(const_cast<char*>("SELECT 7")), SQL_NTS);
        SQLINTEGER value = 0;
        SQLLEN indicator = 0;
        if (SQL_SUCCEEDED(rc) && SQL_SUCCEEDED(SQLFetch(stmt)) &&
            SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_SLONG, &value, 0, &indicator))) {
            result = "connected, " + std::to_string(value);
        }
        SQLFreeHandle(SQL_HANDLE_STMT, stmt);
        SQLDisconnect(dbc);
    } else {
        SQLCHAR state[6];
        SQLCHAR text[1024];
        SQLINTEGER native = 0;
        SQLSMALLINT length = 0;
        result = "refused";
        for (SQLSMALLINT i = 1; SQLGetDiagRec(SQL_HANDLE_DBC, dbc, i, state, &native, text,
                                              sizeof text, &length) == SQL_SUCCESS;
             ++i) {
            result += std::string(": ") + reinterpret_cast<char*>(text);
        }
    }
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return result;
}

TEST_F(TlsTest, TheOdbcRouteLogsInEncrypted) {
    Begin();
    const std::string base =
        "DRIVER=FreeTDS;SERVER=127.0.0.1;PORT=" + std::to_string(emulator_->Port()) +
        ";TDS_Version=auto;UID=sa;PWD={" + kPassword + "};";
    EXPECT_EQ(OdbcLogin(base), "connected, 7");
    EXPECT_EQ(LastLoginEncryption(), "login only");
    EXPECT_EQ(OdbcLogin(base + "Encryption=require;"), "connected, 7");
    EXPECT_EQ(LastLoginEncryption(), "whole session");

    Begin({"--force-encryption"});
    const std::string forced =
        "DRIVER=FreeTDS;SERVER=127.0.0.1;PORT=" + std::to_string(emulator_->Port()) +
        ";TDS_Version=auto;UID=sa;PWD={" + kPassword + "};";
    EXPECT_EQ(OdbcLogin(forced), "connected, 7");
    EXPECT_EQ(LastLoginEncryption(), "whole session");

    Begin({"--no-encryption"});
    const std::string without =
        "DRIVER=FreeTDS;SERVER=127.0.0.1;PORT=" + std::to_string(emulator_->Port()) +
        ";TDS_Version=auto;UID=sa;PWD={" + kPassword + "};";
    EXPECT_EQ(OdbcLogin(without + "Encryption=require;").rfind("refused", 0), 0u);
    EXPECT_EQ(emulator_->StderrText().find("encryption: "), std::string::npos);
}

TEST_F(TlsTest, TheCertificateIsMadeOnceWithAPrivateKeyAndCanBeGiven) {
    Begin();
    const fs::path data = ws_.Root() / "mssql-emulator" / "MSSQLSERVER";
    struct stat key {};
    ASSERT_EQ(stat((data / "tls-key.pem").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);
    const std::string cert = testsupport::ReadFile(data / "tls-cert.pem");
    EXPECT_NE(cert.find("BEGIN CERTIFICATE"), std::string::npos);

    Begin();  // a second start keeps the pair
    EXPECT_EQ(testsupport::ReadFile(data / "tls-cert.pem"), cert);

    const fs::path given = ws_.Root() / "given";
    fs::create_directories(given);
    fs::copy_file(data / "tls-cert.pem", given / "cert.pem");
    fs::copy_file(data / "tls-key.pem", given / "key.pem");
    Begin({"--cert", (given / "cert.pem").string(), "--key", (given / "key.pem").string(), "--data",
           (ws_.Root() / "other-data").string()});
    const auto [status, out] = Tsql("require");
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(LastLoginEncryption(), "whole session");
    EXPECT_FALSE(fs::exists(ws_.Root() / "other-data" / "tls-cert.pem"));

    // A certificate that is no certificate stops the start, naming the file.
    std::ofstream(given / "cert.pem") << "not a certificate\n";
    try {
        Begin({"--cert", (given / "cert.pem").string(), "--key", (given / "key.pem").string()});
        ADD_FAILURE() << "started with a broken certificate";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("exit status 1"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("cert.pem"), std::string::npos) << e.what();
    }
}

// ---- silent connections ---------------------------------------------------

int ConnectSilently(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    return fd;
}

TEST_F(TlsTest, ThreeHundredSilentConnectionsDoNotKeepALoginOut) {
    Begin();
    std::vector<int> silent;
    for (int i = 0; i < 300; ++i) {
        const int fd = ConnectSilently(emulator_->Port());
        ASSERT_GE(fd, 0) << i;
        silent.push_back(fd);
    }
    // tsql's login timeout is FreeTDS's default; the test client's is its read timeout.
    const auto [status, out] = Tsql("");
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("42"), std::string::npos) << out;
    auto client = Connect();
    EXPECT_TRUE(client->LoggedIn());
    for (const int fd : silent) {
        close(fd);
    }
}

TEST_F(TlsTest, SilenceIsClosedAtTheLoginDeadlineButALoggedInSessionMayIdle) {
    Begin({"--login-deadline", "1"});
    auto idle = Connect();
    const int fd = ConnectSilently(emulator_->Port());
    ASSERT_GE(fd, 0);
    // The emulator closes it; the bound only keeps a broken emulator from
    // hanging the test.
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1);
    char byte = 0;
    EXPECT_EQ(recv(fd, &byte, 1, 0), 0);
    close(fd);
    EXPECT_NE(emulator_->StderrText().find("nothing sent before the login deadline"),
              std::string::npos);
    const auto r = idle->Batch("SELECT 5");
    ASSERT_EQ(r.rows.size(), 1u);
    EXPECT_EQ(r.rows.at(0).at(0), "5");
}

TEST_F(TlsTest, BadEncryptionOptionsAreRefused) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--force-encryption", "--no-encryption"},
          std::vector<std::string>{"--cert", "x.pem"},
          std::vector<std::string>{"--login-deadline", "0"},
          std::vector<std::string>{"--login-deadline", "five"}}) {
        SCOPED_TRACE(args.front() + " " + args.back());
        try {
            Begin(args);
            ADD_FAILURE() << "started";
        } catch (const std::runtime_error& e) {
            EXPECT_NE(std::string(e.what()).find("exit status 2"), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace emulatortest
