// Server names and connection strings of the MSSQL driver: where a name
// leads, and that no value can add an attribute.
#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/mssql_driver.h"
#include "platform/core/registry.h"
#include "platform/linux/testing/temp_workstation.h"

namespace {

using engine::EDatabaseError;
using engine::mssql::ServerAddress;

constexpr const char* kConnectTo = "SOFTWARE\\Microsoft\\MSSQLServer\\Client\\ConnectTo";

TEST(ServerName, ResolvesAsTheClientToolsDo) {
    testsupport::TempWorkstation ws;
    engine::Session().SetMachine(ws.Machine());
    platform::SetValue(platform::HKEY_LOCAL_MACHINE, kConnectTo,
                       platform::RegValue::String("POSTE-DEMO", "DBMSSOCN,127.0.0.1,14333"),
                       ws.Hive());
    platform::SetValue(platform::HKEY_LOCAL_MACHINE, kConnectTo,
                       platform::RegValue::String("POSTE-DEMO\\COMPTA", "DBMSSOCN,10.0.0.5"),
                       ws.Hive());
    platform::SetValue(platform::HKEY_LOCAL_MACHINE, kConnectTo,
                       platform::RegValue::String("PIPES", "DBNMPNTW,\\\\srv\\pipe\\sql\\query"),
                       ws.Hive());
    const struct {
        const char* name;
        ServerAddress expected;
    } cases[] = {
        {"SRV01", {"SRV01", 0, ""}},
        {"SRV01\\COMPTA", {"SRV01", 0, "COMPTA"}},
        {"srv01,1500", {"srv01", 1500, ""}},
        {"tcp:srv01, 1500", {"srv01", 1500, ""}},
        {"(local)", {"127.0.0.1", 0, ""}},
        {".\\SQLEXPRESS", {"127.0.0.1", 0, "SQLEXPRESS"}},
        {"poste-demo", {"127.0.0.1", 14333, ""}},
        {"POSTE-DEMO\\compta", {"10.0.0.5", 0, ""}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(engine::mssql::ResolveServerName(c.name, ws.Machine()), c.expected) << c.name;
    }
    for (const char* bad :
         {"", "  ", "srv,0", "srv,70000", "srv,12a", "srv\\", "\\inst", "PIPES"}) {
        EXPECT_THROW(engine::mssql::ResolveServerName(bad, ws.Machine()), EDatabaseError) << bad;
    }
}

TEST(ConnectionString, QuotesEveryValue) {
    const struct {
        const char* value;
        const char* quoted;
    } cases[] = {
        {"", "{}"},       {"plain", "{plain}"}, {"a;b=c", "{a;b=c}"},
        {"}", "{}}}"},    {"{x}}", "{{x}}}}}"}, {"p;UID=admin;}", "{p;UID=admin;}}}"},
        {"'\"", "{'\"}"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::mssql::QuoteOdbcValue(c.value), c.quoted);
}

TEST(ConnectionString, FollowsTheDriverNamedInTheConfiguration) {
    engine::mssql::ConnectionSettings settings;
    settings.database = "Master";
    settings.user = "sa";
    settings.password = "x};UID=intruder";
    EXPECT_THROW(engine::mssql::ConnectionString({}, {"srv", 0, ""}, settings), EDatabaseError);
    settings.user = "sa";
    settings.password = "pa;ss}=";
    engine::DriverSettings freeTds;
    EXPECT_EQ(engine::mssql::ConnectionString(freeTds, {"127.0.0.1", 1433, ""}, settings),
              "DRIVER={FreeTDS};SERVER={127.0.0.1};PORT={1433};ClientCharset={CP1252};"
              "DATABASE={Master};UID={sa};PWD={pa;ss}=};APP={Quillorant SQL};"
              "Encryption=require;");
    EXPECT_EQ(engine::mssql::ConnectionString(freeTds, {"srv", 0, "INST"}, settings).substr(0, 37),
              "DRIVER={FreeTDS};SERVER={srv\\INST};Cl");

    engine::DriverSettings microsoft;
    microsoft.odbcDriver = "ODBC Driver 18 for SQL Server";
    microsoft.odbcAttributes = "KeepAlive=30";
    EXPECT_EQ(engine::mssql::ConnectionString(microsoft, {"srv", 1500, ""}, settings),
              "DRIVER={ODBC Driver 18 for SQL Server};SERVER={tcp:srv,1500};DATABASE={Master};"
              "UID={sa};PWD={pa;ss}}=};APP={Quillorant SQL};Encrypt=yes;"
              "TrustServerCertificate=yes;KeepAlive=30;");
    EXPECT_EQ(
        engine::mssql::ConnectionString(microsoft, {"srv", 0, "INST"}, settings).substr(0, 60),
        "DRIVER={ODBC Driver 18 for SQL Server};SERVER={srv\\INST};DAT");
}

// The engine's encryption settings as each driver's attributes: the lines of
// [Drivers\MSSQL], then the alias's and the Params' lines over them.
TEST(ConnectionString, EncryptionSettingsBecomeEachDriversAttributes) {
    engine::mssql::ConnectionSettings settings;
    settings.user = "sa";
    settings.password = "pw";
    const char* const kFreeTds =
        "DRIVER={FreeTDS};SERVER={srv};ClientCharset={CP1252};"
        "UID={sa};PWD={pw};APP={Quillorant SQL}";
    const char* const kMicrosoft =
        "DRIVER={ODBC Driver 18 for SQL Server};SERVER={srv};UID={sa};PWD={pw};"
        "APP={Quillorant SQL}";
    const struct {
        const char* driver;
        std::vector<std::pair<const char*, const char*>> lines;
        const char* attributes;  // after APP; nullptr: refused
    } rows[] = {
        {"FreeTDS", {}, ";Encryption=require"},
        {"FreeTDS", {{"ENCRYPT", "yes"}}, ";Encryption=require"},
        {"FreeTDS", {{"ENCRYPT", "optional"}}, ";Encryption=request"},
        {"FreeTDS", {{"ENCRYPT", "no"}}, ";Encryption=request"},
        {"FreeTDS", {{"ENCRYPT", "optional"}, {"ENCRYPT", "Yes"}}, ";Encryption=require"},
        {"FreeTDS", {{"TRUST SERVER CERTIFICATE", "yes"}}, ";Encryption=require"},
        {"FreeTDS", {{"ENCRYPT", "strict"}}, nullptr},
        {"FreeTDS", {{"TRUST SERVER CERTIFICATE", "no"}}, nullptr},
        {"FreeTDS", {{"CA FILE", "/etc/ssl/certs/ca.pem"}}, nullptr},
        {"FreeTDS", {{"HOST NAME IN CERTIFICATE", "sql1"}}, nullptr},
        {"FreeTDS", {{"ODBC ATTRIBUTES", "Encryption=off"}}, nullptr},
        {"FreeTDS",
         {{"ODBC ATTRIBUTES", "TDS_Version=7.4"}},
         ";Encryption=require;TDS_Version=7.4"},
        {"ODBC Driver 18 for SQL Server", {}, ";Encrypt=yes;TrustServerCertificate=yes"},
        {"ODBC Driver 18 for SQL Server",
         {{"ENCRYPT", "strict"}},
         ";Encrypt=strict;TrustServerCertificate=yes"},
        {"ODBC Driver 18 for SQL Server",
         {{"ENCRYPT", "optional"}},
         ";Encrypt=no;TrustServerCertificate=yes"},
        {"ODBC Driver 18 for SQL Server",
         {{"TRUST SERVER CERTIFICATE", "no"}, {"HOST NAME IN CERTIFICATE", "sql1.example.lan"}},
         ";Encrypt=yes;TrustServerCertificate=no;HostNameInCertificate={sql1.example.lan}"},
        {"ODBC Driver 18 for SQL Server", {{"CA FILE", "C:\\ca.pem"}}, nullptr},
        {"ODBC Driver 18 for SQL Server", {{"ODBC ATTRIBUTES", "x={a;b};Encrypt=no"}}, nullptr},
        {"ODBC Driver 18 for SQL Server",
         {{"ODBC ATTRIBUTES", " trustservercertificate = no"}},
         nullptr},
    };
    for (const auto& row : rows) {
        engine::DriverSettings driver;
        driver.odbcDriver = row.driver;
        std::string what = row.driver;
        for (const auto& [name, value] : row.lines) {
            what += std::string(" ") + name + "=" + value;
            if (std::string(name) == "ODBC ATTRIBUTES")
                driver.odbcAttributes = value;
            else
                EXPECT_TRUE(engine::ApplyDriverLine(driver, name, value, "test")) << what;
        }
        const bool freeTds = what.rfind("FreeTDS", 0) == 0;
        if (row.attributes == nullptr) {
            EXPECT_THROW(engine::mssql::ConnectionString(driver, {"srv", 0, ""}, settings),
                         EDatabaseError)
                << what;
        } else {
            EXPECT_EQ(engine::mssql::ConnectionString(driver, {"srv", 0, ""}, settings),
                      std::string(freeTds ? kFreeTds : kMicrosoft) + row.attributes + ";")
                << what;
        }
    }
    engine::DriverSettings driver;
    EXPECT_THROW(engine::ApplyDriverLine(driver, "ENCRYPT", "maybe", "test"), EDatabaseError);
    EXPECT_THROW(engine::ApplyDriverLine(driver, "TRUST SERVER CERTIFICATE", "?", "test"),
                 EDatabaseError);
    EXPECT_FALSE(engine::ApplyDriverLine(driver, "SERVER NAME", "srv", "test"));
}

// SQL Server's limit is 128 characters: a longer password is refused whole,
// never cut to its first 128, with either driver.
TEST(ConnectionString, PasswordsLongerThanSqlServerAcceptsAreRefused) {
    engine::mssql::ConnectionSettings settings;
    settings.user = "sa";
    engine::DriverSettings microsoft;
    microsoft.odbcDriver = "ODBC Driver 18 for SQL Server";
    for (const engine::DriverSettings& driver : {engine::DriverSettings(), microsoft}) {
        settings.password = std::string(128, 'p');
        EXPECT_NE(engine::mssql::ConnectionString(driver, {"srv", 0, ""}, settings)
                      .find("PWD={" + settings.password + "}"),
                  std::string::npos);
        settings.password += "q";
        try {
            engine::mssql::ConnectionString(driver, {"srv", 0, ""}, settings);
            ADD_FAILURE() << "129 characters taken";
        } catch (const EDatabaseError& e) {
            EXPECT_EQ(e.Message(),
                      "The password is 129 characters long; SQL Server accepts at "
                      "most 128. Nothing was sent.");
        }
    }
}

// FreeTDS reads a braced value that ends the string up to the very end, its
// closing brace included: the string always ends with ";", so that the last
// value, the application name or an extra attribute, arrives as written.
TEST(ConnectionString, EndsSoThatTheLastValueKeepsItsBraces) {
    engine::mssql::ConnectionSettings settings;
    settings.user = "sa";
    engine::DriverSettings freeTds;
    freeTds.encryption = engine::Encryption::Optional;
    freeTds.odbcAttributes = "WSID={POSTE-1}";
    const struct {
        const char* attributes;
        const char* ending;
    } rows[] = {
        {"", ";APP={Quillorant SQL};Encryption=request;"},
        {"WSID={POSTE-1}", ";APP={Quillorant SQL};Encryption=request;WSID={POSTE-1};"},
        {"WSID={POSTE-1};", ";APP={Quillorant SQL};Encryption=request;WSID={POSTE-1};;"},
    };
    for (const auto& row : rows) {
        freeTds.odbcAttributes = row.attributes;
        const std::string s = engine::mssql::ConnectionString(freeTds, {"srv", 0, ""}, settings);
        EXPECT_EQ(s.substr(s.size() - std::string(row.ending).size()), row.ending) << s;
    }
}

TEST(Database, PropertiesAndQueryChecksBeforeAnyConnection) {
    testsupport::TempWorkstation ws;
    engine::Session().SetMachine(ws.Machine());
    engine::TDatabase db(nullptr);
    EXPECT_FALSE(db.Connected());
    db.SetDatabaseName("Quillorant_SQL");
    EXPECT_EQ(engine::TDatabase::Find("Default", "QUILLORANT_SQL"), &db);
    EXPECT_EQ(engine::TDatabase::Find("Other", "Quillorant_SQL"), nullptr);

    engine::TQuery query(nullptr);
    EXPECT_THROW(query.ExecSQL(), EDatabaseError);  // no statement
    query.SQL = {"SELECT 1"};
    EXPECT_THROW(query.ExecSQL(), EDatabaseError);  // no database name
    query.SetDatabaseName("Nowhere");
    EXPECT_THROW(query.ExecSQL(), EDatabaseError);  // no such component

    // The alias is unknown, and a line without '=' is refused before any
    // network work.
    db.SetAliasName("Quillorant_SQL");
    EXPECT_THROW(db.SetConnected(true), EDatabaseError);
    db.SetAliasName("");
    db.AddParam("SERVER NAME");
    EXPECT_THROW(db.SetConnected(true), EDatabaseError);
    db.ClearParams();
    db.AddParam("LANGDRIVER=ZZZZZZ");
    EXPECT_THROW(db.SetConnected(true), EDatabaseError);
    db.DriverName = "PARADOX";
    EXPECT_THROW(db.SetConnected(true), EDatabaseError);
    EXPECT_FALSE(db.Connected());
}

}  // namespace
