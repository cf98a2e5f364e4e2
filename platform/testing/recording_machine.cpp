#include "platform/testing/recording_machine.h"

#include <cstring>

#include "platform/core/exception.h"
#include "platform/core/regfile.h"
#include "platform/core/windows_paths.h"

namespace platform::testing {
namespace {

// The folders of a key, the drive's root first: "C:", "C:\A", "C:\A\B".
std::vector<AnsiString> Ancestors(const AnsiString& key) {
    std::vector<AnsiString> out;
    for (std::size_t at = key.find('\\'); at != AnsiString::npos; at = key.find('\\', at + 1)) {
        out.push_back(key.substr(0, at));
    }
    return out;
}

}  // namespace

RecordingMachine::RecordingMachine() {
    current_.drive = 'C';
    folders_.insert("C:");
    registry_ = WriteRegText(RegKey());
}

std::optional<WindowsFullPath> RecordingMachine::Reduce(const AnsiString& path) const {
    return ReduceWindowsPath(path, [this] { return std::optional<WindowsFullPath>(current_); });
}

std::optional<AnsiString> RecordingMachine::Key(const AnsiString& path) const {
    const auto full = Reduce(path);
    if (!full) {
        return std::nullopt;
    }
    WindowsFullPath bare = *full;
    bare.trailingSeparator = false;
    AnsiString key = AnsiUpperCase(bare.Text());
    if (key.size() == 3) {
        key.pop_back();  // "C:\" is the drive "C:"
    }
    return key;
}

bool RecordingMachine::ParentExists(const AnsiString& key) const {
    const auto cut = key.rfind('\\');
    return cut != AnsiString::npos && folders_.count(key.substr(0, cut)) != 0;
}

void RecordingMachine::ImportRegistry(std::string_view regText) {
    std::lock_guard lock(mutex_);
    RegKey tree = ParseRegTree(registry_);
    ApplyRegChanges(tree, ParseRegText(regText));
    registry_ = WriteRegText(tree);
}

void RecordingMachine::AddFolder(const AnsiString& path) {
    if (!ForceDirectories(path)) {
        throw Exception("Not a folder path: " + path);
    }
}

void RecordingMachine::AddFile(const AnsiString& path, std::string bytes) {
    const auto key = Key(path);
    if (!key || key->find('\\') == AnsiString::npos) {
        throw Exception("Not a file path: " + path);
    }
    AddFolder(key->substr(0, key->rfind('\\')));
    std::lock_guard lock(mutex_);
    files_[*key] = std::move(bytes);
}

void RecordingMachine::SetCurrentFolder(const AnsiString& path) {
    const auto full = Reduce(path);
    if (!full || full->drive == 0) {
        throw Exception("Not a Windows path: " + path);
    }
    std::lock_guard lock(mutex_);
    current_ = *full;
    current_.trailingSeparator = false;
}

void RecordingMachine::RefuseFile(const AnsiString& path) {
    std::lock_guard lock(mutex_);
    refused_.insert(Key(path).value_or(path));
}

void RecordingMachine::SetReadOnlyFolder(const AnsiString& path) {
    std::lock_guard lock(mutex_);
    readOnlyFolders_.insert(Key(path).value_or(path));
}

void RecordingMachine::RegisterObject(const AnsiString& progId, ObjectFactory create) {
    std::lock_guard lock(mutex_);
    objects_[AnsiUpperCase(progId)] = std::move(create);
}

std::optional<std::string> RecordingMachine::File(const AnsiString& path) const {
    std::lock_guard lock(mutex_);
    const auto key = Key(path);
    if (!key || files_.count(*key) == 0) {
        return std::nullopt;
    }
    return files_.at(*key);
}

std::string RecordingMachine::RegistryText() const {
    std::lock_guard lock(mutex_);
    return registry_;
}

AnsiString RecordingMachine::ExpandFileName(const AnsiString& path) const {
    const auto full = Reduce(path);
    return full ? full->Text() : AnsiString();
}

bool RecordingMachine::FileExists(const AnsiString& path) const {
    std::lock_guard lock(mutex_);
    const auto key = Key(path);
    return key && files_.count(*key) != 0;
}

bool RecordingMachine::DirectoryExists(const AnsiString& path) const {
    std::lock_guard lock(mutex_);
    const auto key = Key(path);
    return key && folders_.count(*key) != 0;
}

bool RecordingMachine::DirectoryWritable(const AnsiString& path) const {
    std::lock_guard lock(mutex_);
    const auto key = Key(path);
    return key && folders_.count(*key) != 0 && readOnlyFolders_.count(*key) == 0;
}

bool RecordingMachine::ForceDirectories(const AnsiString& path) const {
    std::lock_guard lock(mutex_);
    const auto key = Key(path);
    if (!key || files_.count(*key) != 0) {
        return false;
    }
    for (const AnsiString& up : Ancestors(*key)) {
        if (files_.count(up) != 0) {
            return false;
        }
        folders_.insert(up);
    }
    folders_.insert(*key);
    return true;
}

std::optional<std::string> RecordingMachine::ReadFile(const AnsiString& path) const {
    std::lock_guard lock(mutex_);
    const auto key = Key(path);
    if (key && refused_.count(*key) != 0) {
        throw EOSError("Cannot read '" + path + "': access denied");
    }
    if (!key || files_.count(*key) == 0) {
        return std::nullopt;
    }
    return files_.at(*key);
}

void RecordingMachine::UpdateFile(
    const AnsiString& path,
    const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change)
    const {
    // One lock for the whole cycle, as the folder's lock serialises writers.
    std::lock_guard lock(mutex_);
    const auto key = Key(path);
    if (!key || !ParentExists(*key) || folders_.count(*key) != 0) {
        throw EOSError("Cannot write '" + path + "': the path is not found");
    }
    if (refused_.count(*key) != 0 || readOnlyFolders_.count(key->substr(0, key->rfind('\\')))) {
        throw EOSError("Cannot write '" + path + "': access denied");
    }
    const auto it = files_.find(*key);
    const std::optional<std::string> before =
        it == files_.end() ? std::nullopt : std::optional<std::string>(it->second);
    std::optional<std::string> after = change(before);
    if (!after) {
        return;
    }
    files_[*key] = std::move(*after);
    writes_.push_back(*key);
}

BOOL RecordingMachine::GetComputerNameA(char* buffer, DWORD* size) const {
    if (computerName_.empty() || size == nullptr) {
        return FALSE;
    }
    const DWORD needed = static_cast<DWORD>(computerName_.size() + 1);
    if (buffer == nullptr || *size < needed) {
        *size = needed;
        return FALSE;
    }
    std::memcpy(buffer, computerName_.c_str(), needed);
    *size = needed - 1;
    return TRUE;
}

OleVariant RecordingMachine::CreateOleObject(const AnsiString& progId) const {
    ObjectFactory create;
    {
        std::lock_guard lock(mutex_);
        const auto it = objects_.find(AnsiUpperCase(progId));
        if (it != objects_.end()) {
            create = it->second;
        }
    }
    if (!create) {
        RaiseOleSysError(CO_E_CLASSSTRING, "'" + progId + "'");
    }
    return create();
}

RegKey RecordingMachine::Store::Load() const {
    std::lock_guard lock(machine_.mutex_);
    if (!machine_.registryError_.empty()) {
        throw EOSError(machine_.registryError_);
    }
    return ParseRegTree(machine_.registry_);
}

void RecordingMachine::Store::Update(const std::function<bool(RegKey&)>& change) const {
    std::lock_guard lock(machine_.mutex_);
    if (!machine_.registryError_.empty()) {
        throw EOSError(machine_.registryError_);
    }
    if (!machine_.registryWritable_) {
        throw EOSError("Cannot write the registry: access denied");
    }
    RegKey tree = ParseRegTree(machine_.registry_);
    if (change(tree)) {
        machine_.registry_ = WriteRegText(tree);
    }
}

}  // namespace platform::testing
