// The machine of the native Windows build: the computer itself, through
// Windows' own services (Advapi32's registry, Win32 files, COM).
#pragma once

#include "platform/core/machine.h"

namespace platform::windows {

class WindowsMachine final : public Machine {
  public:
    WindowsMachine();
    ~WindowsMachine() override;

    const RegistryStore& Registry() const override;
    AnsiString ExpandFileName(const AnsiString& path) const override;
    bool FileExists(const AnsiString& path) const override;
    bool DirectoryExists(const AnsiString& path) const override;
    bool DirectoryWritable(const AnsiString& path) const override;
    bool ForceDirectories(const AnsiString& path) const override;
    std::optional<std::string> ReadFile(const AnsiString& path) const override;
    void UpdateFile(
        const AnsiString& path,
        const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change)
        const override;
    BOOL GetComputerNameA(char* buffer, DWORD* size) const override;
    AnsiString ExecutableFileName() const override;
    OleVariant CreateOleObject(const AnsiString& progId) const override;
};

}  // namespace platform::windows
