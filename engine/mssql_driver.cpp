#include "engine/mssql_driver.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <exception>
#include <iterator>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/errors.h"
#include "platform/core/registry.h"

// After the platform headers: ODBC defines BOOL and TRUE as macros.
#if defined(_WIN32)
#include <windef.h>  // the types Windows' ODBC headers take for granted
#endif
#include <sql.h>
#include <sqlext.h>

namespace engine::mssql {

namespace {

constexpr const char* kConnectToKey = "SOFTWARE\\Microsoft\\MSSQLServer\\Client\\ConnectTo";

std::u16string Wide(const AnsiString& ansi) {
    std::u16string wide;
    wide.reserve(ansi.size());
    for (unsigned char c : ansi)
        wide.push_back(static_cast<char16_t>(platform::AnsiCharToUnicode(c)));
    return wide;
}

AnsiString Narrow(const SQLWCHAR* text, std::size_t length) {
    AnsiString ansi;
    ansi.reserve(length);
    for (std::size_t i = 0; i < length; ++i) {
        const int c = platform::UnicodeToAnsiChar(static_cast<char32_t>(text[i]));
        ansi.push_back(c < 0 ? '?' : static_cast<char>(c));
    }
    return ansi;
}

SQLWCHAR* W(std::u16string& s) {
    return reinterpret_cast<SQLWCHAR*>(s.data());
}

int ParsePort(const AnsiString& text, const AnsiString& serverName) {
    const std::string_view t = platform::Trim(text);
    int port = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), port);
    if (t.empty() || ec != std::errc() || end != t.data() + t.size() || port < 1 || port > 65535) {
        throw EDatabaseError("Invalid port in server name '" + serverName + "'.");
    }
    return port;
}

AnsiString LocalHost(const AnsiString& host) {
    if (host == "." || platform::AnsiSameText(host, "(local)"))
        return "127.0.0.1";
    return host;
}

ServerAddress ParseServerName(const AnsiString& serverName) {
    AnsiString name(platform::Trim(serverName));
    if (name.size() > 4 && platform::AnsiSameText(name.substr(0, 4), "tcp:"))
        name = name.substr(4);
    if (name.empty())
        throw EDatabaseError("No server name given.");
    ServerAddress address;
    if (const auto comma = name.find(','); comma != AnsiString::npos) {
        address.port = ParsePort(name.substr(comma + 1), serverName);
        name = AnsiString(platform::Trim(std::string_view(name).substr(0, comma)));
    }
    if (const auto slash = name.find('\\'); slash != AnsiString::npos) {
        address.instance = platform::Trim(std::string_view(name).substr(slash + 1));
        name = AnsiString(platform::Trim(std::string_view(name).substr(0, slash)));
        if (address.instance.empty()) {
            throw EDatabaseError("Invalid instance in server name '" + serverName + "'.");
        }
    }
    if (name.empty())
        throw EDatabaseError("Invalid server name '" + serverName + "'.");
    address.host = LocalHost(name);
    return address;
}

std::optional<ServerAddress> ClientAlias(const AnsiString& serverName,
                                         const platform::Machine& machine) {
    std::optional<platform::RegValue> value;
    try {
        value = platform::QueryValue(platform::HKEY_LOCAL_MACHINE, kConnectToKey, serverName,
                                     machine.Registry());
    } catch (const platform::Exception& e) {
        std::throw_with_nested(EDatabaseError(e.Message()));
    }
    if (!value)
        return std::nullopt;
    const auto data = value->Text();
    if (!data)
        return std::nullopt;
    // "DBMSSOCN,host[,port]": TCP/IP is the one network library there is here.
    const auto comma = data->find(',');
    const std::string_view library = platform::Trim(std::string_view(*data).substr(0, comma));
    if (comma == AnsiString::npos || !platform::AnsiSameText(library, "DBMSSOCN")) {
        throw EDatabaseError("The client alias '" + serverName + "' (" + *data +
                             ") does not use TCP/IP, the only network library available.");
    }
    return ParseServerName(data->substr(comma + 1));
}

// ODBC decorates messages with the components they passed through
// ("[FreeTDS][SQL Server]..."); the user is shown the server's text.
AnsiString WithoutComponentPrefixes(AnsiString text) {
    while (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == AnsiString::npos)
            break;
        text.erase(0, close + 1);
    }
    return text;
}

struct Diagnostic {
    AnsiString state;
    AnsiString text;
    long native = 0;
    bool IsInformational() const { return state.rfind("01", 0) == 0; }
};

std::vector<Diagnostic> Diagnostics(SQLSMALLINT type, SQLHANDLE handle) {
    std::vector<Diagnostic> out;
    for (SQLSMALLINT i = 1;; ++i) {
        SQLWCHAR state[6] = {};
        SQLINTEGER native = 0;
        std::vector<SQLWCHAR> text(1024);
        SQLSMALLINT length = 0;
        SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, text.data(),
                                      static_cast<SQLSMALLINT>(text.size()), &length);
        if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
            text.resize(static_cast<std::size_t>(length) + 1);
            rc = SQLGetDiagRecW(type, handle, i, state, &native, text.data(),
                                static_cast<SQLSMALLINT>(text.size()), &length);
        }
        if (!SQL_SUCCEEDED(rc))
            break;
        const std::size_t used = std::min<std::size_t>(
            static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), text.size() - 1);
        out.push_back({Narrow(state, 5), WithoutComponentPrefixes(Narrow(text.data(), used)),
                       static_cast<long>(native)});
    }
    return out;
}

// The errors of a failed call, one per line; informational messages only
// when nothing else explains the failure.
AnsiString ErrorText(const std::vector<Diagnostic>& diagnostics, const AnsiString& fallback) {
    AnsiString text;
    for (bool informational : {false, true}) {
        for (const Diagnostic& d : diagnostics) {
            if (d.IsInformational() != informational || d.text.empty())
                continue;
            if (!text.empty())
                text += "\n";
            text += d.text;
        }
        if (!text.empty())
            return text;
    }
    return fallback;
}

[[noreturn]] void Raise(SQLSMALLINT type, SQLHANDLE handle, const AnsiString& fallback) {
    throw EDatabaseError(ErrorText(Diagnostics(type, handle), fallback));
}

// Whether the diagnostics say that the link to the server is gone.
bool LinkLost(const std::vector<Diagnostic>& diagnostics) {
    return std::any_of(diagnostics.begin(), diagnostics.end(), [](const Diagnostic& d) {
        return d.state.rfind("08", 0) == 0 || d.state == "HYT00" || d.state == "HY008";
    });
}

// What a failed call on the statement left, never nothing: a failure that
// left no record still fails the batch.
std::vector<Diagnostic> FailureOf(SQLHSTMT stmt, const char* what) {
    auto diagnostics = Diagnostics(SQL_HANDLE_STMT, stmt);
    if (std::none_of(diagnostics.begin(), diagnostics.end(),
                     [](const Diagnostic& d) { return !d.IsInformational(); })) {
        diagnostics.push_back({"HY000", what, 0});
    }
    return diagnostics;
}

// Values are read in pieces of this many UTF-16 units, the null that ends
// each piece included, so that a value of any length arrives whole.
constexpr std::size_t kPieceUnits = 1024;

// One value of the current row; false when the driver failed.
bool ReadValue(SQLHSTMT stmt, SQLUSMALLINT column, std::optional<AnsiString>& value) {
    std::vector<SQLWCHAR> piece(kPieceUnits);
    std::vector<SQLWCHAR> whole;
    for (;;) {
        SQLLEN indicator = 0;
        const SQLRETURN rc =
            SQLGetData(stmt, column, SQL_C_WCHAR, piece.data(),
                       static_cast<SQLLEN>(piece.size() * sizeof(SQLWCHAR)), &indicator);
        if (rc == SQL_NO_DATA)
            break;  // the last piece came with the one before
        if (!SQL_SUCCEEDED(rc))
            return false;
        if (indicator == SQL_NULL_DATA) {
            value.reset();
            return true;
        }
        // A cut piece fills the buffer; the last one says its length.
        std::size_t units = piece.size() - 1;
        if (indicator != SQL_NO_TOTAL && indicator >= 0)
            units = std::min(units, static_cast<std::size_t>(indicator) / sizeof(SQLWCHAR));
        whole.insert(whole.end(), piece.begin(),
                     piece.begin() + static_cast<std::ptrdiff_t>(units));
        if (rc == SQL_SUCCESS)
            break;
    }
    value = Narrow(whole.data(), whole.size());
    return true;
}

// The names and rows of the current result set; what failed, if anything.
std::vector<Diagnostic> ReadRows(SQLHSTMT stmt, SQLUSMALLINT count, ResultSet& out) {
    for (SQLUSMALLINT c = 1; c <= count; ++c) {
        std::vector<SQLWCHAR> name(256);
        SQLSMALLINT length = 0;
        SQLSMALLINT type = 0;
        SQLULEN size = 0;
        SQLSMALLINT digits = 0;
        SQLSMALLINT nullable = 0;
        SQLRETURN rc = SQLDescribeColW(stmt, c, name.data(), static_cast<SQLSMALLINT>(name.size()),
                                       &length, &type, &size, &digits, &nullable);
        if (SQL_SUCCEEDED(rc) && length >= static_cast<SQLSMALLINT>(name.size())) {
            name.resize(static_cast<std::size_t>(length) + 1);
            rc = SQLDescribeColW(stmt, c, name.data(), static_cast<SQLSMALLINT>(name.size()),
                                 &length, &type, &size, &digits, &nullable);
        }
        if (!SQL_SUCCEEDED(rc))
            return FailureOf(stmt, "Cannot describe the statement's columns.");
        const std::size_t used = std::min<std::size_t>(
            static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), name.size() - 1);
        out.columns.push_back(Narrow(name.data(), used));
    }
    for (;;) {
        const SQLRETURN rc = SQLFetch(stmt);
        if (rc == SQL_NO_DATA)
            return {};
        if (!SQL_SUCCEEDED(rc))
            return FailureOf(stmt, "Cannot read the statement's rows.");
        auto& row = out.rows.emplace_back();
        row.reserve(count);
        for (SQLUSMALLINT c = 1; c <= count; ++c) {
            std::optional<AnsiString> value;
            if (!ReadValue(stmt, c, value))
                return FailureOf(stmt, "Cannot read the statement's rows.");
            row.push_back(std::move(value));
        }
    }
}

// One ODBC environment for the process, made when the engine starts.
SQLHENV Environment() {
    static SQLHENV env = [] {
        SQLHENV h = SQL_NULL_HENV;
        if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) {
            throw EDatabaseError("Cannot start the database engine: no ODBC environment.");
        }
        SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
        return h;
    }();
    return env;
}

// The engine's own settings decide the encryption; an extra attribute that
// also did would be read first by one driver and last by the other.
void CheckExtraAttributes(std::string_view extra, const DriverSettings& driver) {
    static constexpr const char* kOwn[] = {"Encrypt", "Encryption", "TrustServerCertificate",
                                           "HostNameInCertificate", "ServerCertificate"};
    std::size_t i = 0;
    while (i < extra.size()) {
        const std::size_t eq = extra.find('=', i);
        if (eq == std::string_view::npos)
            break;
        const std::string_view key = platform::Trim(extra.substr(i, eq - i));
        for (const char* own : kOwn) {
            if (platform::AnsiSameText(key, own)) {
                throw EDatabaseError("ODBC ATTRIBUTES in " + driver.source + " sets " +
                                     AnsiString(key) +
                                     "; the engine sets it from ENCRYPT, TRUST SERVER "
                                     "CERTIFICATE, CA FILE and HOST NAME IN CERTIFICATE.");
            }
        }
        // The value ends at the next ';' outside braces.
        std::size_t end = eq + 1;
        while (end < extra.size() && extra[end] == ' ')
            ++end;
        if (end < extra.size() && extra[end] == '{') {
            end = extra.find('}', end);
            while (end != std::string_view::npos && end + 1 < extra.size() && extra[end + 1] == '}')
                end = extra.find('}', end + 2);
            end = end == std::string_view::npos ? extra.size() : end;
        }
        end = extra.find(';', end);
        i = end == std::string_view::npos ? extra.size() : end + 1;
    }
}

const char* Named(Encryption encryption) {
    return encryption == Encryption::Required ? "yes"
           : encryption == Encryption::Strict ? "strict"
                                              : "no";
}

// Each dialect's words for the engine's settings; a setting a driver cannot
// carry out is refused rather than let it seem to apply. FreeTDS 1.3 takes
// only the level in its connection string: its certificate checks come from
// freetds.conf ("ca file", "check certificate hostname").
AnsiString EncryptionAttributes(const DriverSettings& driver, const InstalledDriver& odbc,
                                Dialect dialect) {
    if (dialect == Dialect::FreeTds) {
        if (driver.encryption == Encryption::Strict) {
            throw EDatabaseError("ENCRYPT=strict in " + driver.source +
                                 " needs Microsoft's ODBC Driver 18 for SQL Server; the FreeTDS "
                                 "driver offers yes or optional.");
        }
        if (!driver.trustServerCertificate || !driver.caFile.empty() ||
            !driver.hostNameInCertificate.empty()) {
            throw EDatabaseError(
                "The FreeTDS ODBC driver takes no certificate settings from " + driver.source +
                ": set \"ca file\" (a file, or \"system\" for the system's authorities) and "
                "\"check certificate hostname = yes\" in the [global] section of freetds.conf "
                "and leave TRUST SERVER CERTIFICATE, CA FILE and HOST NAME IN CERTIFICATE "
                "unset, or name Microsoft's ODBC Driver 18 for SQL Server.");
        }
        return driver.encryption == Encryption::Required ? ";Encryption=require"
                                                         : ";Encryption=request";
    }
    if (!driver.caFile.empty()) {
        throw EDatabaseError("CA FILE in " + driver.source +
                             " is for the FreeTDS driver: Microsoft's drivers take the "
                             "authorities from the system's store.");
    }
    if (dialect != Dialect::OdbcDriver18) {
        for (const auto& [set, line] :
             {std::pair{driver.encryption == Encryption::Strict, "ENCRYPT=strict"},
              std::pair{!driver.hostNameInCertificate.empty(), "HOST NAME IN CERTIFICATE"}}) {
            if (set) {
                throw EDatabaseError(AnsiString(line) + " in " + driver.source +
                                     " needs Microsoft's ODBC Driver 18 for SQL Server, which the "
                                     "driver \"" +
                                     odbc.name + "\" is not.");
            }
        }
    }
    AnsiString s = AnsiString(";Encrypt=") + Named(driver.encryption);
    // Windows' own driver has no such keyword: it checks the certificate
    // whenever it encrypts, which is stricter than asked, never looser.
    if (dialect == Dialect::WindowsSqlServer)
        return s;
    s += driver.trustServerCertificate ? ";TrustServerCertificate=yes"
                                       : ";TrustServerCertificate=no";
    if (!driver.hostNameInCertificate.empty())
        s += ";HostNameInCertificate=" + QuoteOdbcValue(driver.hostNameInCertificate);
    return s;
}

// A login the driver would not start because the server cannot encrypt
// says so in the driver's own words, which name neither encryption nor the
// server: the engine says what happened and what may be done.
bool EncryptionRefused(const std::vector<Diagnostic>& diagnostics, Dialect dialect) {
    if (dialect != Dialect::FreeTds) {
        return std::any_of(diagnostics.begin(), diagnostics.end(), [](const Diagnostic& d) {
            const AnsiString lower = platform::AnsiLowerCase(d.text);
            return lower.find("encrypt") != AnsiString::npos ||
                   lower.find("ssl") != AnsiString::npos;
        });
    }
    // FreeTDS's own errors are numbered from 20000; 20002 is a connection
    // that ended before the login with no word from the server.
    bool ended = false;
    for (const Diagnostic& d : diagnostics) {
        if (d.native != 0 && (d.native < 20000 || d.native >= 21000))
            return false;
        ended = ended || d.native == 20002;
    }
    return ended;
}

// The major version in a library name such as "msodbcsql17.dll" or
// "libmsodbcsql-18.3.so.2.1", from just after "msodbcsql".
int LibraryVersion(std::string_view rest) {
    while (!rest.empty() && (rest.front() == '-' || rest.front() == '_'))
        rest.remove_prefix(1);
    int version = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), version);
    return version;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

// "Driver=..." among the attributes SQLDrivers gives: "key=value" texts,
// each ended by a null character, the list by a second one.
AnsiString LibraryAttribute(const std::vector<SQLWCHAR>& attributes) {
    std::size_t i = 0;
    while (i < attributes.size() && attributes[i] != 0) {
        std::size_t end = i;
        while (end < attributes.size() && attributes[end] != 0)
            ++end;
        const AnsiString pair = Narrow(attributes.data() + i, end - i);
        const auto eq = pair.find('=');
        if (eq != AnsiString::npos &&
            platform::AnsiSameText(platform::Trim(std::string_view(pair).substr(0, eq)),
                                   "Driver")) {
            return AnsiString(platform::Trim(std::string_view(pair).substr(eq + 1)));
        }
        i = end + 1;
    }
    return {};
}

// A value appended in place, so that no temporary string holds it.
void AppendOdbcValue(AnsiString& s, const AnsiString& value) {
    s.push_back('{');
    for (char c : value) {
        s.push_back(c);
        if (c == '}')
            s.push_back('}');
    }
    s.push_back('}');
}

void AppendFreeTdsValue(AnsiString& s, const AnsiString& value, const char* what) {
    if (value.find("};") != AnsiString::npos) {
        throw EDatabaseError(AnsiString("The ") + what +
                             " holds \"};\", which the FreeTDS ODBC driver cannot receive.");
    }
    s.push_back('{');
    s += value;
    s.push_back('}');
}

}  // namespace

void Wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
}

void Wipe(std::u16string& s) {
    volatile char16_t* p = s.data();
    for (std::size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
}

ConnectionSettings::~ConnectionSettings() {
    Wipe(password);
}

ServerAddress ResolveServerName(const AnsiString& serverName, const platform::Machine& machine) {
    const AnsiString name(platform::Trim(serverName));
    if (name.empty())
        throw EDatabaseError("No server name given.");
    if (auto alias = ClientAlias(name, machine))
        return *alias;
    return ParseServerName(name);
}

AnsiString QuoteOdbcValue(const AnsiString& value) {
    AnsiString quoted;
    AppendOdbcValue(quoted, value);
    return quoted;
}

AnsiString QuoteFreeTdsValue(const AnsiString& value, const char* what) {
    AnsiString quoted;
    AppendFreeTdsValue(quoted, value, what);
    return quoted;
}

bool IsFreeTdsDriver(const AnsiString& odbcDriver) {
    const AnsiString lower = platform::AnsiLowerCase(odbcDriver);
    return lower.find("freetds") != AnsiString::npos || lower.find("tdsodbc") != AnsiString::npos;
}

InstalledDriver ChooseSqlServerDriver(const std::vector<InstalledDriver>& installed,
                                      const AnsiString& source) {
    for (const char* wanted : kSqlServerDrivers) {
        for (const InstalledDriver& driver : installed) {
            if (platform::AnsiSameText(platform::Trim(driver.name), wanted))
                return driver;
        }
    }
    AnsiString names;
    for (std::size_t i = 0; i < std::size(kSqlServerDrivers); ++i) {
        names += i == 0 ? "\"" : i + 1 == std::size(kSqlServerDrivers) ? "\" or \"" : "\", \"";
        names += kSqlServerDrivers[i];
    }
    throw EDatabaseError("No ODBC driver for SQL Server is installed: the engine looks for " +
                         names +
                         "\". Install Microsoft's ODBC Driver 18 for SQL Server, or name an "
                         "installed driver in ODBC DRIVER= of " +
                         source + ".");
}

Dialect DialectOf(const InstalledDriver& driver) {
    AnsiString library = platform::AnsiLowerCase(platform::Trim(driver.library));
    if (const auto slash = library.find_last_of("/\\"); slash != AnsiString::npos)
        library.erase(0, slash + 1);
    if (!library.empty()) {
        if (library.find("tdsodbc") != AnsiString::npos)
            return Dialect::FreeTds;
        if (const auto at = library.find("msodbcsql"); at != AnsiString::npos) {
            const int version = LibraryVersion(std::string_view(library).substr(at + 9));
            return version != 0 && version < 18 ? Dialect::OdbcDriver17 : Dialect::OdbcDriver18;
        }
        if (StartsWith(library, "sqlncli"))
            return Dialect::OdbcDriver17;
        if (library == "sqlsrv32.dll")
            return Dialect::WindowsSqlServer;
    }
    const AnsiString name = platform::AnsiLowerCase(platform::Trim(driver.name));
    if (IsFreeTdsDriver(name))
        return Dialect::FreeTds;
    constexpr std::string_view kOdbcDriver = "odbc driver ";
    if (StartsWith(name, kOdbcDriver)) {
        const int version = LibraryVersion(std::string_view(name).substr(kOdbcDriver.size()));
        return version != 0 && version < 18 ? Dialect::OdbcDriver17 : Dialect::OdbcDriver18;
    }
    if (StartsWith(name, "sql server native client") || StartsWith(name, "sql native client"))
        return Dialect::OdbcDriver17;
    if (name == "sql server")
        return Dialect::WindowsSqlServer;
    return Dialect::OdbcDriver18;  // another name: Microsoft's current driver's words
}

InstalledDriver ResolveDriver(const DriverSettings& driver,
                              const std::vector<InstalledDriver>& installed) {
    if (platform::Trim(driver.odbcDriver).empty())
        return ChooseSqlServerDriver(installed, driver.source);
    for (const InstalledDriver& d : installed) {
        if (platform::AnsiSameText(platform::Trim(d.name), platform::Trim(driver.odbcDriver)))
            return {driver.odbcDriver, d.library};
    }
    return {driver.odbcDriver, {}};
}

std::vector<InstalledDriver> InstalledDrivers() {
    std::vector<InstalledDriver> drivers;
    std::vector<SQLWCHAR> name(256);
    std::vector<SQLWCHAR> attributes(2048);
    SQLUSMALLINT direction = SQL_FETCH_FIRST;
    for (;;) {
        SQLSMALLINT nameLength = 0;
        SQLSMALLINT attributesLength = 0;
        std::fill(attributes.begin(), attributes.end(), 0);
        SQLRETURN rc =
            SQLDriversW(Environment(), direction, name.data(),
                        static_cast<SQLSMALLINT>(name.size()), &nameLength, attributes.data(),
                        static_cast<SQLSMALLINT>(attributes.size()), &attributesLength);
        if (!SQL_SUCCEEDED(rc))
            break;
        direction = SQL_FETCH_NEXT;
        const std::size_t used = std::min<std::size_t>(
            static_cast<std::size_t>(std::max<SQLSMALLINT>(nameLength, 0)), name.size() - 1);
        drivers.push_back({Narrow(name.data(), used), LibraryAttribute(attributes)});
    }
    return drivers;
}

AnsiString ConnectionString(const DriverSettings& driver, const ServerAddress& server,
                            const ConnectionSettings& settings) {
    return ConnectionString(driver, server, settings, ResolveDriver(driver, {}));
}

AnsiString ConnectionString(const DriverSettings& driver, const ServerAddress& server,
                            const ConnectionSettings& settings, const InstalledDriver& odbc) {
    if (settings.password.size() > kMaxPasswordLength) {
        throw EDatabaseError("The password is " + std::to_string(settings.password.size()) +
                             " characters long; SQL Server accepts at most " +
                             std::to_string(kMaxPasswordLength) + ". Nothing was sent.");
    }
    const Dialect dialect = DialectOf(odbc);
    const bool freeTds = dialect == Dialect::FreeTds;
    AnsiString serverText = server.host;
    if (!server.instance.empty())
        serverText += "\\" + server.instance;
    if (!freeTds && server.port != 0)
        serverText = "tcp:" + server.host + "," + std::to_string(server.port);
    const AnsiString encryption = EncryptionAttributes(driver, odbc, dialect);
    const std::string_view extra = platform::Trim(driver.odbcAttributes);
    if (!extra.empty())
        CheckExtraAttributes(extra, driver);

    // Room for every value doubled and the names: the string never moves,
    // so no released buffer keeps a copy of the password.
    AnsiString s;
    s.reserve(256 +
              2 * (odbc.name.size() + serverText.size() + settings.database.size() +
                   settings.user.size() + settings.password.size() +
                   settings.clientCharset.size()) +
              encryption.size() + extra.size());
    const auto add = [&](const char* name, const AnsiString& value, const char* what) {
        s += name;
        if (freeTds)
            AppendFreeTdsValue(s, value, what);
        else
            AppendOdbcValue(s, value);
    };
    add("DRIVER=", odbc.name, "driver name");
    add(";SERVER=", serverText, "server name");
    if (freeTds) {
        if (server.port != 0)
            add(";PORT=", std::to_string(server.port), "port");
        if (!settings.clientCharset.empty())
            add(";ClientCharset=", settings.clientCharset, "character set");
    }
    if (!settings.database.empty())
        add(";DATABASE=", settings.database, "database name");
    add(";UID=", settings.user, "user name");
    add(";PWD=", settings.password, "password");
    s += ";APP={Quillorant SQL}";
    s += encryption;
    if (!extra.empty()) {
        s += ";";
        s += extra;
    }
    s += ";";
    return s;
}

struct Connection::Handles {
    SQLHDBC dbc = SQL_NULL_HDBC;
    bool connected = false;
};

Connection::Connection(const DriverSettings& driver, const ConnectionSettings& settings,
                       const platform::Machine& machine)
    : handles_(std::make_unique<Handles>()) {
    const ServerAddress server = ResolveServerName(settings.server, machine);
    const std::vector<InstalledDriver> installed = InstalledDrivers();
    const InstalledDriver odbc = ResolveDriver(driver, installed);
    const Dialect dialect = DialectOf(odbc);
    // Refusals come before any handle is taken, which nothing would free.
    AnsiString text = ConnectionString(driver, server, settings, odbc);
    std::u16string wide = Wide(text);
    Wipe(text);
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, Environment(), &handles_->dbc))) {
        Wipe(wide);
        throw EDatabaseError("Cannot allocate an ODBC connection.");
    }
    SQLSetConnectAttrW(
        handles_->dbc, SQL_ATTR_LOGIN_TIMEOUT,
        reinterpret_cast<SQLPOINTER>(static_cast<std::intptr_t>(driver.loginTimeoutSeconds)), 0);
    const SQLRETURN rc =
        SQLDriverConnectW(handles_->dbc, nullptr, W(wide), static_cast<SQLSMALLINT>(wide.size()),
                          nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
    Wipe(wide);
    if (!SQL_SUCCEEDED(rc)) {
        const auto diagnostics = Diagnostics(SQL_HANDLE_DBC, handles_->dbc);
        SQLFreeHandle(SQL_HANDLE_DBC, handles_->dbc);
        handles_->dbc = SQL_NULL_HDBC;
        const AnsiString why =
            ErrorText(diagnostics, "Cannot connect to the server " + settings.server + ".");
        if (driver.encryption != Encryption::Optional && EncryptionRefused(diagnostics, dialect)) {
            // Windows' own driver fails so on the self-signed certificate
            // most servers show, which it cannot be told to accept.
            const AnsiString certificate =
                dialect == Dialect::WindowsSqlServer
                    ? " Windows' \"SQL Server\" driver checks the server's certificate whenever "
                      "it encrypts and cannot accept a self-signed one: install Microsoft's ODBC "
                      "Driver 18 for SQL Server (the engine takes it when it is there), or give "
                      "the server a certificate from an authority this workstation trusts."
                    : "";
            throw EDatabaseError(
                "The server " + settings.server +
                " did not set up an encrypted connection, so the password was not sent." +
                certificate + " If this server cannot encrypt, ENCRYPT=optional in " +
                driver.source + " allows the password to cross the network in clear.\n" + why);
        }
        // The driver managers word a missing driver each in their own way
        // ("Data source name not found", "Can't open lib"): the engine names
        // it, when only the driver manager spoke and the name is no library's
        // path, which needs no listing.
        const bool listed =
            std::any_of(installed.begin(), installed.end(), [&](const InstalledDriver& d) {
                return platform::AnsiSameText(platform::Trim(d.name), platform::Trim(odbc.name));
            });
        const bool managerOnly = std::all_of(
            diagnostics.begin(), diagnostics.end(),
            [](const Diagnostic& d) { return d.IsInformational() || d.state.rfind("IM", 0) == 0; });
        if (!listed && managerOnly && !installed.empty() &&
            odbc.name.find_first_of("/\\") == AnsiString::npos) {
            AnsiString names;
            for (const InstalledDriver& d : installed)
                names += (names.empty() ? "\"" : "\", \"") + d.name;
            throw EDatabaseError("The ODBC driver \"" + odbc.name + "\" named in ODBC DRIVER= of " +
                                 driver.source + " is not installed; the installed ones are " +
                                 names + "\".\n" + why);
        }
        throw EDatabaseError(why);
    }
    handles_->connected = true;
}

Connection::~Connection() {
    if (handles_->connected)
        SQLDisconnect(handles_->dbc);
    if (handles_->dbc != SQL_NULL_HDBC)
        SQLFreeHandle(SQL_HANDLE_DBC, handles_->dbc);
}

void Connection::Execute(const AnsiString& sql) {
    Run(sql, nullptr);
}

std::optional<ResultSet> Connection::Query(const AnsiString& sql) {
    std::optional<ResultSet> first;
    Run(sql, &first);
    return first;
}

void Connection::Run(const AnsiString& sql, std::optional<ResultSet>* first) {
    SQLHSTMT stmt = SQL_NULL_HSTMT;
    if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_STMT, handles_->dbc, &stmt))) {
        Raise(SQL_HANDLE_DBC, handles_->dbc, "Cannot allocate an ODBC statement.");
    }
    struct FreeStatement {
        SQLHSTMT h;
        ~FreeStatement() { SQLFreeHandle(SQL_HANDLE_STMT, h); }
    } freeStatement{stmt};

    std::u16string wide = Wide(sql);
    std::vector<Diagnostic> errors;
    SQLRETURN rc = SQLExecDirectW(stmt, W(wide), static_cast<SQLINTEGER>(wide.size()));
    // Every result of the batch is drained, so that an error that follows
    // informational messages (or the rows kept) is seen and the call returns
    // only once the server has finished.
    for (;;) {
        if (rc == SQL_NO_DATA)
            break;
        if (rc == SQL_INVALID_HANDLE)
            throw EDatabaseError("Invalid ODBC statement handle.");
        auto diagnostics = Diagnostics(SQL_HANDLE_STMT, stmt);
        if (rc == SQL_ERROR) {
            if (diagnostics.empty()) {
                if (errors.empty())
                    throw EDatabaseError("The statement failed.");
                break;
            }
            errors.insert(errors.end(), diagnostics.begin(), diagnostics.end());
            // A broken link ends the batch: nothing more will come.
            if (LinkLost(diagnostics))
                break;
        } else if (first != nullptr && !first->has_value()) {
            SQLSMALLINT count = 0;
            if (SQL_SUCCEEDED(SQLNumResultCols(stmt, &count)) && count > 0) {
                ResultSet rows;
                const auto failure = ReadRows(stmt, static_cast<SQLUSMALLINT>(count), rows);
                *first = std::move(rows);
                errors.insert(errors.end(), failure.begin(), failure.end());
                if (LinkLost(failure))
                    break;
            }
        }
        rc = SQLMoreResults(stmt);
    }
    if (!errors.empty())
        throw EDatabaseError(ErrorText(errors, "The statement failed."));
}

}  // namespace engine::mssql
