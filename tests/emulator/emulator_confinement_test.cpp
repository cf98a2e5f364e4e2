// The emulator keeps its files inside its own drives: no statement and no
// backup can make it write, read or delete a file elsewhere on the host,
// through Z: (the host's root for a workstation) or a letter it has no
// folder for. What a client is told is SQL Server's error for an unusable
// path.
#include <algorithm>
#include <functional>

#include "emulator/backup_file.h"
#include "tests/emulator/emulator_fixture.h"

namespace emulatortest {
namespace {

// A host folder outside the workstation, named on Z: as the host's root.
class Confinement : public EmulatorTest {
  public:
    void SetUp() override {
        EmulatorTest::SetUp();
        outside_ = ws_.Root().parent_path() / (ws_.Root().filename().string() + "-outside");
        fs::create_directories(outside_);
        fs::create_directories(Host("C:\\Orig"));
        fs::create_directories(Host("C:\\Data"));
        fs::create_directories(Host("D:\\Setup"));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(outside_, ec);
        EmulatorTest::TearDown();
    }
    std::string OnZ(const std::string& name) const {
        std::string path = "Z:" + (outside_ / name).string();
        for (char& c : path) {
            if (c == '/') {
                c = '\\';
            }
        }
        return path;
    }
    bool OutsideIsEmpty() const { return fs::is_empty(outside_); }

    fs::path outside_;
};

// A backup of three files whose third is recorded outside the server's
// drives: the installer's RESTORE moves only its two, so the third would go
// where the backup says.
TEST_F(Confinement, ACraftedBackupCannotPlaceAFileOutside) {
    ASSERT_EQ(Numbers(Sql("CREATE DATABASE Quillorant ON (NAME = Quillorant, FILENAME = "
                          "'C:\\Orig\\Q.mdf', SIZE = 1MB), (NAME = Extra, FILENAME = "
                          "'C:\\Orig\\Extra.ndf', SIZE = 1MB) LOG ON (NAME = Quillorant_log, "
                          "FILENAME = 'C:\\Orig\\Q_log.ldf', SIZE = 1MB)")),
              std::vector<int>{});
    ASSERT_EQ(Numbers(Sql("BACKUP DATABASE Quillorant TO DISK = 'D:\\Setup\\Quillorant.Bak'")),
              (std::vector<int>{4035, 4035, 4035, 3014}));
    ASSERT_EQ(Numbers(Sql("DROP DATABASE Quillorant")), std::vector<int>{});

    // The same backup with the third file's recorded path on Z:.
    const fs::path bak = Host("D:\\Setup\\Quillorant.Bak");
    emulator::BackupHeader header = emulator::BackupReader(bak).Header();
    ASSERT_EQ(header.files.size(), 3u);
    const std::string old = emulator::EncodeBackupPrologue(header);
    for (auto& f : header.files) {
        if (f.logical == "Extra") {
            f.originalPath = OnZ("evil.ndf");
        }
    }
    const std::string bytes = testsupport::ReadFile(bak);
    ASSERT_EQ(bytes.compare(0, old.size(), old), 0);
    ws_.WriteFile(bak, emulator::EncodeBackupPrologue(header) + bytes.substr(old.size()));

    const auto r =
        Sql("RESTORE DATABASE Quillorant FROM DISK = 'D:\\Setup\\Quillorant.Bak' WITH MOVE "
            "'Quillorant' TO 'C:\\Data\\Quillorant.mdf', MOVE 'Quillorant_log' TO "
            "'C:\\Data\\Quillorant_log.ldf'");
    EXPECT_EQ(Numbers(r), (std::vector<int>{5133, 3156, 3119, 3013}));
    EXPECT_EQ(r.messages.at(0).text, "Directory lookup for the file \"" + OnZ("evil.ndf") +
                                         "\" failed with the operating system error 3(The "
                                         "system cannot find the path specified.).");
    EXPECT_TRUE(OutsideIsEmpty());
    EXPECT_TRUE(fs::is_empty(Host("C:\\Data"))) << "nothing half restored";
    const auto names = Databases();
    EXPECT_EQ(std::find(names.begin(), names.end(), "Quillorant"), names.end());
}

TEST_F(Confinement, StatementsNamingAPathOutsideAreRefused) {
    struct Case {
        const char* what;
        std::function<std::string(const Confinement&)> statement;
        std::vector<int> numbers;
    };
    const Case cases[] = {
        {"CREATE on Z:",
         [](const Confinement& t) {
             return "CREATE DATABASE Escape ON (NAME = Escape, FILENAME = '" + t.OnZ("e.mdf") +
                    "') LOG ON (NAME = Escape_log, FILENAME = 'C:\\Data\\e_log.ldf')";
         },
         {5133, 1802}},
        {"CREATE on a letter the server has no folder for",
         [](const Confinement&) {
             return std::string(
                 "CREATE DATABASE Escape ON (NAME = Escape, FILENAME = 'Q:\\e.mdf') LOG ON (NAME "
                 "= Escape_log, FILENAME = 'C:\\Data\\e_log.ldf')");
         },
         {5133, 1802}},
        {"BACKUP to Z:",
         [](const Confinement& t) {
             return "BACKUP DATABASE master TO DISK = '" + t.OnZ("m.bak") + "'";
         },
         {3201, 3013}},
        {"RESTORE from Z:",
         [](const Confinement& t) {
             return "RESTORE DATABASE Quillorant FROM DISK = '" + t.OnZ("q.bak") + "'";
         },
         {3201, 3013}},
    };
    ws_.WriteFile(outside_ / "q.bak", "not read");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = Sql(c.statement(*this));
        EXPECT_EQ(Numbers(r), c.numbers) << testing::PrintToString(r.messages.at(0).text);
    }
    EXPECT_EQ(fs::directory_iterator(outside_)->path().filename(), "q.bak");
    EXPECT_EQ(std::distance(fs::directory_iterator(outside_), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::is_empty(Host("C:\\Data")));
}

}  // namespace
}  // namespace emulatortest
