// The registry of the native Windows build: Advapi32's own, through its ANSI
// calls (names and texts in Windows-1252), in the program's own view (a
// 32-bit program sees the 32-bit view, as it always has). Every predefined
// root key is there.
#pragma once

#include "platform/core/machine.h"

namespace platform::windows {

class WindowsRegistry final : public RegistryStore {
  public:
    LSTATUS OpenKey(DWORD root, const AnsiString& path, DWORD access, bool create) const override;
    // Throws EOSError when the value's size was had but not its data.
    LSTATUS QueryValue(DWORD root, const AnsiString& path, const AnsiString& name,
                       RegValue& value) const override;
    LSTATUS SetValue(DWORD root, const AnsiString& path, const RegValue& value) const override;
    LSTATUS DeleteKey(DWORD root, const AnsiString& path) const override;
    LSTATUS DeleteValue(DWORD root, const AnsiString& path, const AnsiString& name) const override;
    LSTATUS KeyNames(DWORD root, const AnsiString& path,
                     std::vector<AnsiString>& names) const override;
    LSTATUS ValueNames(DWORD root, const AnsiString& path,
                       std::vector<AnsiString>& names) const override;
};

}  // namespace platform::windows
