// Which ODBC driver the engine takes and which words it speaks to it, with
// no driver manager: the lists SQLDrivers would give, as tables. The same
// cases hold on both builds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/errors.h"
#include "engine/mssql_driver.h"

namespace {

using engine::EDatabaseError;
using engine::mssql::Dialect;
using engine::mssql::InstalledDriver;

constexpr const char* kTds = "/usr/lib/i386-linux-gnu/odbc/libtdsodbc.so";
constexpr const char* kMs18 = "C:\\Windows\\system32\\msodbcsql18.dll";
constexpr const char* kMs17 = "C:\\Windows\\system32\\msodbcsql17.dll";
constexpr const char* kNative = "C:\\Windows\\system32\\sqlncli11.dll";
constexpr const char* kWindows = "C:\\Windows\\system32\\SQLSRV32.dll";

TEST(DriverChoice, TheBestSqlServerDriverInstalledIsTaken) {
    const InstalledDriver access = {"Microsoft Access Driver (*.mdb)", "odbcjt32.dll"};
    const InstalledDriver windows = {"SQL Server", kWindows};
    const InstalledDriver native = {"SQL Server Native Client 11.0", kNative};
    const InstalledDriver ms17 = {"ODBC Driver 17 for SQL Server", kMs17};
    const InstalledDriver ms18 = {"ODBC Driver 18 for SQL Server", kMs18};
    const struct {
        std::vector<InstalledDriver> installed;
        InstalledDriver chosen;
    } rows[] = {
        {{access, windows, native, ms17, ms18}, ms18},
        {{ms18, ms17}, ms18},
        {{windows, ms17, access}, ms17},
        {{windows, native}, native},
        {{access, windows}, windows},
        // Names match as Windows matches them, and the listing's spelling is kept.
        {{{"sql server", kWindows}}, {"sql server", kWindows}},
        // A FreeTDS library under a Microsoft name is that name's driver.
        {{{"SQL Server", kTds}, {"ODBC Driver 18 for SQL Server", kTds}},
         {"ODBC Driver 18 for SQL Server", kTds}},
    };
    for (const auto& row : rows) {
        std::string what;
        for (const auto& d : row.installed)
            what += d.name + "; ";
        EXPECT_EQ(engine::mssql::ChooseSqlServerDriver(row.installed, "[S]"), row.chosen) << what;
    }
}

TEST(DriverChoice, NoSqlServerDriverIsAnErrorNamingThoseLookedFor) {
    for (const std::vector<InstalledDriver>& installed :
         {std::vector<InstalledDriver>{},
          {{"Microsoft Access Driver (*.mdb)", "odbcjt32.dll"}, {"SQL Server 2000", ""}}}) {
        try {
            engine::mssql::ChooseSqlServerDriver(installed, "[Drivers\\MSSQL] of C:\\engine.ini");
            ADD_FAILURE() << "a driver was chosen";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(),
                      "No ODBC driver for SQL Server is installed: the engine looks for \"ODBC "
                      "Driver 18 for SQL Server\", \"ODBC Driver 17 for SQL Server\", \"SQL Server "
                      "Native Client 11.0\" or \"SQL Server\". Install Microsoft's ODBC Driver 18 "
                      "for SQL Server, or name an installed driver in ODBC DRIVER= of "
                      "[Drivers\\MSSQL] of C:\\engine.ini.");
        }
    }
}

// The configuration's name wins over the choice, and takes the library the
// listing gives it; an empty name asks for the choice.
TEST(DriverChoice, ANamedDriverIsUsedWithItsListedLibrary) {
    const std::vector<InstalledDriver> installed = {{"FreeTDS", kTds},
                                                    {"ODBC Driver 18 for SQL Server", kMs18}};
    engine::DriverSettings named;
    const struct {
        const char* name;
        InstalledDriver resolved;
    } rows[] = {
        {"freetds", {"freetds", kTds}},
        {"SQL Server", {"SQL Server", ""}},  // not listed: left to the driver manager
        {"", {"ODBC Driver 18 for SQL Server", kMs18}},
        {"  ", {"ODBC Driver 18 for SQL Server", kMs18}},
    };
    for (const auto& row : rows) {
        named.odbcDriver = row.name;
        EXPECT_EQ(engine::mssql::ResolveDriver(named, installed), row.resolved) << row.name;
    }
    named.odbcDriver = "";
    EXPECT_THROW(engine::mssql::ResolveDriver(named, {{"FreeTDS", kTds}}), EDatabaseError);
}

TEST(DriverChoice, TheLibraryBehindANameDecidesItsWords) {
    const struct {
        InstalledDriver driver;
        Dialect dialect;
    } rows[] = {
        {{"FreeTDS", ""}, Dialect::FreeTds},
        {{"/usr/lib/x86_64-linux-gnu/odbc/libtdsodbc.so", ""}, Dialect::FreeTds},
        {{"SQL Server", kTds}, Dialect::FreeTds},
        {{"ODBC Driver 18 for SQL Server", kTds}, Dialect::FreeTds},
        {{"ODBC Driver 18 for SQL Server", ""}, Dialect::OdbcDriver18},
        {{"ODBC Driver 18 for SQL Server", kMs18}, Dialect::OdbcDriver18},
        {{"MSSQL", "/opt/microsoft/msodbcsql18/lib64/libmsodbcsql-18.3.so.2.1"},
         Dialect::OdbcDriver18},
        {{"MSSQL", "/opt/microsoft/msodbcsql17/lib64/libmsodbcsql-17.10.so.5.1"},
         Dialect::OdbcDriver17},
        {{"ODBC Driver 17 for SQL Server", ""}, Dialect::OdbcDriver17},
        {{"ODBC Driver 13 for SQL Server", "MSODBCSQL13.DLL"}, Dialect::OdbcDriver17},
        {{"ODBC Driver 19 for SQL Server", ""}, Dialect::OdbcDriver18},
        {{"SQL Server Native Client 11.0", kNative}, Dialect::OdbcDriver17},
        {{"SQL Server Native Client 10.0", ""}, Dialect::OdbcDriver17},
        {{"SQL Native Client", ""}, Dialect::OdbcDriver17},
        {{"SQL Server", ""}, Dialect::WindowsSqlServer},
        {{"SQL Server", kWindows}, Dialect::WindowsSqlServer},
        {{"Some Other SQL Server Driver", ""}, Dialect::OdbcDriver18},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(engine::mssql::DialectOf(row.driver), row.dialect)
            << row.driver.name << " / " << row.driver.library;
    }
}

// The engine's encryption lines in each driver's words; nullptr: refused,
// because that driver cannot carry the line out.
TEST(DriverChoice, EachDriverGetsTheEncryptionItCanCarryOut) {
    const InstalledDriver freeTdsAsWindows = {"SQL Server", kTds};
    const InstalledDriver ms18 = {"ODBC Driver 18 for SQL Server", kMs18};
    const InstalledDriver ms17 = {"ODBC Driver 17 for SQL Server", kMs17};
    const InstalledDriver native = {"SQL Server Native Client 11.0", kNative};
    const InstalledDriver windows = {"SQL Server", kWindows};
    using Lines = std::vector<std::pair<const char*, const char*>>;
    const Lines none;
    const Lines optional = {{"ENCRYPT", "optional"}};
    const Lines strict = {{"ENCRYPT", "strict"}};
    const Lines checked = {{"TRUST SERVER CERTIFICATE", "no"}};
    const Lines named = {{"TRUST SERVER CERTIFICATE", "no"}, {"HOST NAME IN CERTIFICATE", "sql1"}};
    const struct {
        InstalledDriver driver;
        const Lines& lines;
        const char* attributes;
    } rows[] = {
        {freeTdsAsWindows, none, ";Encryption=require"},
        {freeTdsAsWindows, optional, ";Encryption=request"},
        {freeTdsAsWindows, strict, nullptr},
        {freeTdsAsWindows, checked, nullptr},
        {ms18, none, ";Encrypt=yes;TrustServerCertificate=yes"},
        {ms18, optional, ";Encrypt=no;TrustServerCertificate=yes"},
        {ms18, strict, ";Encrypt=strict;TrustServerCertificate=yes"},
        {ms18, named, ";Encrypt=yes;TrustServerCertificate=no;HostNameInCertificate={sql1}"},
        {ms17, none, ";Encrypt=yes;TrustServerCertificate=yes"},
        {ms17, optional, ";Encrypt=no;TrustServerCertificate=yes"},
        {ms17, checked, ";Encrypt=yes;TrustServerCertificate=no"},
        {ms17, strict, nullptr},
        {ms17, named, nullptr},
        {native, none, ";Encrypt=yes;TrustServerCertificate=yes"},
        {native, checked, ";Encrypt=yes;TrustServerCertificate=no"},
        {native, strict, nullptr},
        // Windows' own driver checks the certificate whenever it encrypts.
        {windows, none, ";Encrypt=yes"},
        {windows, checked, ";Encrypt=yes"},
        {windows, optional, ";Encrypt=no"},
        {windows, strict, nullptr},
        {windows, named, nullptr},
    };
    engine::mssql::ConnectionSettings settings;
    settings.user = "sa";
    settings.password = "pw";
    for (const auto& row : rows) {
        engine::DriverSettings driver;
        std::string what = row.driver.name + " (" + row.driver.library + ")";
        for (const auto& [name, value] : row.lines) {
            what += std::string(" ") + name + "=" + value;
            ASSERT_TRUE(engine::ApplyDriverLine(driver, name, value, "[S]")) << what;
        }
        if (row.attributes == nullptr) {
            EXPECT_THROW(
                engine::mssql::ConnectionString(driver, {"srv", 1433, ""}, settings, row.driver),
                EDatabaseError)
                << what;
            continue;
        }
        const bool freeTds = engine::mssql::DialectOf(row.driver) == Dialect::FreeTds;
        const std::string expected = "DRIVER={" + row.driver.name + "}" +
                                     (freeTds ? ";SERVER={srv};PORT={1433};ClientCharset={CP1252}"
                                              : ";SERVER={tcp:srv,1433}") +
                                     ";UID={sa};PWD={pw};APP={Quillorant SQL}" + row.attributes +
                                     ";";
        try {
            EXPECT_EQ(
                engine::mssql::ConnectionString(driver, {"srv", 1433, ""}, settings, row.driver),
                expected)
                << what;
        } catch (const EDatabaseError& e) {
            ADD_FAILURE() << what << ": " << e.Message();
        }
    }
}

}  // namespace
