#include "platform/core/registry.h"

namespace platform {
namespace {

using namespace platform::literals;

constexpr std::string_view kClasses = "SOFTWARE\\Classes";

// What the class library's KeyExists opens a key with.
constexpr DWORD kExistsRights = 0x20000 | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;

AnsiString Quoted(const AnsiString& name) {
    return "'" + name + "'";
}

// The components of a key path as the caller wrote it, a leading backslash
// allowed; empty for a path no store could hold.
std::optional<std::vector<AnsiString>> ComponentsOf(const AnsiString& keyPath) {
    std::string_view s = keyPath;
    if (!s.empty() && s.front() == '\\') {
        s.remove_prefix(1);
    }
    return SplitKeyPath(s);
}

AnsiString RootName(HKEY root) {
    switch (root) {
        case HKEY_CLASSES_ROOT:
            return "HKEY_CLASSES_ROOT";
        case HKEY_CURRENT_USER:
            return "HKEY_CURRENT_USER";
        case HKEY_LOCAL_MACHINE:
            return "HKEY_LOCAL_MACHINE";
        case HKEY_USERS:
            return "HKEY_USERS";
        case HKEY_CURRENT_CONFIG:
            return "HKEY_CURRENT_CONFIG";
        default:
            return "root key " + std::to_string(root);
    }
}

AnsiString Reason(LSTATUS status) {
    switch (status) {
        case ERROR_FILE_NOT_FOUND:
            return "not found";
        case ERROR_ACCESS_DENIED:
            return "access denied";
        case ERROR_INVALID_PARAMETER:
            return "invalid parameter";
        default:
            return "Windows error " + std::to_string(status);
    }
}

}  // namespace

TRegistry::TRegistry(const Machine& machine, DWORD access) : machine_(machine), access_(access) {}

TRegistry::~TRegistry() {
    CloseKey();
}

void TRegistry::SetRootKey(HKEY root) {
    if (root != rootKey_) {
        rootKey_ = root;
        CloseKey();
    }
}

void TRegistry::CloseKey() {
    open_ = false;
    keyAccess_ = 0;
    currentComponents_.clear();
    currentPath_.clear();
}

bool TRegistry::Holds(DWORD rights) const {
    return open_ && (keyAccess_ & rights) == rights;
}

std::optional<TRegistry::Target> TRegistry::Resolve(const AnsiString& key) const {
    const bool relative = key.empty() || key.front() != '\\';
    const auto parts = ComponentsOf(key);
    if (!parts) {
        return std::nullopt;
    }
    Target t;
    t.relativeToCurrent = relative && open_;
    if (t.relativeToCurrent) {
        t.components = currentComponents_;
    }
    t.components.insert(t.components.end(), parts->begin(), parts->end());
    if (t.components.size() > kMaxKeyDepth) {
        return std::nullopt;
    }
    t.emptySubKey = parts->empty();
    t.path = JoinKeyPath(t.components);
    return t;
}

bool TRegistry::Open(const AnsiString& key, bool canCreate, DWORD access) {
    const auto t = Resolve(key);
    if (!t) {
        return false;
    }
    const RegistryStore& store = machine_.Registry();
    try {
        LSTATUS status = store.OpenKey(rootKey_, t->path, access, false);
        // Creating below the current key takes its right to create subkeys.
        if (status == ERROR_FILE_NOT_FOUND && canCreate && !t->emptySubKey &&
            (!t->relativeToCurrent || (keyAccess_ & KEY_CREATE_SUB_KEY) != 0)) {
            status = store.OpenKey(rootKey_, t->path, access, true);
        }
        if (status != ERROR_SUCCESS) {
            return false;
        }
    } catch (const std::exception&) {
        return false;  // a store that cannot be read opens nothing
    }
    open_ = true;
    keyAccess_ = access;
    currentComponents_ = t->components;
    currentPath_ = t->path;
    return true;
}

bool TRegistry::OpenKey(const AnsiString& key, bool canCreate) {
    return Open(key, canCreate, access_);
}

bool TRegistry::OpenKeyReadOnly(const AnsiString& key) {
    if (!Open(key, false, KEY_READ)) {
        return false;
    }
    access_ = KEY_READ;
    return true;
}

bool TRegistry::KeyExists(const AnsiString& key) const {
    const auto t = Resolve(key);
    if (!t) {
        return false;
    }
    try {
        return machine_.Registry().OpenKey(rootKey_, t->path, kExistsRights, false) ==
               ERROR_SUCCESS;
    } catch (const std::exception&) {
        return false;
    }
}

bool TRegistry::ValueExists(const AnsiString& name) const {
    if (!Holds(KEY_QUERY_VALUE)) {
        return false;
    }
    RegValue value;
    try {
        return machine_.Registry().QueryValue(rootKey_, currentPath_, name, value) == ERROR_SUCCESS;
    } catch (const std::exception&) {
        return false;
    }
}

AnsiString TRegistry::ReadString(const AnsiString& name) const {
    if (!Holds(KEY_QUERY_VALUE)) {
        return {};
    }
    RegValue value;
    LSTATUS status;
    try {
        status = machine_.Registry().QueryValue(rootKey_, currentPath_, name, value);
    } catch (const std::exception&) {
        throw ERegistryException("Echec à l'obtention des données pour "_ansi + Quoted(name));
    }
    // As the class library: a value whose size cannot be had reads as empty.
    if (status != ERROR_SUCCESS || value.data.empty()) {
        return {};
    }
    if (auto text = value.Text()) {
        return *text;
    }
    throw ERegistryException("Type de données incorrect pour "_ansi + Quoted(name));
}

void TRegistry::WriteString(const AnsiString& name, const AnsiString& value) {
    const AnsiString failed = "Echec à la définition des données pour "_ansi + Quoted(name);
    if (!Holds(KEY_SET_VALUE)) {
        throw ERegistryException(failed);
    }
    LSTATUS status;
    try {
        status =
            machine_.Registry().SetValue(rootKey_, currentPath_, RegValue::String(name, value));
    } catch (const std::exception&) {
        throw ERegistryException(failed);
    }
    if (status != ERROR_SUCCESS) {
        throw ERegistryException(failed);  // refused, or the key deleted since it was opened
    }
}

bool TRegistry::DeleteKey(const AnsiString& key) {
    const auto t = Resolve(key);
    if (!t || t->emptySubKey) {
        return false;
    }
    try {
        return machine_.Registry().DeleteKey(rootKey_, t->path) == ERROR_SUCCESS;
    } catch (const std::exception&) {
        return false;
    }
}

bool TRegistry::DeleteValue(const AnsiString& name) {
    if (!Holds(KEY_SET_VALUE)) {
        return false;
    }
    try {
        return machine_.Registry().DeleteValue(rootKey_, currentPath_, name) == ERROR_SUCCESS;
    } catch (const std::exception&) {
        return false;
    }
}

std::vector<AnsiString> TRegistry::GetKeyNames() const {
    return NamesOfCurrentKey(KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS, &RegistryStore::KeyNames);
}

std::vector<AnsiString> TRegistry::GetValueNames() const {
    return NamesOfCurrentKey(KEY_QUERY_VALUE, &RegistryStore::ValueNames);
}

std::vector<AnsiString> TRegistry::NamesOfCurrentKey(
    DWORD rights, LSTATUS (RegistryStore::*list)(DWORD, const AnsiString&, std::vector<AnsiString>&)
                      const) const {
    std::vector<AnsiString> names;
    if (!Holds(rights)) {
        return names;
    }
    try {
        if ((machine_.Registry().*list)(rootKey_, currentPath_, names) != ERROR_SUCCESS) {
            names.clear();
        }
    } catch (const std::exception&) {
        names.clear();  // a store that cannot be read lists nothing, as a refused enumeration
    }
    return names;
}

std::optional<AnsiString> HivePathOf(HKEY root, const AnsiString& keyPath) {
    const auto parts = ComponentsOf(keyPath);
    if (!parts) {
        return std::nullopt;
    }
    const AnsiString path = JoinKeyPath(*parts);
    if (root == HKEY_LOCAL_MACHINE) {
        return path;
    }
    if (root == HKEY_CLASSES_ROOT) {
        return path.empty() ? AnsiString(kClasses) : AnsiString(kClasses) + "\\" + path;
    }
    return std::nullopt;
}

std::optional<RegValue> QueryValue(HKEY root, const AnsiString& keyPath, const AnsiString& name,
                                   const RegistryStore& store) {
    const auto parts = ComponentsOf(keyPath);
    if (!parts) {
        return std::nullopt;
    }
    const AnsiString path = JoinKeyPath(*parts);
    RegValue value;
    const LSTATUS status = store.QueryValue(root, path, name, value);
    if (status == ERROR_FILE_NOT_FOUND) {
        return std::nullopt;
    }
    if (status != ERROR_SUCCESS) {
        throw ERegistryException("Cannot read " + RootName(root) + "\\" + path + " " +
                                 Quoted(name) + ": " + Reason(status));
    }
    return value;
}

void SetValue(HKEY root, const AnsiString& keyPath, const RegValue& value,
              const RegistryStore& store) {
    const auto parts = ComponentsOf(keyPath);
    if (!parts) {
        throw ERegistryException("Invalid registry key name: " + keyPath);
    }
    const AnsiString path = JoinKeyPath(*parts);
    LSTATUS status = store.OpenKey(root, path, KEY_SET_VALUE, true);
    if (status == ERROR_SUCCESS) {
        status = store.SetValue(root, path, value);
    }
    if (status != ERROR_SUCCESS) {
        throw ERegistryException("Cannot write " + RootName(root) + "\\" + path + " " +
                                 Quoted(value.name) + ": " + Reason(status));
    }
}

}  // namespace platform
