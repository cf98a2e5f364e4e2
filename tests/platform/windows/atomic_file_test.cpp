// The Win32 writer of stored files: whole replacement, nothing left beside
// the target, the lock of read-modify-write cycles; run under Wine.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/atomic_file.h"
#include "platform/core/exception.h"

namespace fs = std::filesystem;

namespace {

class WinAtomicFile : public testing::Test {
  protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH];
        ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
        dir_ = fs::path(temp) / ("quill-atomic-" + std::to_string(GetCurrentProcessId()) + "-" +
                                 testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) {
            names.push_back(e.path().filename().string());
        }
        return names;
    }
    static std::string Read(const fs::path& file) {
        std::string bytes;
        EXPECT_EQ(platform::ReadWholeFile(file, bytes), 0);
        return bytes;
    }
    static void Put(const fs::path& file, const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    }

    fs::path dir_;
};

TEST_F(WinAtomicFile, CreatesAndReplacesWithExactlyTheBytes) {
    const fs::path file = dir_ / "Config.ini";
    platform::WriteFileAtomically(file, std::string("a\0b\r\n", 5));
    EXPECT_EQ(Read(file), std::string("a\0b\r\n", 5));
    platform::WriteFileAtomically(file, "new");
    EXPECT_EQ(Read(file), "new");
    platform::WriteFileAtomically(file, "");
    EXPECT_EQ(Read(file), "");
    EXPECT_EQ(Names(), std::vector<std::string>{"Config.ini"});
}

TEST_F(WinAtomicFile, KeepsTheReplacedFilesAttributes) {
    const fs::path file = dir_ / "hidden.ini";
    Put(file, "old");
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_HIDDEN));
    platform::WriteFileAtomically(file, "new");
    EXPECT_EQ(Read(file), "new");
    EXPECT_NE(GetFileAttributesW(file.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
}

TEST_F(WinAtomicFile, RefusesWhatItCannotWriteAndLeavesNothing) {
    const struct {
        const char* name;
        fs::path target;
    } rows[] = {
        {"missing folder", dir_ / "missing" / "f.ini"},
        {"folder as target", dir_ / "sub"},
    };
    fs::create_directories(dir_ / "sub");
    for (const auto& row : rows) {
        EXPECT_THROW(platform::WriteFileAtomically(row.target, "x"), platform::EOSError)
            << row.name;
    }
    EXPECT_EQ(Names(), std::vector<std::string>{"sub"});
    EXPECT_TRUE(fs::is_empty(dir_ / "sub"));
}

TEST_F(WinAtomicFile, RemovesOnlyWhatDeadWritersLeft) {
    const fs::path file = dir_ / "f.ini";
    const std::string dead = ".f.ini.tmp.4294967280.0.0";
    const std::string mine = ".f.ini.tmp." + std::to_string(GetCurrentProcessId()) + ".9.0";
    const std::string other = ".g.ini.tmp.4294967280.0.0";
    for (const auto& name : {dead, mine, other}) {
        Put(dir_ / name, "left");
    }
    platform::WriteFileAtomically(file, "new");
    EXPECT_FALSE(fs::exists(dir_ / dead));
    EXPECT_TRUE(fs::exists(dir_ / mine));
    EXPECT_TRUE(fs::exists(dir_ / other));
}

TEST_F(WinAtomicFile, ReadsAMissingFileAsNotFound) {
    std::string bytes = "stale";
    EXPECT_EQ(platform::ReadWholeFile(dir_ / "none.ini", bytes), ENOENT);
    EXPECT_TRUE(bytes.empty());
}

TEST_F(WinAtomicFile, TheLockSerialisesCycles) {
    const fs::path lock = platform::LockFileFor(dir_ / "f.ini");
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                platform::FileLock held(lock);
                if (inside.fetch_add(1) != 0) {
                    ++overlaps;
                }
                Sleep(0);
                inside.fetch_sub(1);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_TRUE(fs::exists(lock));
}

}  // namespace
