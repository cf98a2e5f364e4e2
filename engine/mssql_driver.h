// The MSSQL driver: SQL Server reached through ODBC (unixODBC on Linux,
// Windows' odbc32), with the driver the engine configuration names, else
// FreeTDS on Linux and the best SQL Server driver installed on Windows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/configuration.h"
#include "engine/result_set.h"
#include "platform/core/machine.h"

namespace engine::mssql {

// Where a SERVER NAME leads: "host", "host\instance", "host,port", or a
// client alias of the machine (a value of the key
// HKLM\SOFTWARE\Microsoft\MSSQLServer\Client\ConnectTo with data
// "DBMSSOCN,host[,port]"), as SQL Server's client tools read them.
struct ServerAddress {
    AnsiString host;
    int port = 0;  // 0: the instance's port, found by the driver
    AnsiString instance;
    bool operator==(const ServerAddress&) const = default;
};
ServerAddress ResolveServerName(const AnsiString& serverName, const platform::Machine& machine);

// The settings of one connection, after the alias's lines and the
// database's Params have been merged.
struct ConnectionSettings {
    AnsiString server;
    AnsiString database;
    AnsiString user;
    AnsiString password;  // wiped when the settings go
    AnsiString clientCharset = "CP1252";

    ConnectionSettings() = default;
    ConnectionSettings(const ConnectionSettings&) = default;
    ConnectionSettings& operator=(const ConnectionSettings&) = default;
    ~ConnectionSettings();
};

// Overwrites the characters of a buffer that held a password, in a way the
// compiler may not leave out because the buffer is released next.
void Wipe(std::string& s);
void Wipe(std::u16string& s);

// The connection-string value for any text, as ODBC quotes it: braces around
// it, a closing brace doubled, so that no character can end the value early.
AnsiString QuoteOdbcValue(const AnsiString& value);
// The connection string ends with ";": FreeTDS reads a braced value that
// ends the string up to the end, its closing brace included.
// FreeTDS reads a braced value up to the first "}" that a ";" or the end
// follows, and doubles nothing: the value goes in braces as it stands, and
// a value holding "};", which FreeTDS cannot receive, is refused rather than
// let it end early and add an attribute.
AnsiString QuoteFreeTdsValue(const AnsiString& value, const char* what);
bool IsFreeTdsDriver(const AnsiString& odbcDriver);

// An ODBC driver as the driver manager lists it (SQLDrivers): its name and,
// when its registration gives it, the library behind that name.
struct InstalledDriver {
    AnsiString name;
    AnsiString library;  // its "Driver" attribute, or empty
    bool operator==(const InstalledDriver&) const = default;
};

// The SQL Server drivers Windows machines carry, best first: Microsoft's
// current two, then SQL Server 2012's Native Client, then Windows' own.
inline constexpr const char* kSqlServerDrivers[] = {"ODBC Driver 18 for SQL Server",
                                                    "ODBC Driver 17 for SQL Server",
                                                    "SQL Server Native Client 11.0", "SQL Server"};

// The best of kSqlServerDrivers among the installed ones (names compared
// without regard to case). Raises EDatabaseError naming the drivers looked
// for, and `source` as the place to name another, when none is installed.
InstalledDriver ChooseSqlServerDriver(const std::vector<InstalledDriver>& installed,
                                      const AnsiString& source);

// The connection-string keywords a driver takes, known from the library
// behind its name when listed (a FreeTDS library may be registered under a
// Microsoft name, and would ignore Microsoft's keywords), else from its name.
enum class Dialect {
    FreeTds,          // Encryption=require|request; no certificate settings
    OdbcDriver18,     // Encrypt=yes|strict|no, TrustServerCertificate, HostNameInCertificate
    OdbcDriver17,     // 11 to 17 and Native Client: Encrypt=yes|no, TrustServerCertificate
    WindowsSqlServer  // sqlsrv32.dll: Encrypt=yes|no; the certificate always checked
};
Dialect DialectOf(const InstalledDriver& driver);

// The driver a connection uses: the one the configuration names (with its
// library when installed), else the best SQL Server driver installed.
InstalledDriver ResolveDriver(const DriverSettings& driver,
                              const std::vector<InstalledDriver>& installed);

// The drivers the driver manager lists; empty when it lists none.
std::vector<InstalledDriver> InstalledDrivers();

// SQL Server takes passwords of at most this many characters; the drivers
// would cut a longer one short, and a wrong password could then log in.
inline constexpr std::size_t kMaxPasswordLength = 128;
// The string for the driver `odbc`, in its dialect; without it, for the
// driver the configuration names, known by its name alone.
AnsiString ConnectionString(const DriverSettings& driver, const ServerAddress& server,
                            const ConnectionSettings& settings, const InstalledDriver& odbc);
AnsiString ConnectionString(const DriverSettings& driver, const ServerAddress& server,
                            const ConnectionSettings& settings);

class Connection {
  public:
    // Logs in; raises EDatabaseError with the server's text on failure.
    Connection(const DriverSettings& driver, const ConnectionSettings& settings,
               const platform::Machine& machine);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Sends the batch unchanged and drains every result and message until the
    // server has finished; raises EDatabaseError with the server's errors.
    void Execute(const AnsiString& sql);
    // The same, keeping the rows of the batch's first result set that has
    // columns (null when none has); the rest is drained as by Execute, and
    // an error anywhere in the batch is raised, rows or not.
    std::optional<ResultSet> Query(const AnsiString& sql);

  private:
    void Run(const AnsiString& sql, std::optional<ResultSet>* first);

    struct Handles;
    std::unique_ptr<Handles> handles_;
};

}  // namespace engine::mssql
