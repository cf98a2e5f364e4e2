#include "engine/engine.h"

#include <algorithm>
#include <exception>

#include "engine/mssql_driver.h"

namespace engine {

namespace {

std::vector<TDatabase*>& Databases() {
    static std::vector<TDatabase*> databases;
    return databases;
}

// An empty folder is no folder: it asks nothing of the machine, so that a
// session can be cleared before it has one.
void CheckFolder(const TSession& session, const AnsiString& dir) {
    if (!dir.empty() && !session.Machine().DirectoryExists(dir)) {
        throw EDatabaseError("Directory not found: " + dir);
    }
}

// Temporary files go to the private folder: one that may not be written to,
// judged by its mode as the registry's access is, is refused.
void CheckPrivateFolder(const TSession& session, const AnsiString& dir) {
    CheckFolder(session, dir);
    if (dir.empty())
        return;
    if (!session.Machine().DirectoryWritable(dir)) {
        throw EDatabaseError("Directory is read-only: " + dir);
    }
}

// A value may be the password: each copy is wiped when it goes, on every
// path, failures included.
struct Parameter {
    AnsiString name;
    AnsiString value;
    ~Parameter() { mssql::Wipe(value); }
};

Parameter Split(const AnsiString& line) {
    const auto eq = line.find('=');
    const std::string_view name =
        platform::Trim(std::string_view(line).substr(0, eq == AnsiString::npos ? 0 : eq));
    if (eq == AnsiString::npos || name.empty()) {
        throw EDatabaseError("Invalid parameter line: '" + line + "'.");
    }
    return {platform::AnsiUpperCase(name), line.substr(eq + 1)};
}

// Later lines override earlier ones of the same name.
void Merge(std::vector<Parameter>& into, const TStrings& lines) {
    for (const AnsiString& line : lines) {
        Parameter p = Split(line);
        auto same = std::find_if(into.begin(), into.end(),
                                 [&](const Parameter& q) { return q.name == p.name; });
        if (same != into.end()) {
            same->value = std::move(p.value);
        } else {
            into.push_back(std::move(p));
        }
    }
}

// The language drivers of the Latin-1 family all mean the Windows-1252 code
// page on the client side.
AnsiString ClientCharset(const AnsiString& langDriver) {
    const AnsiString name = platform::AnsiUpperCase(platform::Trim(langDriver));
    if (name.empty() || name.rfind("BLLT1", 0) == 0 || name == "DBWINUS0" || name == "DBWINWE0" ||
        name == "'ASCII' ANSI") {
        return "CP1252";
    }
    throw EDatabaseError("Language driver not available: " + langDriver + ".");
}

bool IsWholeNumber(const AnsiString& value) {
    const std::string_view v = platform::Trim(value);
    return !v.empty() &&
           std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; });
}

mssql::ConnectionSettings SettingsOf(const std::vector<Parameter>& parameters) {
    mssql::ConnectionSettings settings;
    for (const Parameter& p : parameters) {
        if (p.name == "SERVER NAME") {
            settings.server = p.value;
        } else if (p.name == "DATABASE NAME") {
            settings.database = p.value;
        } else if (p.name == "USER NAME") {
            settings.user = p.value;
        } else if (p.name == "PASSWORD") {
            settings.password = p.value;
        } else if (p.name == "LANGDRIVER") {
            settings.clientCharset = ClientCharset(p.value);
        } else if (p.name == "BLOB SIZE" || p.name == "BLOBS TO CACHE") {
            // Accepted: nothing here reads large objects.
            if (!IsWholeNumber(p.value)) {
                throw EDatabaseError("Invalid value for " + p.name + ": " + p.value + ".");
            }
        }
    }
    return settings;
}

}  // namespace

TSession& Session() {
    static TSession session("Default");
    return session;
}

const platform::Machine& TSession::Machine() const {
    if (machine_ == nullptr) {
        throw EDatabaseError("The database engine has no machine to run on.");
    }
    return *machine_;
}

void TSession::SetNetFileDir(const AnsiString& dir) {
    CheckFolder(*this, dir);
    netFileDir_ = dir;
}

void TSession::SetPrivateDir(const AnsiString& dir) {
    CheckPrivateFolder(*this, dir);
    privateDir_ = dir;
}

Configuration TSession::Config() const {
    return Configuration::OfMachine(Machine());
}

void TSession::Start() {
    try {
        Config().CheckReadable();
        CheckFolder(*this, netFileDir_);
        CheckFolder(*this, privateDir_);
    } catch (const EDatabaseError& e) {
        std::throw_with_nested(EDatabaseError("Cannot start the database engine: " + e.Message()));
    }
    started_ = true;
}

bool TSession::IsAlias(const AnsiString& name) {
    Start();
    return !name.empty() && Config().FindAlias(name).has_value();
}

void TSession::AddAlias(const AnsiString& name, const AnsiString& driver, const TStrings& lines) {
    Start();
    Config().AddAlias({name, driver, lines});
}

bool TSession::AddAliasUnlessPresent(const AnsiString& name, const AnsiString& driver,
                                     const TStrings& lines) {
    Start();
    return Config().AddAliasUnlessPresent({name, driver, lines});
}

TDatabase::TDatabase(platform::TComponent* owner) : TComponent(owner) {
    Databases().push_back(this);
}

TDatabase::~TDatabase() {
    auto& all = Databases();
    all.erase(std::remove(all.begin(), all.end(), this), all.end());
}

TDatabase* TDatabase::Find(const AnsiString& sessionName, const AnsiString& databaseName) {
    for (TDatabase* db : Databases()) {
        if (platform::AnsiSameText(db->SessionName, sessionName) &&
            platform::AnsiSameText(db->DatabaseName(), databaseName)) {
            return db;
        }
    }
    return nullptr;
}

void TDatabase::CheckInactive(const char* what) const {
    if (Connected()) {
        throw EDatabaseError(AnsiString("Cannot change ") + what + " of the connected database " +
                             databaseName_ + ".");
    }
}

void TDatabase::ClearParams() {
    CheckInactive("Params");
    params_.clear();
}

void TDatabase::AddParam(const AnsiString& line) {
    CheckInactive("Params");
    params_.push_back(line);
}

void TDatabase::SetAliasName(const AnsiString& name) {
    CheckInactive("AliasName");
    aliasName_ = name;
}

void TDatabase::SetDatabaseName(const AnsiString& name) {
    CheckInactive("DatabaseName");
    databaseName_ = name;
}

void TDatabase::SetConnected(bool connected) {
    if (!connected) {
        connection_.reset();
        return;
    }
    if (Connected())
        return;
    TSession& session = Session();
    if (!platform::AnsiSameText(SessionName, session.SessionName())) {
        throw EDatabaseError("Unknown session: " + SessionName + ".");
    }
    session.Start();
    const Configuration config = session.Config();

    AnsiString driver = DriverName;
    std::vector<Parameter> parameters;
    if (!aliasName_.empty()) {
        const auto alias = config.FindAlias(aliasName_);
        if (!alias)
            throw EDatabaseError("Unknown alias: " + aliasName_ + ".");
        driver = alias->driver;
        Merge(parameters, alias->lines);
    }
    if (!platform::AnsiSameText(driver, "MSSQL")) {
        throw EDatabaseError("Driver not found: " + driver + ".");
    }
    Merge(parameters, params_);
    mssql::ConnectionSettings settings = SettingsOf(parameters);
    DriverSettings driverSettings = config.Driver("MSSQL");
    for (const Parameter& p : parameters) {
        ApplyDriverLine(driverSettings, p.name, p.value,
                        aliasName_.empty() ? AnsiString("the connection's parameters")
                                           : "the alias " + aliasName_ + " or its parameters");
    }
    connection_ = std::make_unique<mssql::Connection>(driverSettings, settings, config.Machine());
}

void TDatabase::Execute(const AnsiString& sql) {
    if (!Connected())
        throw EDatabaseError("The database " + databaseName_ + " is not connected.");
    connection_->Execute(sql);
}

std::optional<ResultSet> TDatabase::Query(const AnsiString& sql) {
    if (!Connected())
        throw EDatabaseError("The database " + databaseName_ + " is not connected.");
    return connection_->Query(sql);
}

void TQuery::SetDatabaseName(const AnsiString& name) {
    if (active_)
        throw EDatabaseError("Cannot change DatabaseName of an open query.");
    databaseName_ = name;
}

AnsiString TQuery::Text() const {
    AnsiString text;
    for (std::size_t i = 0; i < SQL.size(); ++i)
        text += (i ? "\r\n" : "") + SQL[i];
    if (platform::Trim(text).find_first_not_of("\r\n") == std::string_view::npos) {
        throw EDatabaseError("No SQL statement available.");
    }
    return text;
}

TDatabase& TQuery::Database() {
    if (databaseName_.empty())
        throw EDatabaseError("The query has no DatabaseName.");
    TDatabase* database = TDatabase::Find(SessionName, databaseName_);
    if (database == nullptr)
        throw EDatabaseError("Unknown database: " + databaseName_ + ".");
    if (!database->Connected())
        database->SetConnected(true);
    return *database;
}

void TQuery::ExecSQL() {
    const AnsiString text = Text();
    Database().Execute(text);
}

void TQuery::Open() {
    if (active_)
        return;
    const AnsiString text = Text();
    std::optional<ResultSet> rows = Database().Query(text);
    if (!rows)
        throw EDatabaseError("The statement returned no result set.");
    rows_ = std::move(*rows);
    fields_.clear();
    for (std::size_t i = 0; i < rows_.columns.size(); ++i)
        fields_.push_back(TField(*this, i, rows_.columns[i]));
    record_ = 0;
    eof_ = rows_.rows.empty();
    active_ = true;
}

void TQuery::Close() {
    active_ = false;
    rows_ = {};
    fields_.clear();
    record_ = 0;
    eof_ = true;
}

void TQuery::CheckActive() const {
    if (!active_)
        throw EDatabaseError("Cannot perform this operation on a closed dataset.");
}

bool TQuery::Eof() const {
    return eof_;
}

// As the class library does, the last record stays current once Next has
// gone past it.
void TQuery::Next() {
    CheckActive();
    if (record_ + 1 < rows_.rows.size()) {
        ++record_;
    } else {
        eof_ = true;
    }
}

std::size_t TQuery::RecordCount() const {
    CheckActive();
    return rows_.rows.size();
}

const TField& TQuery::FieldByName(const AnsiString& name) const {
    CheckActive();
    for (const TField& field : fields_) {
        if (platform::AnsiSameText(field.FieldName(), name))
            return field;
    }
    throw EDatabaseError("Field '" + name + "' not found.");
}

const std::optional<AnsiString>& TQuery::Value(std::size_t column) const {
    static const std::optional<AnsiString> none;
    CheckActive();
    if (rows_.rows.empty())
        return none;
    return rows_.rows[record_].at(column);
}

bool TField::IsNull() const {
    return !query_->Value(index_).has_value();
}

AnsiString TField::AsString() const {
    return query_->Value(index_).value_or(AnsiString());
}

}  // namespace engine
