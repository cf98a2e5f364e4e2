#include "engine/configuration.h"

#include <exception>

#include "engine/errors.h"
#include "platform/core/file_names.h"
#include "platform/core/profile.h"
#include "platform/core/registry.h"

namespace engine {

using platform::ProfileDocument;
using platform::ProfileEntry;

namespace {

constexpr const char* kAliasPrefix = "Aliases\\";
constexpr const char* kDriverPrefix = "Drivers\\";

// The file's full Windows path.
AnsiString FullPath(const platform::Machine& machine, const AnsiString& windowsPath) {
    AnsiString full = machine.ExpandFileName(windowsPath);
    if (full.empty()) {
        throw EDatabaseError("The engine configuration file " + windowsPath +
                             " is not on a drive of this workstation.");
    }
    return full;
}

// The file's document; nullopt when it does not exist.
std::optional<platform::ProfileDocument> ReadConfig(const platform::Machine& machine,
                                                    const AnsiString& windowsPath) {
    if (machine.DirectoryExists(FullPath(machine, windowsPath))) {
        throw EDatabaseError("The engine configuration file " + windowsPath + " is not a file.");
    }
    try {
        return platform::ReadProfile(machine, windowsPath);
    } catch (const platform::EOSError& e) {
        std::throw_with_nested(
            EDatabaseError(e.Message() + "."));  // it names the file and the reason
    }
}

bool HasLineBreak(std::string_view s) {
    return s.find_first_of("\r\n") != std::string_view::npos;
}

void CheckStorable(const Alias& alias) {
    const auto blank = [](std::string_view s) { return platform::Trim(s).empty(); };
    if (blank(alias.name) || HasLineBreak(alias.name) ||
        alias.name.find_first_of("[]") != AnsiString::npos ||
        alias.name.find('\0') != AnsiString::npos) {
        throw EDatabaseError("Invalid alias name: '" + alias.name + "'.");
    }
    if (!platform::AnsiSameText(alias.driver, "MSSQL")) {
        throw EDatabaseError("Driver not found: " + alias.driver + ".");
    }
    for (const AnsiString& line : alias.lines) {
        const auto eq = line.find('=');
        if (eq == AnsiString::npos || blank(line.substr(0, eq)) || HasLineBreak(line) ||
            line.find('\0') != AnsiString::npos) {
            throw EDatabaseError("Invalid alias parameter line: '" + line + "'.");
        }
    }
}

bool IsYes(const AnsiString& v) {
    return platform::AnsiSameText(v, "yes") || platform::AnsiSameText(v, "true") || v == "1";
}
bool IsNo(const AnsiString& v) {
    return platform::AnsiSameText(v, "no") || platform::AnsiSameText(v, "false") || v == "0";
}

}  // namespace

bool ApplyDriverLine(DriverSettings& settings, const AnsiString& name, const AnsiString& value,
                     const AnsiString& where) {
    const AnsiString v(platform::Trim(value));
    const auto invalid = [&](const char* choices) {
        return EDatabaseError("Invalid " + name + " in " + where + ": " + value + " (" + choices +
                              ").");
    };
    if (platform::AnsiSameText(name, "ENCRYPT")) {
        if (v.empty() || IsYes(v) || platform::AnsiSameText(v, "mandatory")) {
            settings.encryption = Encryption::Required;
        } else if (platform::AnsiSameText(v, "strict")) {
            settings.encryption = Encryption::Strict;
        } else if (IsNo(v) || platform::AnsiSameText(v, "optional")) {
            settings.encryption = Encryption::Optional;
        } else {
            throw invalid("yes, strict or optional");
        }
    } else if (platform::AnsiSameText(name, "TRUST SERVER CERTIFICATE")) {
        if (v.empty() || IsYes(v)) {
            settings.trustServerCertificate = true;
        } else if (IsNo(v)) {
            settings.trustServerCertificate = false;
        } else {
            throw invalid("yes or no");
        }
    } else if (platform::AnsiSameText(name, "CA FILE")) {
        settings.caFile = v;
    } else if (platform::AnsiSameText(name, "HOST NAME IN CERTIFICATE")) {
        settings.hostNameInCertificate = v;
    } else {
        return false;
    }
    return true;
}

Configuration Configuration::OfMachine(const platform::Machine& machine) {
    std::optional<platform::RegValue> value;
    try {
        value = platform::QueryValue(platform::HKEY_LOCAL_MACHINE, kConfigRegistryKey, "ConfigFile",
                                     machine.Registry());
    } catch (const platform::Exception& e) {
        std::throw_with_nested(EDatabaseError("Cannot start the database engine: " + e.Message()));
    }
    if (value) {
        if (auto text = value->Text(); text && !text->empty())
            return Configuration(machine, *text);
    }
    return Configuration(machine, kDefaultConfigFile);
}

void Configuration::CheckReadable() const {
    ReadConfig(*machine_, path_);
}

std::optional<Alias> Configuration::FindAlias(const AnsiString& name) const {
    if (name.empty())
        return std::nullopt;
    const auto config = ReadConfig(*machine_, path_);
    const auto entries =
        config ? config->Section(kAliasPrefix + name) : std::optional<std::vector<ProfileEntry>>();
    if (!entries)
        return std::nullopt;
    Alias alias{name, {}, {}};
    for (const ProfileEntry& e : *entries) {
        if (platform::AnsiSameText(e.key, "DRIVER") && alias.driver.empty()) {
            alias.driver = e.value;
        } else {
            alias.lines.push_back(e.key + "=" + e.value);
        }
    }
    return alias;
}

DriverSettings Configuration::Driver(const AnsiString& driverName) const {
    DriverSettings settings;
    const platform::ProfileDocument config =
        ReadConfig(*machine_, path_).value_or(ProfileDocument());
    const AnsiString section = kDriverPrefix + driverName;
    if (auto v = config.Value(section, "ODBC DRIVER"); v && !v->empty())
        settings.odbcDriver = *v;
    if (auto v = config.Value(section, "LOGIN TIMEOUT"); v && !v->empty()) {
        try {
            std::size_t used = 0;
            const int seconds = std::stoi(*v, &used);
            if (used != v->size() || seconds < 0)
                throw std::invalid_argument("negative");
            settings.loginTimeoutSeconds = seconds;
        } catch (const std::exception&) {
            std::throw_with_nested(
                EDatabaseError("Invalid LOGIN TIMEOUT in " + path_ + ": " + *v + "."));
        }
    }
    if (auto v = config.Value(section, "ODBC ATTRIBUTES"))
        settings.odbcAttributes = *v;
    settings.source = "[" + section + "] of " + path_;
    for (const char* name :
         {"ENCRYPT", "TRUST SERVER CERTIFICATE", "CA FILE", "HOST NAME IN CERTIFICATE"}) {
        if (auto v = config.Value(section, name))
            ApplyDriverLine(settings, name, *v, settings.source);
    }
    return settings;
}

void Configuration::AddAlias(const Alias& alias) const {
    Add(alias, false);
}

bool Configuration::AddAliasUnlessPresent(const Alias& alias) const {
    return Add(alias, true);
}

bool Configuration::Add(const Alias& alias, bool presentIsFine) const {
    CheckStorable(alias);
    bool added = false;
    const AnsiString file = FullPath(*machine_, path_);
    try {
        const AnsiString folder = platform::ExtractFilePath(file);
        if (!machine_->ForceDirectories(folder))
            throw platform::EOSError("Cannot create " + folder);
        // UpdateProfile serialises writers on the folder: two installers
        // adding the alias at once add it once.
        platform::UpdateProfile(*machine_, path_, [&](ProfileDocument& config) {
            const AnsiString section = kAliasPrefix + alias.name;
            if (config.HasSection(section)) {
                if (presentIsFine)
                    return;
                throw EDatabaseError("Duplicate alias name: " + alias.name + ".");
            }
            std::vector<ProfileEntry> entries = {{"DRIVER", alias.driver}};
            for (const AnsiString& line : alias.lines) {
                const auto eq = line.find('=');
                entries.push_back({line.substr(0, eq), line.substr(eq + 1)});
            }
            // All of the alias in one replacement of the file.
            config.AddSection(section, entries);
            added = true;
        });
    } catch (const EDatabaseError&) {
        throw;
    } catch (const platform::Exception& e) {
        std::throw_with_nested(
            EDatabaseError("Cannot add the alias " + alias.name + ": " + e.Message()));
    }
    return added;
}

}  // namespace engine
