// Atomic replacement of stored files, and the lock of read-modify-write cycles.
#include "platform/core/atomic_file.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/core/exception.h"
#include "platform/linux/testing/temp_workstation.h"

namespace fs = std::filesystem;
using platform::EOSError;
using testsupport::ReadFile;

namespace {

class AtomicFile : public testing::Test {
  protected:
    fs::path Dir() const { return ws_.Root() / "registry"; }
    // Everything in the folder but the given file.
    std::vector<std::string> Others(const fs::path& except) const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(Dir())) {
            if (e.path() != except) {
                names.push_back(e.path().filename().string());
            }
        }
        return names;
    }
    static mode_t ModeOf(const fs::path& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0);
        return st.st_mode & 07777;
    }

    testsupport::TempWorkstation ws_;
};

TEST_F(AtomicFile, CreatesANewFileWithTheUmaskMode) {
    const mode_t old = ::umask(027);
    const fs::path file = Dir() / "new.ini";
    platform::WriteFileAtomically(file, std::string("a\0b", 3));
    ::umask(old);
    EXPECT_EQ(ReadFile(file), std::string("a\0b", 3));
    EXPECT_EQ(ModeOf(file), 0640u);
    EXPECT_TRUE(Others(file).empty());
}

TEST_F(AtomicFile, ReplacesKeepingTheMode) {
    const fs::path file = Dir() / "f.ini";
    ws_.WriteFile(file, "old content that is longer");
    fs::permissions(file, fs::perms(0604));
    platform::WriteFileAtomically(file, "new");
    EXPECT_EQ(ReadFile(file), "new");
    EXPECT_EQ(ModeOf(file), 0604u);
    platform::WriteFileAtomically(file, "");
    EXPECT_EQ(ReadFile(file), "");
    EXPECT_TRUE(Others(file).empty());
}

TEST_F(AtomicFile, FollowsASymbolicLink) {
    const fs::path real = Dir() / "real.ini";
    const fs::path link = Dir() / "link.ini";
    ws_.WriteFile(real, "old");
    fs::create_symlink("real.ini", link);
    platform::WriteFileAtomically(link, "new");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(ReadFile(real), "new");
}

TEST_F(AtomicFile, AMissingFolderIsAnErrorAndIsNotCreated) {
    const fs::path file = ws_.Root() / "missing" / "f.ini";
    try {
        platform::WriteFileAtomically(file, "x");
        FAIL();
    } catch (const EOSError& e) {
        EXPECT_NE(e.Message().find(file.string()), std::string::npos) << e.Message();
        EXPECT_NE(e.Message().find("No such file or directory"), std::string::npos) << e.Message();
    }
    EXPECT_FALSE(fs::exists(file.parent_path()));
}

TEST_F(AtomicFile, AFolderInTheWayIsAnError) {
    const fs::path file = Dir() / "folder";
    fs::create_directory(file);
    EXPECT_THROW(platform::WriteFileAtomically(file, "x"), EOSError);
    EXPECT_TRUE(fs::is_directory(file));
    EXPECT_TRUE(Others(file).empty());
}

TEST_F(AtomicFile, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
    const fs::path file = Dir() / "f.ini";
    ws_.WriteFile(file, "old");
    // A file size limit makes the write of the temporary file fail (EFBIG).
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 16;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    std::string message;
    try {
        platform::WriteFileAtomically(file, std::string(1000, 'x'));
    } catch (const EOSError& e) {
        message = e.Message();
    }
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_NE(message.find("File too large"), std::string::npos) << message;
    EXPECT_NE(message.find("f.ini"), std::string::npos) << message;
    EXPECT_EQ(ReadFile(file), "old");
    EXPECT_TRUE(Others(file).empty());
}

// ---- owner, group and mode; what the writer may not write -----------------

constexpr uid_t kNobody = 65534;

struct Owner {
    uid_t uid;
    gid_t gid;
    mode_t mode;
};

Owner OwnerOf(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return {st.st_uid, st.st_gid, static_cast<mode_t>(st.st_mode & 07777)};
}

void Give(const fs::path& p, Owner o) {
    ASSERT_EQ(::chown(p.c_str(), o.uid, o.gid), 0) << p;
    ASSERT_EQ(::chmod(p.c_str(), o.mode), 0) << p;
}

void ExpectOwner(const fs::path& p, Owner o) {
    const Owner now = OwnerOf(p);
    EXPECT_EQ(now.uid, o.uid);
    EXPECT_EQ(now.gid, o.gid);
    EXPECT_EQ(now.mode, o.mode) << std::oct << now.mode << " " << o.mode;
}

// Runs `write` in a child that has dropped every right of root and is
// nobody (65534): what an unprivileged user gets. Returns "written", or
// "refused: " and the message.
std::string AsNobody(const std::function<void()>& write) {
    int out[2];
    if (::pipe(out) != 0) {
        return "no pipe";
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(out[0]);
        std::string result;
        if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
            ::setresuid(kNobody, kNobody, kNobody) != 0 || ::geteuid() != kNobody) {
            result = "could not become nobody";
        } else {
            try {
                write();
                result = "written";
            } catch (const EOSError& e) {
                result = "refused: " + e.Message();
            } catch (...) {
                result = "another exception";
            }
        }
        const ssize_t n = ::write(out[1], result.data(), result.size());
        ::_exit(n == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    ::close(out[1]);
    std::string result;
    char buf[512];
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            break;
        }
        result.append(buf, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? result : "the child failed: " + result;
}

TEST_F(AtomicFile, RootKeepsTheOwnerGroupAndModeOfTheFile) {
    ASSERT_EQ(::geteuid(), 0u) << "giving a file to another user needs root";
    const Owner rows[] = {
        {kNobody, kNobody, 0644}, {kNobody, 0, 0460},
        {0, kNobody, 0664},       {kNobody, kNobody, 02640},  // set-group-id, which a chown clears
        {kNobody, kNobody, 0444},                             // root may write it all the same
    };
    const fs::path file = Dir() / "Config.ini";
    for (const Owner& row : rows) {
        SCOPED_TRACE(std::to_string(row.uid) + ":" + std::to_string(row.gid));
        ws_.WriteFile(file, "old");
        Give(file, row);
        platform::WriteFileAtomically(file, "new");
        EXPECT_EQ(ReadFile(file), "new");
        ExpectOwner(file, row);
        EXPECT_TRUE(Others(file).empty());
        fs::remove(file);
    }
}

TEST_F(AtomicFile, AnUnprivilegedWriterIsRefusedWhatItMayNotWrite) {
    ASSERT_EQ(::geteuid(), 0u) << "becoming an unprivileged user needs root";
    const Owner root{0, 0, 0755};
    const Owner shared{0, 0, 0777};
    struct Row {
        const char* what;
        Owner folder;
        Owner file;
        const char* outcome;  // "written", or a part of the refusal
    };
    const Row rows[] = {
        {"someone else's file it may not write, in a folder it may write",
         shared,
         {0, 0, 0644},
         "this user may not write the file"},
        {"its own read-only file",
         shared,
         {kNobody, kNobody, 0444},
         "this user may not write the file"},
        {"someone else's file it may write: the owner cannot be kept",
         shared,
         {0, 0, 0666},
         "belongs to user 0, group 0"},
        {"its own file in a folder it may not write",
         root,
         {kNobody, kNobody, 0644},
         "may not create files in its folder"},
        {"its own file in a folder it may write", shared, {kNobody, kNobody, 0640}, "written"},
        {"its own file with root's group",
         shared,
         {kNobody, 0, 0664},
         "belongs to user 65534, group 0"},
    };
    // Every user may reach the registry folder; its own mode is each row's.
    fs::permissions(ws_.Root(), fs::perms(0755));
    const fs::path file = Dir() / "Config.ini";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Give(Dir(), shared);
        ws_.WriteFile(file, "old");
        Give(file, row.file);
        Give(Dir(), row.folder);
        const std::string result = AsNobody([&] { platform::WriteFileAtomically(file, "new"); });
        if (std::string(row.outcome) == "written") {
            EXPECT_EQ(result, "written");
            EXPECT_EQ(ReadFile(file), "new");
        } else {
            EXPECT_EQ(result.rfind("refused: Cannot write '" + file.string() + "': ", 0), 0u)
                << result;
            EXPECT_NE(result.find(row.outcome), std::string::npos) << result;
            EXPECT_EQ(ReadFile(file), "old");
        }
        ExpectOwner(file, row.file);
        EXPECT_TRUE(Others(file).empty());
        Give(Dir(), shared);
        fs::remove(file);
    }
    Give(Dir(), root);
}

// The same refusals through the workstation, worded with the Windows path.
TEST_F(AtomicFile, TheWorkstationRefusesAnUnprivilegedWriterClearly) {
    ASSERT_EQ(::geteuid(), 0u) << "becoming an unprivileged user needs root";
    struct Row {
        Owner folder;
        Owner file;
        const char* reason;
    };
    const Row rows[] = {
        {{0, 0, 0777}, {0, 0, 0644}, "this user may not write the file"},
        {{0, 0, 0755}, {kNobody, kNobody, 0644}, "may not create files in its folder"},
    };
    const fs::path folder = ws_.Drive('c') / "Prog";
    const fs::path file = folder / "Config.ini";
    fs::create_directories(folder);
    fs::permissions(ws_.Root(), fs::perms(0755));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.reason);
        ws_.WriteFile(file, "[A]\r\n");
        Give(file, row.file);
        Give(folder, row.folder);
        const std::string result = AsNobody([&] {
            ws_.Machine().UpdateFile("C:\\Prog\\Config.ini", [](const std::optional<std::string>&) {
                return std::optional<std::string>("[B]\r\n");
            });
        });
        EXPECT_EQ(result.rfind("refused: Cannot write 'C:\\Prog\\Config.ini': this user", 0), 0u)
            << result;
        EXPECT_NE(result.find(row.reason), std::string::npos) << result;
        EXPECT_EQ(ReadFile(file), "[A]\r\n");
        ExpectOwner(file, row.file);
        fs::remove(file);
    }
}

// A process that has ended, for the name of a temporary file it left.
pid_t EndedProcess() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

TEST_F(AtomicFile, RemovesOnlyTheTemporaryFilesOfEndedWritersOfTheTarget) {
    const fs::path file = Dir() / "f.ini";
    ws_.WriteFile(file, "old");
    const std::string dead = std::to_string(EndedProcess());
    const std::string alive = std::to_string(getppid());
    const std::vector<std::string> left = {".f.ini.tmp." + dead + ".0.0",
                                           ".f.ini.tmp." + dead + ".7.1"};
    const std::vector<std::string> kept = {
        ".f.ini.tmp." + alive + ".0.0",  // a writer still at work
        ".g.ini.tmp." + dead + ".0.0",   // another file's
        ".f.ini.tmp.x.0.0", ".f.ini.tmp." + dead, "f.ini.tmp." + dead + ".0.0"};
    for (const auto& names : {left, kept}) {
        for (const std::string& name : names) {
            ws_.WriteFile(Dir() / name, "half");
        }
    }
    platform::WriteFileAtomically(file, "new");
    EXPECT_EQ(ReadFile(file), "new");
    std::vector<std::string> others = Others(file);
    std::sort(others.begin(), others.end());
    std::vector<std::string> expected = kept;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(others, expected);
}

TEST_F(AtomicFile, LockIsExclusiveUntilReleased) {
    const fs::path target = Dir() / "f.ini";
    const fs::path lockFile = platform::LockFileFor(target);
    EXPECT_EQ(lockFile.filename(), "f.ini.lock");
    const int other = ::open(lockFile.c_str(), O_RDONLY | O_CREAT, 0644);
    ASSERT_GE(other, 0);
    {
        platform::FileLock lock(lockFile);
        EXPECT_NE(::flock(other, LOCK_EX | LOCK_NB), 0);  // another open file: refused
    }
    EXPECT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ::close(other);
    EXPECT_THROW(platform::FileLock(ws_.Root() / "missing" / "x.lock"), EOSError);
}

}  // namespace
