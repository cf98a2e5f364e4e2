#include "platform/linux/workstation_machine.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/core/atomic_file.h"
#include "platform/linux/com.h"
#include "platform/linux/computer_name.h"
#include "platform/linux/paths.h"

namespace platform::linux {
namespace {

[[noreturn]] void Fail(const char* verb, const AnsiString& windowsPath, const std::string& why) {
    throw EOSError(std::string(verb) + " '" + windowsPath + "': " + why);
}

// The file's bytes; nullopt when it does not exist. The owner's permission
// bits decide, as for the hive, so that root is refused the same way.
std::optional<std::string> ReadHostFile(const std::filesystem::path& host,
                                        const AnsiString& windowsPath, bool forWriting) {
    const char* verb = forWriting ? "Cannot write" : "Cannot read";
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) {
            return std::nullopt;
        }
        Fail(verb, windowsPath, std::strerror(errno));
    }
    if (S_ISDIR(st.st_mode)) {
        Fail(verb, windowsPath, "it is a folder");
    }
    if (!S_ISREG(st.st_mode)) {
        Fail(verb, windowsPath, "it is not a file");
    }
    if ((st.st_mode & S_IRUSR) == 0) {
        Fail(verb, windowsPath, std::strerror(EACCES));
    }
    if (forWriting && (st.st_mode & S_IWUSR) == 0) {
        Fail(verb, windowsPath, "the file is read-only");
    }
    // Beyond the owner's bit, what the system allows this user.
    if (forWriting && ::faccessat(AT_FDCWD, host.c_str(), W_OK, AT_EACCESS) != 0) {
        Fail(verb, windowsPath,
             errno == EACCES ? "this user may not write the file" : std::strerror(errno));
    }
    std::string bytes;
    if (const int err = ReadWholeFile(host, bytes); err != 0) {
        Fail(verb, windowsPath, std::strerror(err));
    }
    return bytes;
}

// An advisory lock on the folder itself: it serialises the read-modify-write
// cycles of its INI files without leaving a lock file in the user's folder.
// Where the system offers no lock, the atomic replace still holds.
class FolderLock {
  public:
    explicit FolderLock(const std::filesystem::path& folder)
        : fd_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
        while (fd_ >= 0 && ::flock(fd_, LOCK_EX) != 0) {
            if (errno != EINTR) {
                ::close(fd_);
                fd_ = -1;
            }
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int fd_;
};

}  // namespace

AnsiString WorkstationMachine::ExpandFileName(const AnsiString& path) const {
    return platform::ExpandFileName(path, ws_);
}

bool WorkstationMachine::FileExists(const AnsiString& path) const {
    return platform::FileExists(path, ws_);
}

bool WorkstationMachine::DirectoryExists(const AnsiString& path) const {
    return platform::DirectoryExists(path, ws_);
}

// Judged by the owner write bit, as the registry's access is, so that it
// holds for root too.
bool WorkstationMachine::DirectoryWritable(const AnsiString& path) const {
    const auto host = HostPath(path, ws_);
    struct stat st {};
    return host && ::stat(host->c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
           (st.st_mode & S_IWUSR) != 0;
}

bool WorkstationMachine::ForceDirectories(const AnsiString& path) const {
    const auto host = HostPath(path, ws_);
    if (!host) {
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(*host, ec);
    return !ec && std::filesystem::is_directory(*host, ec);
}

std::optional<std::string> WorkstationMachine::ReadFile(const AnsiString& path) const {
    const auto host = HostPath(path, ws_);
    if (!host) {
        return std::nullopt;
    }
    return ReadHostFile(*host, path, false);
}

void WorkstationMachine::UpdateFile(
    const AnsiString& path,
    const std::function<std::optional<std::string>(const std::optional<std::string>&)>& change)
    const {
    const auto host = HostPath(path, ws_);
    if (!host) {
        Fail("Cannot write", path, "the path is not on a drive of this workstation");
    }
    const std::filesystem::path folder = host->parent_path();
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        Fail("Cannot write", path, "the folder does not exist");
    }
    FolderLock lock(folder);
    const std::optional<std::string> bytes = change(ReadHostFile(*host, path, true));
    if (!bytes) {
        return;
    }
    try {
        WriteFileAtomically(*host, *bytes);
    } catch (const EWriteRefused& e) {
        Fail("Cannot write", path, e.Reason());
    } catch (const EOSError& e) {
        Fail("Cannot write", path, e.Message());
    }
}

BOOL WorkstationMachine::GetComputerNameA(char* buffer, DWORD* size) const {
    return platform::GetComputerNameA(buffer, size, hive_);
}

AnsiString WorkstationMachine::ExecutableFileName() const {
    return platform::ExecutableFileName(ws_);
}

OleVariant WorkstationMachine::CreateOleObject(const AnsiString& progId) const {
    return platform::CreateOleObject(progId, ws_);
}

}  // namespace platform::linux
