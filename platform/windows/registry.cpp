#include "platform/windows/registry.h"

#include <algorithm>

#include "platform/core/exception.h"

// After the platform's headers: Windows defines the root keys, the error
// codes and TRUE as macros.
#include "platform/windows/win32.h"

namespace platform::windows {
namespace {

// A key held open for one call.
class Key {
  public:
    Key() = default;
    ~Key() {
        if (h_ != nullptr) {
            RegCloseKey(h_);
        }
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    ::HKEY* Out() { return &h_; }
    ::HKEY Get() const { return h_; }

  private:
    ::HKEY h_ = nullptr;
};

// The predefined keys are handle values in a fixed range; anything else
// would be taken by Advapi32 for a handle of this process.
bool IsPredefined(DWORD root) {
    return root >= 0x80000000u && root <= 0x80000006u;
}

::HKEY RootHandle(DWORD root) {
    return reinterpret_cast<::HKEY>(static_cast<ULONG_PTR>(root));
}

LSTATUS Open(DWORD root, const AnsiString& path, DWORD access, Key& key) {
    if (!IsPredefined(root)) {
        return ERROR_INVALID_HANDLE;
    }
    return RegOpenKeyExA(RootHandle(root), path.c_str(), 0, access, key.Out());
}

// Every name an enumeration call gives from index 0 on, in Windows' order.
// `call(index, buffer, length)` is RegEnumKeyExA's or RegEnumValueA's; the
// buffer grows when a name did not fit.
template <typename Call>
LSTATUS EnumerateNames(std::size_t longest, std::vector<AnsiString>& names, Call call) {
    std::string buffer(longest + 1, '\0');
    for (::DWORD index = 0;; ++index) {
        ::DWORD length = static_cast<::DWORD>(buffer.size());
        const LSTATUS status = call(index, buffer.data(), &length);
        if (status == ERROR_NO_MORE_ITEMS) {
            return ERROR_SUCCESS;
        }
        if (status == ERROR_MORE_DATA) {
            buffer.resize(buffer.size() * 2);
            --index;
            continue;
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
        names.emplace_back(buffer.data(), length);
    }
}

// Every subkey name of an open key; a key name has at most 255 characters.
LSTATUS EnumerateKeys(::HKEY key, std::vector<AnsiString>& names) {
    return EnumerateNames(255, names, [key](::DWORD index, char* name, ::DWORD* length) {
        return RegEnumKeyExA(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
}

// Every value name of an open key; a value name has at most 16383 characters.
LSTATUS EnumerateValues(::HKEY key, std::vector<AnsiString>& names) {
    return EnumerateNames(16383, names, [key](::DWORD index, char* name, ::DWORD* length) {
        return RegEnumValueA(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
    });
}

// Deletes the key's subkeys, deepest first, then the key, as the class
// library's DeleteKey does; RegDeleteTreeA would tie the program to Vista.
LSTATUS DeleteTree(DWORD root, const AnsiString& path, int depth) {
    std::vector<AnsiString> children;
    {
        Key key;
        LSTATUS status = Open(root, path, KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, key);
        if (status == ERROR_SUCCESS) {
            status = EnumerateKeys(key.Get(), children);
        }
        if (status != ERROR_SUCCESS) {
            return status;
        }
    }
    if (depth > 512) {
        return ERROR_BADKEY;  // deeper than Windows keeps keys
    }
    for (const AnsiString& child : children) {
        const LSTATUS status = DeleteTree(root, path + "\\" + child, depth + 1);
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
            return status;
        }
    }
    return RegDeleteKeyA(RootHandle(root), path.c_str());
}

}  // namespace

LSTATUS WindowsRegistry::OpenKey(DWORD root, const AnsiString& path, DWORD access,
                                 bool create) const {
    Key key;
    if (!create) {
        return Open(root, path, access, key);
    }
    if (!IsPredefined(root)) {
        return ERROR_INVALID_HANDLE;
    }
    return RegCreateKeyExA(RootHandle(root), path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                           access, nullptr, key.Out(), nullptr);
}

LSTATUS WindowsRegistry::QueryValue(DWORD root, const AnsiString& path, const AnsiString& name,
                                    RegValue& value) const {
    Key key;
    LSTATUS status = Open(root, path, KEY_QUERY_VALUE, key);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    // Windows' own DWORD where Advapi32 takes a pointer: the platform's is
    // another 32-bit type.
    ::DWORD type = REG_NONE;
    ::DWORD size = 0;
    status = RegQueryValueExA(key.Get(), name.c_str(), nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    std::string data(size, '\0');
    for (;;) {
        size = static_cast<DWORD>(data.size());
        status = RegQueryValueExA(key.Get(), name.c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(data.data()), &size);
        if (status != ERROR_MORE_DATA) {
            break;
        }
        data.resize(std::max<std::size_t>(size, data.size() * 2));  // it grew meanwhile
    }
    if (status != ERROR_SUCCESS) {
        throw EOSError("Cannot read the registry value '" + name + "': " + SystemMessage(status));
    }
    data.resize(size);
    value.name = name;
    value.type = type;
    value.data = std::move(data);
    return ERROR_SUCCESS;
}

LSTATUS WindowsRegistry::SetValue(DWORD root, const AnsiString& path, const RegValue& value) const {
    Key key;
    const LSTATUS status = Open(root, path, KEY_SET_VALUE, key);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    return RegSetValueExA(key.Get(), value.name.c_str(), 0, value.type,
                          reinterpret_cast<const BYTE*>(value.data.data()),
                          static_cast<DWORD>(value.data.size()));
}

LSTATUS WindowsRegistry::DeleteKey(DWORD root, const AnsiString& path) const {
    // An empty path would name the root key, whose subkeys must never go.
    if (path.empty()) {
        return ERROR_ACCESS_DENIED;
    }
    return DeleteTree(root, path, 0);
}

LSTATUS WindowsRegistry::DeleteValue(DWORD root, const AnsiString& path,
                                     const AnsiString& name) const {
    Key key;
    const LSTATUS status = Open(root, path, KEY_SET_VALUE, key);
    if (status != ERROR_SUCCESS) {
        return status;
    }
    return RegDeleteValueA(key.Get(), name.c_str());
}

LSTATUS WindowsRegistry::KeyNames(DWORD root, const AnsiString& path,
                                  std::vector<AnsiString>& names) const {
    names.clear();
    Key key;
    LSTATUS status = Open(root, path, KEY_ENUMERATE_SUB_KEYS, key);
    if (status == ERROR_SUCCESS) {
        status = EnumerateKeys(key.Get(), names);
    }
    if (status != ERROR_SUCCESS) {
        names.clear();
    }
    return status;
}

LSTATUS WindowsRegistry::ValueNames(DWORD root, const AnsiString& path,
                                    std::vector<AnsiString>& names) const {
    names.clear();
    Key key;
    LSTATUS status = Open(root, path, KEY_QUERY_VALUE, key);
    if (status == ERROR_SUCCESS) {
        status = EnumerateValues(key.Get(), names);
    }
    if (status != ERROR_SUCCESS) {
        names.clear();
    }
    return status;
}

}  // namespace platform::windows
