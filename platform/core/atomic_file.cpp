// What every back end's writer of stored files shares: the temporary files'
// names, and the removal of those that killed writers left.
#include "platform/core/atomic_file.h"

#include <charconv>
#include <system_error>

namespace platform {
namespace {

std::string TemporaryPrefix(const std::filesystem::path& target) {
    return "." + target.filename().string() + ".tmp.";
}

}  // namespace

std::filesystem::path TemporaryFileName(const std::filesystem::path& target, unsigned long pid,
                                        unsigned serial, unsigned attempt) {
    return target.parent_path() / (TemporaryPrefix(target) + std::to_string(pid) + "." +
                                   std::to_string(serial) + "." + std::to_string(attempt));
}

void RemoveAbandonedTemporaries(const std::filesystem::path& target,
                                const std::function<bool(unsigned long pid)>& gone) {
    const std::string prefix = TemporaryPrefix(target);
    std::error_code ec;
    for (std::filesystem::directory_iterator it(target.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        const char* digits = name.data() + prefix.size();
        const char* last = name.data() + name.size();
        unsigned long pid = 0;
        const auto [next, err] = std::from_chars(digits, last, pid);
        if (err != std::errc() || next == digits || next == last || *next != '.' || pid == 0) {
            continue;
        }
        if (gone(pid)) {
            std::error_code ignored;
            std::filesystem::remove(it->path(), ignored);
        }
    }
}

}  // namespace platform
