// A registry kept whole as one tree of HKEY_LOCAL_MACHINE (HKEY_CLASSES_ROOT
// being its SOFTWARE\Classes key; keys under the other roots do not exist):
// the key-level calls of RegistryStore over a store that can only be read
// whole and changed in one read-modify-write. The Linux hive file and the
// recording machine's registry are such stores.
#pragma once

#include <functional>

#include "platform/core/machine.h"
#include "platform/core/regfile.h"

namespace platform {

class TreeRegistryStore : public RegistryStore {
  public:
    // The stored tree. Throws RegFormatError or EOSError, naming the store,
    // when it cannot be read. Never writes.
    virtual RegKey Load() const = 0;
    // One read-modify-write under the store's lock: when `change` returns
    // true and the tree differs, it is stored before returning. Anything
    // thrown leaves the store as it was and propagates.
    virtual void Update(const std::function<bool(RegKey&)>& change) const = 0;
    // False when this user may not change the store: every open asking for
    // a right that changes something is then refused with
    // ERROR_ACCESS_DENIED, as Windows refuses it to a user without
    // administrator rights.
    virtual bool Writable() const = 0;

    LSTATUS OpenKey(DWORD root, const AnsiString& path, DWORD access, bool create) const override;
    LSTATUS QueryValue(DWORD root, const AnsiString& path, const AnsiString& name,
                       RegValue& value) const override;
    LSTATUS SetValue(DWORD root, const AnsiString& path, const RegValue& value) const override;
    LSTATUS DeleteKey(DWORD root, const AnsiString& path) const override;
    LSTATUS DeleteValue(DWORD root, const AnsiString& path, const AnsiString& name) const override;
    LSTATUS KeyNames(DWORD root, const AnsiString& path,
                     std::vector<AnsiString>& names) const override;
    LSTATUS ValueNames(DWORD root, const AnsiString& path,
                       std::vector<AnsiString>& names) const override;

  private:
    // Runs `change` on the key when it exists: ERROR_SUCCESS when it changed
    // something, else its refusal.
    LSTATUS Change(
        DWORD root, const AnsiString& path,
        const std::function<LSTATUS(RegKey& tree, const AnsiString& hivePath)>& change) const;
};

}  // namespace platform
