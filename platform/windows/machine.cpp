#include "platform/windows/machine.h"

#include <cstdint>
#include <filesystem>
#include <string>

#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"
#include "platform/windows/com.h"

// After the platform's headers: Windows defines TRUE and the error codes as
// macros.
#include "platform/windows/win32.h"

namespace platform::windows {
namespace {

[[noreturn]] void Fail(const char* verb, const AnsiString& path, const std::string& why) {
    throw EOSError(std::string(verb) + " '" + path + "': " + why);
}

bool IsMissing(::DWORD error) {
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

// The text in the ANSI code page, as the ANSI calls read it.
std::wstring Wide(const AnsiString& text) {
    if (text.empty()) {
        return {};
    }
    const int n =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
    return wide;
}

AnsiString FullPath(const AnsiString& path) {
    if (path.empty()) {
        return {};
    }
    std::string buffer(MAX_PATH, '\0');
    for (;;) {
        const ::DWORD n = GetFullPathNameA(path.c_str(), static_cast<::DWORD>(buffer.size()),
                                           buffer.data(), nullptr);
        if (n == 0) {
            return {};
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(n);  // the length needed, NUL included
    }
}

bool IsFolder(const AnsiString& path) {
    const ::DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// The folder of a full path: "C:\A" of "C:\A\f.ini", "C:\" of "C:\f.ini".
AnsiString FolderOf(const AnsiString& full) {
    const auto cut = full.rfind('\\');
    if (cut == AnsiString::npos) {
        return {};
    }
    AnsiString folder = full.substr(0, cut);
    if (folder.size() == 2 && folder[1] == ':') {
        folder += '\\';
    }
    return folder;
}

bool Force(const AnsiString& full) {
    if (IsFolder(full)) {
        return true;
    }
    const AnsiString parent = FolderOf(full);
    if (parent.empty() || parent == full || !Force(parent)) {
        return false;
    }
    return CreateDirectoryA(full.c_str(), nullptr) || IsFolder(full);
}

// The file's bytes, or Windows' error code. Others may go on reading and
// writing it meanwhile, as the private-profile functions let them.
::DWORD ReadBytes(const AnsiString& path, std::string& bytes) {
    bytes.clear();
    Handle file(CreateFileA(path.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.Valid()) {
        return GetLastError();
    }
    char buffer[65536];
    for (;;) {
        ::DWORD n = 0;
        if (!::ReadFile(file.Get(), buffer, sizeof buffer, &n, nullptr)) {
            return GetLastError();
        }
        if (n == 0) {
            return ERROR_SUCCESS;
        }
        bytes.append(buffer, n);
    }
}

// The file's bytes, nullopt when it does not exist; fails with `verb`.
std::optional<std::string> ReadExisting(const AnsiString& path, const AnsiString& named,
                                        const char* verb) {
    const ::DWORD attributes = GetFileAttributesA(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const ::DWORD error = GetLastError();
        if (IsMissing(error)) {
            return std::nullopt;
        }
        Fail(verb, named, SystemMessage(error));
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        Fail(verb, named, "it is a folder");
    }
    std::string bytes;
    if (const ::DWORD error = ReadBytes(path, bytes); error != ERROR_SUCCESS) {
        if (IsMissing(error)) {
            return std::nullopt;  // removed since
        }
        Fail(verb, named, SystemMessage(error));
    }
    return bytes;
}

// Serialises the read-modify-write cycles of one folder's files across the
// processes of the session. A mutex whose holder died is taken over: the
// file it was writing is whole, old or new.
class FolderLock {
  public:
    explicit FolderLock(const AnsiString& folder) {
        std::wstring name = Wide(folder);
        wchar_t longName[32768];
        const ::DWORD n = GetLongPathNameW(name.c_str(), longName, 32768);
        if (n > 0 && n < 32768) {
            name.assign(longName, n);
        }
        CharUpperBuffW(name.data(), static_cast<::DWORD>(name.size()));
        // A mutex name is short and holds no backslash: the path's FNV-1a hash.
        std::uint64_t hash = 14695981039346656037ull;
        for (wchar_t c : name) {
            hash = (hash ^ static_cast<std::uint16_t>(c)) * 1099511628211ull;
        }
        std::wstring mutexName = L"Local\\Quillorant.Folder.";
        for (int shift = 60; shift >= 0; shift -= 4) {
            mutexName += L"0123456789abcdef"[(hash >> shift) & 0xF];
        }
        mutex_ = CreateMutexW(nullptr, FALSE, mutexName.c_str());
        if (mutex_ == nullptr) {
            throw EOSError("Cannot lock the folder '" + folder +
                           "': " + SystemMessage(GetLastError()));
        }
        const ::DWORD waited = WaitForSingleObject(mutex_, INFINITE);
        if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
            const ::DWORD error = GetLastError();
            CloseHandle(mutex_);
            throw EOSError("Cannot lock the folder '" + folder + "': " + SystemMessage(error));
        }
    }
    ~FolderLock() {
        ReleaseMutex(mutex_);
        CloseHandle(mutex_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    HANDLE mutex_;
};

}  // namespace

WindowsMachine::WindowsMachine() = default;
WindowsMachine::~WindowsMachine() = default;

AnsiString WindowsMachine::ExpandFileName(const AnsiString& path) const {
    return FullPath(path);
}

bool WindowsMachine::FileExists(const AnsiString& path) const {
    const ::DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool WindowsMachine::DirectoryExists(const AnsiString& path) const {
    return !path.empty() && IsFolder(path);
}

bool WindowsMachine::DirectoryWritable(const AnsiString& path) const {
    const ::DWORD attributes =
        path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
           (attributes & FILE_ATTRIBUTE_READONLY) == 0;
}

bool WindowsMachine::ForceDirectories(const AnsiString& path) const {
    AnsiString full = FullPath(path);
    while (full.size() > 3 && full.back() == '\\') {
        full.pop_back();
    }
    return !full.empty() && Force(full);
}

std::optional<std::string> WindowsMachine::ReadFile(const AnsiString& path) const {
    if (path.empty()) {
        return std::nullopt;
    }
    return ReadExisting(path, path, "Cannot read");
}

void WindowsMachine::UpdateFile(
    const AnsiString& path,
    const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change)
    const {
    const AnsiString full = FullPath(path);
    const AnsiString folder = FolderOf(full);
    if (full.empty() || folder.empty() || full.back() == '\\') {
        Fail("Cannot write", path, "the path names no file");
    }
    if (!IsFolder(folder)) {
        Fail("Cannot write", path, "the folder does not exist");
    }
    FolderLock lock(folder);
    const ::DWORD attributes = GetFileAttributesA(full.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0 &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        Fail("Cannot write", path, "the file is read-only");
    }
    const std::optional<std::string> bytes = change(ReadExisting(full, path, "Cannot write"));
    if (!bytes) {
        return;
    }
    try {
        WriteFileAtomically(std::filesystem::path(Wide(full)), *bytes);
    } catch (const EWriteRefused& e) {
        Fail("Cannot write", path, e.Reason());
    } catch (const EOSError& e) {
        Fail("Cannot write", path, e.Message());
    }
}

BOOL WindowsMachine::GetComputerNameA(char* buffer, DWORD* size) const {
    if (size == nullptr) {
        return FALSE;
    }
    ::DWORD n = *size;
    const bool done = ::GetComputerNameA(buffer, &n) != 0;
    *size = static_cast<DWORD>(n);
    return done ? TRUE : FALSE;
}

AnsiString WindowsMachine::ExecutableFileName() const {
    std::string buffer(MAX_PATH, '\0');
    for (;;) {
        const ::DWORD n =
            GetModuleFileNameA(nullptr, buffer.data(), static_cast<::DWORD>(buffer.size()));
        if (n == 0) {
            throw EOSError("Cannot name the running executable: " + SystemMessage(GetLastError()));
        }
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);  // cut short
    }
}

OleVariant WindowsMachine::CreateOleObject(const AnsiString& progId) const {
    return windows::CreateOleObject(progId);
}

}  // namespace platform::windows
