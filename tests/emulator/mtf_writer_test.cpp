// The genuine-layout writer the tests and the benchmark share: streamed, it
// gives the very bytes it gives in memory, and make-tape-backup writes such a
// backup whole or not at all.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <tuple>
#include <vector>

#include "emulator/mtf.h"
#include "emulator/testing/mtf_file.h"
#include "emulator/testing/mtf_writer.h"
#include "platform/linux/testing/temp_workstation.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using testsupport::ReadFile;

// Every file of `folder`, by name.
std::vector<std::string> Names(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::pair<const char*, mtftest::Set>> Sets() {
    auto encrypted = mtftest::TwoFileSet();
    encrypted.streamEncryption = 1;
    auto checksums = mtftest::SizedSet("Sums", 1 << 20, 1 << 20);
    checksums.pageChecksums = true;
    return {{"two files, a few pages", mtftest::TwoFileSet()},
            {"encrypted stream", encrypted},
            {"pages with their checksums", checksums},
            {"no page at all", mtftest::SizedSet("Empty", 0, 8192)},
            {"2 MiB, every page", mtftest::SizedSet("Sized", 2 << 20, 1 << 20)}};
}

TEST(MtfWriter, PagesCarryTheirNumbersAndThePattern) {
    for (const auto& [file, page] : std::vector<std::pair<std::uint16_t, std::uint32_t>>{
             {1, 0}, {1, 1}, {2, 77}, {3, 0xFFFFFFFF}}) {
        const std::string p = mtftest::Page(file, page);
        ASSERT_EQ(p.size(), 8192u);
        std::string want(96, '\0');
        want[0] = 1;
        for (std::size_t i = 96; i < 8192; ++i) {
            want.push_back(static_cast<char>((i * 7 + page * 13 + file) & 0xFF));
        }
        for (int i = 0; i < 4; ++i) {
            want[32 + i] = static_cast<char>(page >> (8 * i));
        }
        want[36] = static_cast<char>(file & 0xFF);
        want[37] = static_cast<char>(file >> 8);
        EXPECT_EQ(p, want) << file << ":" << page;
    }
}

TEST(MtfWriter, StreamedAndWrittenToAFileAsInMemory) {
    testsupport::TempWorkstation ws;
    for (const auto& [name, set] : Sets()) {
        SCOPED_TRACE(name);
        const std::string whole = mtftest::Write(set).bytes;
        std::string streamed;
        std::size_t largest = 0;
        mtftest::Stream(set, [&](std::string_view bytes) {
            streamed.append(bytes);
            largest = std::max(largest, bytes.size());
        });
        EXPECT_EQ(streamed, whole);
        // A page at a time, whatever the backup's size.
        EXPECT_LE(largest, 8192u);
        EXPECT_EQ(whole.size() % mtftest::kBlockSize, 0u);

        const fs::path target = ws.Root() / "out" / "set.bak";
        fs::create_directories(target.parent_path());
        ws.WriteFile(target, "an older file, replaced");
        mtftest::WriteFile(set, target);
        EXPECT_EQ(ReadFile(target), whole);
        EXPECT_EQ(Names(target.parent_path()), std::vector<std::string>{"set.bak"});
    }
}

// What the benchmark restores reads whole: its file list, and every page of
// the data file in order.
TEST(MtfWriter, ASizedSetIsABackupOfEveryPage) {
    testsupport::TempWorkstation ws;
    const fs::path target = ws.Root() / "sized.bak";
    mtftest::WriteFile(mtftest::SizedSet("Bench", 1 << 20, 3 << 20, "C:\\Data\\B.mdf"), target);
    emulator::mtf::Reader reader(target);
    ASSERT_EQ(reader.Set().files.size(), 2u);
    const auto& data = reader.Set().files[0];
    const auto& log = reader.Set().files[1];
    EXPECT_EQ(reader.Set().database, "Bench");
    EXPECT_EQ(std::make_tuple(data.type, data.logical, data.physical, data.size),
              std::make_tuple('D', std::string("Bench"), std::string("C:\\Data\\B.mdf"),
                              std::uint64_t{1} << 20));
    EXPECT_EQ(std::make_tuple(log.type, log.logical, log.size),
              std::make_tuple('L', std::string("Bench_log"), std::uint64_t{3} << 20));
    EXPECT_NE(log.physical.find("Bench_log.ldf"), std::string::npos);
    std::uint32_t next = 0;
    EXPECT_TRUE(reader.ReadPages([&](const emulator::mtf::DatabaseFile& f, std::uint32_t first,
                                     const char* bytes, std::size_t count) {
        EXPECT_EQ(f.fileId, 1);
        EXPECT_EQ(first, next);
        for (std::size_t i = 0; i < count; ++i, ++next) {
            EXPECT_EQ(std::string(bytes + i * 8192, 8192), mtftest::Page(1, next));
        }
        return true;
    }));
    EXPECT_EQ(next, 128u);
}

TEST(MtfWriter, AFailedWriteLeavesTheTargetAndNoTemporary) {
    testsupport::TempWorkstation ws;
    const auto set = mtftest::TwoFileSet();
    // A folder where the backup should go: the rename fails, after the write.
    const fs::path folder = ws.Root() / "out";
    fs::create_directories(folder / "set.bak" / "inside");
    EXPECT_THROW(mtftest::WriteFile(set, folder / "set.bak"), std::system_error);
    EXPECT_EQ(Names(folder), std::vector<std::string>{"set.bak"});
    EXPECT_TRUE(fs::is_directory(folder / "set.bak" / "inside"));
    // No folder: nothing can be created.
    try {
        mtftest::WriteFile(set, ws.Root() / "missing" / "set.bak");
        ADD_FAILURE() << "written into a missing folder";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(ws.Root() / "missing"));
}

struct ToolRun {
    int exitCode = -1;
    std::string err;
};

ToolRun Tool(const fs::path& io, std::vector<std::string> args) {
    const char* bin = std::getenv("QUILL_BIN_DIR");
    if (bin == nullptr) {
        ADD_FAILURE() << "QUILL_BIN_DIR is set by ctest";
        return {};
    }
    args.insert(args.begin(), (fs::path(bin) / "make-tape-backup").string());
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const std::string err = (io / "stderr").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        ADD_FAILURE() << "cannot run " << args[0];
        return {};
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ToolRun r;
    r.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.err = ReadFile(err);
    fs::remove(err);
    return r;
}

TEST(MakeTapeBackup, WritesTheSizedSetOrNothing) {
    testsupport::TempWorkstation ws;
    const fs::path io = ws.Root() / "io";
    const fs::path out = io / "b.bak";
    fs::create_directories(io);

    for (const bool checksums : {true, false}) {
        std::vector<std::string> args = {out.string(),      "--database", "Bench",
                                         "--data-mib",      "2",          "--physical-data",
                                         "C:\\Bench\\B.mdf"};
        if (!checksums) {
            args.push_back("--no-page-checksums");
        }
        const ToolRun ok = Tool(io, args);
        EXPECT_EQ(ok.exitCode, 0) << ok.err;
        auto set = mtftest::SizedSet("Bench", 2 << 20, 1 << 20, "C:\\Bench\\B.mdf");
        set.pageChecksums = checksums;
        EXPECT_EQ(ReadFile(out), mtftest::Write(set).bytes) << checksums;
        fs::remove(out);
    }

    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } cases[] = {
        {{out.string(), "--data-mib", "2"}, 2, "required"},
        {{"--database", "Bench", "--data-mib", "2"}, 2, "required"},
        {{out.string(), "--database", "Bench", "--data-mib", "0"}, 2, "--data-mib"},
        {{out.string(), "--database", "Bench", "--data-mib", "2x"}, 2, "--data-mib"},
        {{out.string(), "--database", "Bench", "--data-mib", "2", "--log-mib", "-1"},
         2,
         "--log-mib"},
        {{out.string(), "--database", "Bench", "--data-mib"}, 2, "needs a value"},
        {{out.string(), "--database", "Bench", "--data-mib", "2", "--size", "3"}, 2, "--size"},
        {{out.string(), "other.bak", "--database", "Bench", "--data-mib", "2"}, 2, "other.bak"},
        {{(io / "missing" / "b.bak").string(), "--database", "Bench", "--data-mib", "2"},
         1,
         "missing"},
    };
    for (const auto& c : cases) {
        const ToolRun r = Tool(io, c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args.back();
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_TRUE(Names(io).empty()) << c.args.back();
    }
}

}  // namespace
