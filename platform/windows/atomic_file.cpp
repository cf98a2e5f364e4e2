// Safe replacement of stored files on Win32: the same promise as the POSIX
// writer (old or new content, never a mix), with Windows' own calls.
#include <atomic>
#include <cerrno>
#include <string>

#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"
#include "platform/windows/win32.h"

namespace platform {
namespace {

using windows::Handle;
using windows::SystemMessage;

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& file, DWORD code) {
    throw EOSError(what + " '" + file.string() + "': " + SystemMessage(code));
}

// The callers word their own errors from errno values, as on POSIX.
int ErrnoOf(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        default:
            return EIO;
    }
}

// A name of the target's folder that no other writer picks at the same
// time; CREATE_NEW makes sure of it.
std::filesystem::path TemporaryName(const std::filesystem::path& target, unsigned attempt) {
    static std::atomic<unsigned> counter{0};
    return TemporaryFileName(target, GetCurrentProcessId(), counter.fetch_add(1), attempt);
}

bool ProcessGone(unsigned long pid) {
    if (pid == GetCurrentProcessId()) {
        return false;
    }
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        return GetLastError() == ERROR_INVALID_PARAMETER;
    }
    const bool exited = WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    CloseHandle(process);
    return exited;
}

}  // namespace

void WriteFileAtomically(const std::filesystem::path& requested, std::string_view bytes) {
    const std::filesystem::path target =
        requested.has_parent_path() ? requested : std::filesystem::path(".") / requested;
    const std::filesystem::path folder = target.parent_path();

    const DWORD folderAttributes = GetFileAttributesW(folder.c_str());
    if (folderAttributes == INVALID_FILE_ATTRIBUTES) {
        Fail("Cannot write", target, GetLastError());
    }
    if ((folderAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        Fail("Cannot write", target, ERROR_DIRECTORY);
    }
    const DWORD oldAttributes = GetFileAttributesW(target.c_str());
    const bool replacing = oldAttributes != INVALID_FILE_ATTRIBUTES;
    if (replacing && (oldAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        Fail("Cannot write", target, ERROR_ACCESS_DENIED);
    }

    RemoveAbandonedTemporaries(target, ProcessGone);
    std::filesystem::path temp;
    HANDLE raw = INVALID_HANDLE_VALUE;
    for (unsigned attempt = 0;; ++attempt) {
        temp = TemporaryName(target, attempt);
        raw = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (raw != INVALID_HANDLE_VALUE) {
            break;
        }
        const DWORD err = GetLastError();
        if (err != ERROR_FILE_EXISTS || attempt > 100) {
            Fail("Cannot create a temporary file for", target, err);
        }
    }
    Handle file(raw);
    bool committed = false;
    struct Cleanup {
        const std::filesystem::path& temp;
        Handle& file;
        bool& committed;
        ~Cleanup() {
            if (!committed) {
                if (file.Valid()) {
                    CloseHandle(file.Release());
                }
                DeleteFileW(temp.c_str());
            }
        }
    } cleanup{temp, file, committed};

    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!WriteFile(file.Get(), bytes.data(), chunk, &written, nullptr)) {
            Fail("Cannot write", target, GetLastError());
        }
        bytes.remove_prefix(written);
    }
    // On disk before it takes the target's name, so a crash cannot leave
    // the name on a file whose content is not there.
    if (!FlushFileBuffers(file.Get())) {
        Fail("Cannot flush", target, GetLastError());
    }
    CloseHandle(file.Release());
    // ReplaceFileW keeps these by itself on Windows, Wine's does not.
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (replacing && (oldAttributes & kKept) != 0 &&
        !SetFileAttributesW(temp.c_str(), oldAttributes & kKept)) {
        Fail("Cannot set the attributes of", target, GetLastError());
    }

    // ReplaceFileW keeps the replaced file's attributes and security; a new
    // target takes its name with a rename that is written through.
    const BOOL moved = replacing ? ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)
                                 : MoveFileExW(temp.c_str(), target.c_str(),
                                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!moved) {
        Fail("Cannot replace", target, GetLastError());
    }
    committed = true;
}

int ReadWholeFile(const std::filesystem::path& file, std::string& bytes) {
    bytes.clear();
    Handle h(CreateFileW(file.c_str(), GENERIC_READ,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!h.Valid()) {
        return ErrnoOf(GetLastError());
    }
    char buf[65536];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(h.Get(), buf, sizeof buf, &n, nullptr)) {
            return ErrnoOf(GetLastError());
        }
        if (n == 0) {
            return 0;
        }
        bytes.append(buf, n);
    }
}

std::filesystem::path LockFileFor(const std::filesystem::path& target) {
    std::filesystem::path lock = target;
    lock += ".lock";
    return lock;
}

// The handle lives in the int of the shared header: Win32 handles are
// 32-bit values in a 32-bit program, and the lock is never used elsewhere.
static_assert(sizeof(HANDLE) <= sizeof(int));

FileLock::FileLock(const std::filesystem::path& lockFile) : fd_(-1) {
    HANDLE h = CreateFileW(lockFile.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        Fail("Cannot open the lock file", lockFile, GetLastError());
    }
    OVERLAPPED whole{};
    if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
        const DWORD err = GetLastError();
        CloseHandle(h);
        Fail("Cannot lock", lockFile, err);
    }
    fd_ = static_cast<int>(reinterpret_cast<std::intptr_t>(h));
}

FileLock::~FileLock() {
    if (fd_ != -1) {
        HANDLE h = reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd_));
        OVERLAPPED whole{};
        UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
        CloseHandle(h);
    }
}

}  // namespace platform
