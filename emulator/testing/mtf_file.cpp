// Writing a tape-format backup to a file (Linux: the benchmarks' tool and
// the tests of the emulator).
#include "emulator/testing/mtf_file.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

#include "platform/core/atomic_file.h"

namespace mtftest {
namespace {

[[noreturn]] void Fail(const std::string& what, const std::filesystem::path& file) {
    throw std::system_error(errno, std::generic_category(), what + " '" + file.string() + "'");
}

// The file being written, removed unless it was renamed over its target.
class Temporary {
  public:
    explicit Temporary(const std::filesystem::path& target) : target_(target) {
        // What a killed writer left beside this target.
        platform::RemoveAbandonedTemporaries(target, [](unsigned long pid) {
            return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        });
        path_ = platform::TemporaryFileName(target, static_cast<unsigned long>(::getpid()), 0, 0);
        fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd_ < 0) {
            Fail("Cannot create", path_);
        }
        buffer_.reserve(kBuffer);
    }
    ~Temporary() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        if (!committed_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    Temporary(const Temporary&) = delete;
    Temporary& operator=(const Temporary&) = delete;

    void Append(std::string_view bytes) {
        if (buffer_.size() + bytes.size() > kBuffer) {
            Flush();
        }
        buffer_.append(bytes);
    }
    void Commit() {
        Flush();
        if (::fsync(fd_) != 0) {
            Fail("Cannot flush", path_);
        }
        const int fd = fd_;
        fd_ = -1;
        if (::close(fd) != 0) {
            Fail("Cannot write", path_);
        }
        if (::rename(path_.c_str(), target_.c_str()) != 0) {
            Fail("Cannot rename '" + path_.string() + "' to", target_);
        }
        committed_ = true;
        // The rename itself on disk.
        const std::filesystem::path folder =
            target_.has_parent_path() ? target_.parent_path() : std::filesystem::path(".");
        const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }

  private:
    static constexpr std::size_t kBuffer = 1 << 20;

    void Flush() {
        std::string_view rest = buffer_;
        while (!rest.empty()) {
            const ssize_t n = ::write(fd_, rest.data(), rest.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                Fail("Cannot write", path_);
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        buffer_.clear();
    }

    std::filesystem::path target_;
    std::filesystem::path path_;
    int fd_ = -1;
    bool committed_ = false;
    std::string buffer_;
};

}  // namespace

void WriteFile(const Set& set, const std::filesystem::path& target) {
    Temporary file(target);
    Stream(set, [&file](std::string_view bytes) { file.Append(bytes); });
    file.Commit();
}

}  // namespace mtftest
