// A machine held in memory, for tests of the logic that need no real
// computer: its registry, its files and folders under Windows paths, its
// name, the running executable and the automation objects a test offers. It
// is portable, so the same tests run on every back end's build; it records
// each file written, as a person looking at the disk afterwards would see it.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/core/automation.h"
#include "platform/core/machine.h"
#include "platform/core/tree_registry_store.h"
#include "platform/core/windows_paths.h"

namespace platform::testing {

class RecordingMachine final : public Machine {
  public:
    // Drive C: exists, with its root as the current folder.
    RecordingMachine();

    // ---- what the test puts in place ----
    // The registry as a REGEDIT4 text merged in, as regedit imports it.
    void ImportRegistry(std::string_view regText);
    // A user without administrator rights: every registry change is refused.
    void SetRegistryWritable(bool writable) { registryWritable_ = writable; }
    // Every registry read fails with this error, as a damaged hive does.
    void SetRegistryUnreadable(AnsiString error) { registryError_ = std::move(error); }
    // Where relative paths start (a full path to a folder); C:\ at first.
    void SetCurrentFolder(const AnsiString& path);
    // The folder and its missing parents.
    void AddFolder(const AnsiString& path);
    // The file (its folder made as needed), bytes as given.
    void AddFile(const AnsiString& path, std::string bytes);
    // Reads and writes of the file fail as an unreadable or locked file does.
    void RefuseFile(const AnsiString& path);
    void SetReadOnlyFolder(const AnsiString& path);
    void SetComputerName(AnsiString name) { computerName_ = std::move(name); }
    void SetExecutable(AnsiString path) { executable_ = std::move(path); }
    using ObjectFactory = std::function<OleVariant()>;
    void RegisterObject(const AnsiString& progId, ObjectFactory create);

    // ---- what the test reads back ----
    std::optional<std::string> File(const AnsiString& path) const;
    std::string RegistryText() const;
    // Windows paths of the files written, in order.
    const std::vector<AnsiString>& Writes() const { return writes_; }

    // ---- Machine ----
    const RegistryStore& Registry() const override { return store_; }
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
    AnsiString ExecutableFileName() const override { return executable_; }
    OleVariant CreateOleObject(const AnsiString& progId) const override;

  private:
    class Store final : public TreeRegistryStore {
      public:
        explicit Store(RecordingMachine& machine) : machine_(machine) {}
        RegKey Load() const override;
        void Update(const std::function<bool(RegKey&)>& change) const override;
        bool Writable() const override { return machine_.registryWritable_; }

      private:
        RecordingMachine& machine_;
    };

    // The full path, from the current folder when it is relative.
    std::optional<WindowsFullPath> Reduce(const AnsiString& path) const;
    // The upper-case full path, without a trailing backslash: Windows names
    // match without regard to case.
    std::optional<AnsiString> Key(const AnsiString& path) const;
    bool ParentExists(const AnsiString& key) const;

    Store store_{*this};
    mutable std::mutex mutex_;
    std::string registry_;  // canonical REGEDIT4 text
    bool registryWritable_ = true;
    AnsiString registryError_;
    WindowsFullPath current_;
    // The machine's files change under const calls, as a real disk does.
    mutable std::set<AnsiString> folders_;
    mutable std::map<AnsiString, std::string> files_;
    std::set<AnsiString> refused_;
    std::set<AnsiString> readOnlyFolders_;
    mutable std::vector<AnsiString> writes_;
    AnsiString computerName_ = "POSTE-TEST";
    AnsiString executable_ = "C:\\Setup\\Setup.exe";
    std::map<AnsiString, ObjectFactory> objects_;
};

}  // namespace platform::testing
