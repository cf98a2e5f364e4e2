// The machine of the Linux build: a workstation folder (platform/workstation.h)
// with its hive file, its drive-letter folders, the POSIX atomic replacement
// of files and the components loaded from shared objects.
#pragma once

#include "platform/core/machine.h"
#include "platform/linux/hive.h"
#include "platform/linux/workstation.h"

namespace platform::linux {

class WorkstationMachine final : public Machine {
  public:
    explicit WorkstationMachine(Workstation ws) : ws_(std::move(ws)), hive_(ws_) {}

    const Workstation& Station() const { return ws_; }

    const RegistryStore& Registry() const override { return hive_; }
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

  private:
    Workstation ws_;
    Hive hive_;
};

}  // namespace platform::linux
