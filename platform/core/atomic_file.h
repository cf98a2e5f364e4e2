// Safe replacement of the workstation's stored files (the registry hive, INI
// files, the database engine's alias file): the new content goes to a
// temporary file of the same folder, which is flushed and renamed over the
// target, so that a crash leaves either the old or the new file.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/core/exception.h"

namespace platform {

// A write the system would not let this user make (the file or its folder
// not writable, an owner that cannot be kept): its reason alone, so that a
// caller can word it with the name its own user knows the file by.
class EWriteRefused : public EOSError {
  public:
    EWriteRefused(const std::filesystem::path& file, std::string reason)
        : EOSError("Cannot write '" + file.string() + "': " + reason), reason_(std::move(reason)) {}
    const std::string& Reason() const { return reason_; }

  private:
    std::string reason_;
};

// Replaces (or creates) `target` with exactly `bytes`. The new file keeps the
// owner, group and permission bits of the one it replaces; a new file gets
// 0666 less the umask. Refused, the file unchanged: a file this process may
// not write (as the system judges it, effective ids), a folder in which it
// may not create files (the file is never written in place), and, on Linux,
// a file whose owner or group this process cannot give back (not root, the
// file someone else's).
// The folder must exist (it is never created). A symbolic link is followed:
// the file it points to is replaced, the link stays. On failure the target is
// left as it was, the temporary file is removed, and platform::EOSError is
// thrown naming the file and the system's reason. Temporary files of the
// target left by writers that were killed are removed first.
void WriteFileAtomically(const std::filesystem::path& target, std::string_view bytes);

// Reads the whole file into `bytes`: 0, or the errno of the failed open or
// read (ENOENT for a missing file), so that each caller words its own error.
int ReadWholeFile(const std::filesystem::path& file, std::string& bytes);

// An exclusive advisory lock (flock) held on a lock file for one
// read-modify-write cycle across processes; waits until it is granted. The
// lock file is created when missing (its folder must exist) and is left in
// place. Throws platform::EOSError when the file cannot be opened or locked.
class FileLock {
  public:
    explicit FileLock(const std::filesystem::path& lockFile);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

  private:
    int fd_;
};

// The temporary file a writer of `target` makes beside it, named after the
// writer's process so that a later writer can tell one that was abandoned.
std::filesystem::path TemporaryFileName(const std::filesystem::path& target, unsigned long pid,
                                        unsigned serial, unsigned attempt);
// A writer killed between creating its temporary file and the rename leaves
// that file behind: removes `target`'s temporary files whose writer `gone`
// says has ended. Other files, and a living writer's, are never touched.
void RemoveAbandonedTemporaries(const std::filesystem::path& target,
                                const std::function<bool(unsigned long pid)>& gone);

// The lock file that guards `target`: the same path with ".lock" appended.
std::filesystem::path LockFileFor(const std::filesystem::path& target);

}  // namespace platform
