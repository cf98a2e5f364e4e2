#include "platform/core/tree_registry_store.h"

#include "platform/core/registry.h"

namespace platform {
namespace {

// Rights that change the key or its values: KEY_SET_VALUE, KEY_CREATE_SUB_KEY,
// KEY_CREATE_LINK, DELETE, WRITE_DAC, WRITE_OWNER.
constexpr DWORD kWriteRights = 0x0002 | 0x0004 | 0x0020 | 0x10000 | 0x40000 | 0x80000;

// The root key itself always exists (HKEY_CLASSES_ROOT even in an empty tree).
bool IsRoot(const AnsiString& path) {
    return path.empty();
}

LSTATUS Names(const RegKey& tree, DWORD root, const AnsiString& path,
              std::vector<AnsiString>& names, bool keys) {
    names.clear();
    const auto hivePath = HivePathOf(root, path);
    const RegKey* key = hivePath ? tree.FindPath(*hivePath) : nullptr;
    if (key == nullptr) {
        return hivePath && IsRoot(path) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    }
    if (keys) {
        for (const auto& sub : key->SubKeys()) {
            names.push_back(sub->Name());
        }
    } else {
        for (const RegValue& v : key->Values()) {
            names.push_back(v.name);
        }
    }
    return ERROR_SUCCESS;
}

}  // namespace

LSTATUS TreeRegistryStore::OpenKey(DWORD root, const AnsiString& path, DWORD access,
                                   bool create) const {
    const auto hivePath = HivePathOf(root, path);
    if (!hivePath) {
        return ERROR_FILE_NOT_FOUND;
    }
    if ((access & kWriteRights) != 0 && !Writable()) {
        return ERROR_ACCESS_DENIED;
    }
    // Reads only: an open of an existing key never takes the store's lock.
    if (IsRoot(path) || Load().FindPath(*hivePath) != nullptr) {
        return ERROR_SUCCESS;
    }
    if (!create) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (!Writable()) {
        return ERROR_ACCESS_DENIED;
    }
    Update([&](RegKey& tree) { return tree.CreatePath(*hivePath) != nullptr; });
    return ERROR_SUCCESS;
}

LSTATUS TreeRegistryStore::QueryValue(DWORD root, const AnsiString& path, const AnsiString& name,
                                      RegValue& value) const {
    const auto hivePath = HivePathOf(root, path);
    if (!hivePath) {
        return ERROR_FILE_NOT_FOUND;
    }
    const RegKey tree = Load();
    const RegKey* key = tree.FindPath(*hivePath);
    const RegValue* found = key == nullptr ? nullptr : key->FindValue(name);
    if (found == nullptr) {
        return ERROR_FILE_NOT_FOUND;
    }
    value = *found;
    return ERROR_SUCCESS;
}

LSTATUS TreeRegistryStore::Change(
    DWORD root, const AnsiString& path,
    const std::function<LSTATUS(RegKey& tree, const AnsiString& hivePath)>& change) const {
    const auto hivePath = HivePathOf(root, path);
    if (!hivePath) {
        return ERROR_FILE_NOT_FOUND;
    }
    if (!Writable()) {
        return ERROR_ACCESS_DENIED;
    }
    LSTATUS status = ERROR_SUCCESS;
    Update([&](RegKey& tree) {
        status = change(tree, *hivePath);
        return status == ERROR_SUCCESS;
    });
    return status;
}

LSTATUS TreeRegistryStore::SetValue(DWORD root, const AnsiString& path,
                                    const RegValue& value) const {
    // The REGEDIT4 text cannot hold every name Windows can.
    if (!IsStorableValueName(value.name)) {
        return ERROR_INVALID_PARAMETER;
    }
    return Change(root, path, [&](RegKey& tree, const AnsiString& hivePath) {
        RegKey* key = tree.FindPath(hivePath);
        if (key == nullptr && IsRoot(path)) {
            key = tree.CreatePath(hivePath);  // HKEY_CLASSES_ROOT of an empty tree
        }
        if (key == nullptr) {
            return ERROR_FILE_NOT_FOUND;
        }
        key->SetValue(value.name, value.type, value.data);
        return ERROR_SUCCESS;
    });
}

LSTATUS TreeRegistryStore::DeleteKey(DWORD root, const AnsiString& path) const {
    if (IsRoot(path)) {
        return ERROR_ACCESS_DENIED;
    }
    return Change(root, path, [](RegKey& tree, const AnsiString& hivePath) {
        return tree.DeletePath(hivePath) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS TreeRegistryStore::DeleteValue(DWORD root, const AnsiString& path,
                                       const AnsiString& name) const {
    return Change(root, path, [&](RegKey& tree, const AnsiString& hivePath) {
        RegKey* key = tree.FindPath(hivePath);
        return key != nullptr && key->DeleteValue(name) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LSTATUS TreeRegistryStore::KeyNames(DWORD root, const AnsiString& path,
                                    std::vector<AnsiString>& names) const {
    return Names(Load(), root, path, names, true);
}

LSTATUS TreeRegistryStore::ValueNames(DWORD root, const AnsiString& path,
                                      std::vector<AnsiString>& names) const {
    return Names(Load(), root, path, names, false);
}

}  // namespace platform
