// The machine of the native Windows build: the computer itself, through
// Windows' own services (Advapi32's registry, Win32 files under ANSI names,
// COM).
#pragma once

#include <string>

#include "platform/core/machine.h"
#include "platform/windows/registry.h"

namespace platform::windows {

class WindowsMachine final : public Machine {
  public:
    WindowsMachine();
    ~WindowsMachine() override;

    const RegistryStore& Registry() const override { return registry_; }
    AnsiString ExpandFileName(const AnsiString& path) const override;
    bool FileExists(const AnsiString& path) const override;
    bool DirectoryExists(const AnsiString& path) const override;
    // A folder with the read-only attribute (attrib +r) may not be written
    // to; its access rights are not judged.
    bool DirectoryWritable(const AnsiString& path) const override;
    bool ForceDirectories(const AnsiString& path) const override;
    std::optional<std::string> ReadFile(const AnsiString& path) const override;
    // The folder's updates are serialised by a named mutex of the session
    // (the folder's full path), so no lock file is left in the user's folder;
    // a file with the read-only attribute is refused.
    void UpdateFile(
        const AnsiString& path,
        const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change)
        const override;
    BOOL GetComputerNameA(char* buffer, DWORD* size) const override;
    AnsiString ExecutableFileName() const override;
    OleVariant CreateOleObject(const AnsiString& progId) const override;

  private:
    WindowsRegistry registry_;
};

}  // namespace platform::windows
