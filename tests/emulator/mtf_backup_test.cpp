// Backups in SQL Server's tape format: the reader on its own, then RESTORE
// HEADERONLY, FILELISTONLY and VERIFYONLY against the running emulator, on
// these and on the emulator's own backups.
#include <fstream>

#include "emulator/mtf.h"
#include "emulator/testing/mtf_writer.h"
#include "tests/emulator/emulator_fixture.h"

namespace emulatortest {
namespace {

using emulator::BackupError;
using Kind = emulator::BackupError::Kind;

// Each damage made to a valid two-file backup, and what reading it says.
struct Damage {
    const char* name;
    std::function<void(mtftest::Backup&)> apply;
    Kind kind;
    std::vector<int> messages;  // RESTORE HEADERONLY's
};

std::vector<Damage> Damages() {
    auto cut = [](std::size_t keep) {
        return [keep](mtftest::Backup& b) { b.bytes.resize(keep); };
    };
    auto cutBefore = [](const char* block, std::size_t extra) {
        return [block, extra](mtftest::Backup& b) { b.bytes.resize(b.blocks.at(block) + extra); };
    };
    return {
        // Not even a TAPE block: read as the emulator's own format, which refuses it.
        {"empty", cut(0), Kind::Truncated, {3241, 3013}},
        {"inside the TAPE header", cut(30), Kind::Truncated, {3203, 3013}},
        {"before the SSET", cutBefore("SSET", 0), Kind::Truncated, {3203, 3013}},
        {"inside the file list",
         [](mtftest::Backup& b) { b.bytes.resize(b.streams.at("MQCI") + 40); },
         Kind::Truncated,
         {3203, 3013}},
        {"not a backup",
         [](mtftest::Backup& b) { b.bytes = "TAPE but nothing like one" + std::string(100, 'x'); },
         Kind::Malformed,
         {3241, 3013}},
        {"bad SSET checksum",
         [](mtftest::Backup& b) { b.bytes[b.blocks.at("SSET") + 20] ^= 1; },
         Kind::Malformed,
         {3241, 3013}},
        {"bad stream checksum",
         [](mtftest::Backup& b) { b.bytes[b.streams.at("MQCI") + 9] ^= 1; },
         Kind::Malformed,
         {3241, 3013}},
        {"unknown block type",
         [](mtftest::Backup& b) {
             b.bytes.replace(b.blocks.at("VOLB"), 4, "XXXX");
             mtftest::FixBlockChecksum(b.bytes, b.blocks.at("VOLB"));
         },
         Kind::Malformed,
         {3241, 3013}},
        {"block off its boundary",
         [](mtftest::Backup& b) {
             const auto at = b.blocks.at("SSET");
             b.bytes.insert(at, 4, '\0');
         },
         Kind::Malformed,
         {3241, 3013}},
        {"file list length past the end",
         [](mtftest::Backup& b) {
             const auto at = b.streams.at("MQCI");
             b.bytes[at + 14] = 0x7F;
             mtftest::FixStreamChecksum(b.bytes, at);
         },
         Kind::Truncated,
         {3203, 3013}},
        {"file count beyond the list",
         [](mtftest::Backup& b) {
             // The count follows the fixed fields of the description.
             std::size_t count = b.streams.at("MQCI") + 22 + 4 + 1 + 4 + 24 + 5;
             for (const std::size_t chars : {15, 25, 11, 19, 10, 8}) {
                 count += 2 + 2 * chars;
             }
             b.bytes[count + 1] = 0x7F;
         },
         Kind::Malformed,
         {3241, 3013}},
    };
}

TEST(MtfReader, ReadsTheSetAndEveryPage) {
    const auto backup = mtftest::Write(mtftest::TwoFileSet());
    testsupport::TempWorkstation ws;
    const auto path = ws.Root() / "full.bak";
    ws.WriteFile(path, backup.bytes);
    ASSERT_TRUE(emulator::mtf::IsTapeFormat(path));
    emulator::mtf::Reader reader(path);
    const auto& s = reader.Set();
    EXPECT_EQ(s.database, "Quillorant");
    EXPECT_EQ(s.serverName, "QUILLSRV\\SQLEXPRESS");
    EXPECT_EQ(s.backupName, "Quillorant-Full");
    EXPECT_EQ(s.databaseVersion, 904u);
    EXPECT_EQ(s.softwareMajor, 15);
    EXPECT_EQ(s.softwareBuild, 2000);
    ASSERT_EQ(s.files.size(), 2u);
    EXPECT_EQ(s.files[1].type, 'L');
    EXPECT_EQ(s.files[1].size, 2u * 8192);
    std::vector<std::pair<int, std::uint32_t>> pages;
    std::vector<std::size_t> runs;
    EXPECT_TRUE(reader.ReadPages([&](const emulator::mtf::DatabaseFile& f, std::uint32_t first,
                                     const char* data, std::size_t count) {
        runs.push_back(count);
        for (std::size_t i = 0; i < count; ++i) {
            const auto page = static_cast<std::uint32_t>(first + i);
            pages.emplace_back(f.fileId, page);
            EXPECT_EQ(std::string(data + i * 8192, 8192), mtftest::Page(f.fileId, page));
        }
        return true;
    }));
    EXPECT_EQ(pages, (std::vector<std::pair<int, std::uint32_t>>{{1, 0}, {1, 1}, {1, 4}}));
    EXPECT_EQ(runs, (std::vector<std::size_t>{2, 1})) << "pages 0-1 run together, 4 alone";
}

// The fuzz corpus's valid seed, written by fuzz/tools/make_seeds.py, reads
// whole: fuzzing starts from the reader's full path, and the two writers agree.
TEST(MtfReader, TheFuzzSeedIsAValidSet) {
    emulator::mtf::Reader reader(std::filesystem::path(QUILL_MTF_SEED_DIR) / "full.bak");
    EXPECT_EQ(reader.Set().database, "Tiny");
    ASSERT_EQ(reader.Set().files.size(), 2u);
    EXPECT_EQ(reader.Set().files[0].fileGroup, "PRIMARY");
    int pages = 0;
    EXPECT_TRUE(reader.ReadPages([&](const auto&, std::uint32_t, const char*, std::size_t n) {
        pages += static_cast<int>(n);
        return true;
    }));
    EXPECT_EQ(pages, 2);
}

// The seeds' own page checksums (written by the Python tool) agree with the
// reader's, and one changed bit among them is found.
TEST(MtfReader, TheFuzzSeedsPageChecksumsAgree) {
    const std::filesystem::path seeds(QUILL_MTF_SEED_DIR);
    emulator::mtf::Reader good(seeds / "page-checksums.bak");
    EXPECT_TRUE(
        good.ReadPages([](const auto&, std::uint32_t, const char*, std::size_t) { return true; }));
    emulator::mtf::Reader bad(seeds / "bad-page-checksum.bak");
    try {
        bad.ReadPages([](const auto&, std::uint32_t, const char*, std::size_t) { return true; });
        ADD_FAILURE() << "read without error";
    } catch (const BackupError& err) {
        EXPECT_EQ(static_cast<int>(err.kind), static_cast<int>(Kind::BadPage));
        EXPECT_EQ(err.file, 1);
        EXPECT_EQ(err.page, 2u);
    }
}

TEST(MtfReader, RefusesDamageAndWhatItCannotRead) {
    testsupport::TempWorkstation ws;
    const auto path = ws.Root() / "bad.bak";
    auto cases = Damages();
    auto flagged = [](auto set) { return [set](mtftest::Backup& b) { b = mtftest::Write(set); }; };
    auto compressed = mtftest::TwoFileSet();
    compressed.ssetCompression = 1;
    auto password = mtftest::TwoFileSet();
    password.ssetPassword = 1;
    auto encrypted = mtftest::TwoFileSet();
    encrypted.streamEncryption = 1;
    auto strayPage = mtftest::TwoFileSet();
    strayPage.files[0].pages.push_back(5);  // past its 5 pages
    cases.push_back({"compressed", flagged(compressed), Kind::Compressed, {}});
    cases.push_back({"password", flagged(password), Kind::Password, {}});
    cases.push_back({"encrypted", flagged(encrypted), Kind::Encrypted, {}});
    cases.push_back({"page past its file", flagged(strayPage), Kind::Damaged, {}});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = mtftest::Write(mtftest::TwoFileSet());
        c.apply(b);
        ws.WriteFile(path, b.bytes);
        try {
            emulator::mtf::Reader reader(path);
            reader.ReadPages(
                [](const auto&, std::uint32_t, const char*, std::size_t) { return true; });
            ADD_FAILURE() << "read without error";
        } catch (const BackupError& err) {
            EXPECT_EQ(static_cast<int>(err.kind), static_cast<int>(c.kind));
        }
    }
}

class MtfRestoreTest : public EmulatorTest {
  public:
    void SetUp() override {
        EmulatorTest::SetUp();
        fs::create_directories(Host("D:\\") / "Setup");
        fs::create_directories(Host("C:\\") / "MSSQL" / "Data");
        Put(mtftest::Write(mtftest::TwoFileSet()).bytes);
    }
    void Put(const std::string& bytes) { ws_.WriteFile(Host("D:\\Setup\\Sql.bak"), bytes); }
};

TEST_F(MtfRestoreTest, HeaderOnlyAnswersEveryColumn) {
    const auto r = Sql("RESTORE HEADERONLY FROM DISK = 'D:\\Setup\\Sql.bak'");
    ASSERT_EQ(r.Numbers(), std::vector<int>{});
    const std::vector<std::string> names = {"BackupName",
                                            "BackupDescription",
                                            "BackupType",
                                            "ExpirationDate",
                                            "Compressed",
                                            "Position",
                                            "DeviceType",
                                            "UserName",
                                            "ServerName",
                                            "DatabaseName",
                                            "DatabaseVersion",
                                            "DatabaseCreationDate",
                                            "BackupSize",
                                            "FirstLSN",
                                            "LastLSN",
                                            "CheckpointLSN",
                                            "DatabaseBackupLSN",
                                            "BackupStartDate",
                                            "BackupFinishDate",
                                            "SortOrder",
                                            "CodePage",
                                            "UnicodeLocaleId",
                                            "UnicodeComparisonStyle",
                                            "CompatibilityLevel",
                                            "SoftwareVendorId",
                                            "SoftwareVersionMajor",
                                            "SoftwareVersionMinor",
                                            "SoftwareVersionBuild",
                                            "MachineName"};
    EXPECT_EQ(r.columns, names);
    ASSERT_EQ(r.rows.size(), 1u);
    const auto size = std::to_string(fs::file_size(Host("D:\\Setup\\Sql.bak")));
    using O = std::optional<std::string>;
    const std::vector<O> expected = {"Quillorant-Full",
                                     "Full backup of Quillorant",
                                     "1",
                                     std::nullopt,
                                     "0",
                                     "1",
                                     "2",
                                     "QUILL\\Admin",
                                     "QUILLSRV\\SQLEXPRESS",
                                     "Quillorant",
                                     "904",
                                     "1700000000",
                                     size,
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt,
                                     std::nullopt,
                                     "1700003600",
                                     "1700003660",
                                     "52",
                                     "0",
                                     "1033",
                                     "196609",
                                     "150",
                                     "4608",
                                     "15",
                                     "0",
                                     "2000",
                                     "QUILLSRV"};
    EXPECT_EQ(r.rows[0], expected);
}

TEST_F(MtfRestoreTest, FileListOnlyAndVerifyOnly) {
    const auto r = Sql("RESTORE FILELISTONLY FROM DISK = 'D:\\Setup\\Sql.bak'");
    ASSERT_EQ(r.Numbers(), std::vector<int>{});
    EXPECT_EQ(r.columns, (std::vector<std::string>{"LogicalName", "PhysicalName", "Type",
                                                   "FileGroupName", "Size", "MaxSize", "FileId"}));
    using O = std::optional<std::string>;
    EXPECT_EQ(r.rows, (std::vector<std::vector<O>>{
                          {"Quillorant", "C:\\Program Files\\SQL\\Data\\Quillorant.mdf", "D",
                           "PRIMARY", "40960", "35184372080640", "1"},
                          {"Quillorant_log", "C:\\Program Files\\SQL\\Data\\Quillorant_log.ldf",
                           "L", std::nullopt, "16384", "2199023255552", "2"}}));
    const auto v = Sql("RESTORE VERIFYONLY FROM DISK = 'D:\\Setup\\Sql.bak'");
    ASSERT_EQ(v.Numbers(), std::vector<int>{3262});
    EXPECT_EQ(v.messages[0].text, "The backup set on file 1 is valid.");
}

TEST_F(MtfRestoreTest, DamageGivesSqlServersMessagesAndWritesNothing) {
    auto cases = Damages();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto b = mtftest::Write(mtftest::TwoFileSet());
        c.apply(b);
        Put(b.bytes);
        const auto h = Sql("RESTORE HEADERONLY FROM DISK = 'D:\\Setup\\Sql.bak'");
        EXPECT_EQ(h.Numbers(), c.messages);
        EXPECT_TRUE(h.rows.empty());
        ASSERT_FALSE(h.messages.empty());
        EXPECT_EQ(h.messages.back().text, "RESTORE HEADERONLY is terminating abnormally.");
        if (c.messages[0] == 3241) {
            EXPECT_EQ(h.messages[0].text,
                      "The media family on device 'D:\\Setup\\Sql.bak' is incorrectly formed. SQL "
                      "Server cannot process this media family.");
        }
        const auto f = Sql("RESTORE FILELISTONLY FROM DISK = 'D:\\Setup\\Sql.bak'");
        EXPECT_EQ(f.Numbers(), c.messages);
        const auto v = Sql("RESTORE VERIFYONLY FROM DISK = 'D:\\Setup\\Sql.bak'");
        EXPECT_EQ(v.Numbers(), c.messages);
        EXPECT_EQ(Listing(Host("C:\\MSSQL\\Data")), std::vector<std::string>{});
    }
}

// Damage after the file list: the header and list still read, the
// verification does not, and the reader alone says the same.
TEST_F(MtfRestoreTest, DamageAmongThePagesFailsOnlyTheVerification) {
    const auto valid = mtftest::Write(mtftest::TwoFileSet());
    const std::size_t pages = valid.streams.at("MQDA") + 22;
    struct Case {
        const char* name;
        std::size_t keep;
        std::vector<int> messages;
    };
    const Case cases[] = {
        {"inside the first page", pages + 100, {3203, 3013}},
        {"after the second page", pages + 2 * 8192, {3203, 3013}},
        {"before the set's end", valid.blocks.at("ESET"), {3203, 3013}},
        {"after the set's end", valid.blocks.at("SFMB"), {3262}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put(valid.bytes.substr(0, c.keep));
        EXPECT_EQ(Sql("RESTORE HEADERONLY FROM DISK = 'D:\\Setup\\Sql.bak'").rows.size(), 1u);
        EXPECT_EQ(Sql("RESTORE FILELISTONLY FROM DISK = 'D:\\Setup\\Sql.bak'").rows.size(), 2u);
        EXPECT_EQ(Sql("RESTORE VERIFYONLY FROM DISK = 'D:\\Setup\\Sql.bak'").Numbers(), c.messages);
    }
}

TEST_F(MtfRestoreTest, RefusalsOfWhatTheServerCannotRead) {
    struct Case {
        const char* name;
        void (*flag)(mtftest::Set&);
        std::vector<int> messages;
        std::string text;
    };
    const Case cases[] = {
        {"compressed",
         [](mtftest::Set& s) { s.ssetCompression = 1; },
         {3241, 3013},
         "The media family on device 'D:\\Setup\\Sql.bak' is incorrectly formed. SQL Server "
         "cannot process this media family."},
        {"password",
         [](mtftest::Set& s) { s.ssetPassword = 1; },
         {3279, 3013},
         "Access is denied due to a password failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto set = mtftest::TwoFileSet();
        c.flag(set);
        Put(mtftest::Write(set).bytes);
        for (const char* what : {"HEADERONLY", "FILELISTONLY", "VERIFYONLY"}) {
            const auto r =
                Sql(std::string("RESTORE ") + what + " FROM DISK = 'D:\\Setup\\Sql.bak'");
            EXPECT_EQ(r.Numbers(), c.messages) << what;
            ASSERT_FALSE(r.messages.empty());
            EXPECT_EQ(r.messages[0].text, c.text);
        }
    }
    // Encrypted sets pass the description and stop at the pages.
    auto set = mtftest::TwoFileSet();
    set.streamEncryption = 1;
    Put(mtftest::Write(set).bytes);
    EXPECT_EQ(Sql("RESTORE VERIFYONLY FROM DISK = 'D:\\Setup\\Sql.bak'").Numbers(),
              (std::vector<int>{33111, 3013}));
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

const char* const kRestoreQ =
    "RESTORE DATABASE Quillorant FROM DISK = 'D:\\Setup\\Sql.bak' WITH MOVE 'Quillorant' TO "
    "'C:\\MSSQL\\Data\\Q.mdf', MOVE 'Quillorant_log' TO 'C:\\MSSQL\\Data\\Q.ldf'";

TEST_F(MtfRestoreTest, RestoreWithMovePutsEveryPageAtItsNumber) {
    const auto r = Sql(kRestoreQ);
    ASSERT_EQ(r.Numbers(), (std::vector<int>{4035, 4035, 3014}));
    EXPECT_EQ(r.messages[0].text,
              "Processed 3 pages for database 'Quillorant', file 'Quillorant' on file 1.");
    EXPECT_EQ(r.messages[1].text,
              "Processed 0 pages for database 'Quillorant', file 'Quillorant_log' on file 1.");
    EXPECT_EQ(r.messages[2].text.rfind("RESTORE DATABASE successfully processed 3 pages in ", 0),
              0u);
    EXPECT_TRUE(HasDatabase("Quillorant"));
    // Nothing else in the folder: no temporary file left beside the two.
    EXPECT_EQ(Listing(Host("C:\\MSSQL\\Data")), (std::vector<std::string>{"Q.ldf", "Q.mdf"}));

    // The data file at the size the backup records, each page at the offset
    // its number gives, the pages the backup does not hold as zeros.
    const std::string data = ReadAll(Host("C:\\MSSQL\\Data\\Q.mdf"));
    ASSERT_EQ(data.size(), 5u * 8192);
    for (std::uint32_t page = 0; page < 5; ++page) {
        SCOPED_TRACE(page);
        const bool held = page == 0 || page == 1 || page == 4;
        EXPECT_EQ(data.substr(page * 8192, 8192),
                  held ? mtftest::Page(1, page) : std::string(8192, '\0'));
    }
    EXPECT_EQ(ReadAll(Host("C:\\MSSQL\\Data\\Q.ldf")), std::string(2 * 8192, '\0'));
}

// Pages that carry SQL Server's checksum are checked: whole ones restore as
// they are, a changed bit stops the verification as it would the restore.
TEST_F(MtfRestoreTest, PageChecksumsAreChecked) {
    auto set = mtftest::TwoFileSet();
    set.pageChecksums = true;
    auto backup = mtftest::Write(set);
    Put(backup.bytes);
    ASSERT_EQ(Sql(kRestoreQ).Numbers(), (std::vector<int>{4035, 4035, 3014}));
    EXPECT_EQ(ReadAll(Host("C:\\MSSQL\\Data\\Q.mdf")).substr(8192, 8192),
              mtftest::Page(1, 1, true));
    backup.bytes[backup.streams.at("MQDA") + 22 + 8192 + 5000] ^= 0x10;  // inside page 1
    Put(backup.bytes);
    const auto v = Sql("RESTORE VERIFYONLY FROM DISK = 'D:\\Setup\\Sql.bak'");
    EXPECT_EQ(v.Numbers(), (std::vector<int>{3183, 3013}));
    EXPECT_EQ(v.messages[0].text,
              "RESTORE detected an error on page (1:1) in database \"Quillorant\" as read from the "
              "backup set.");
}

// The existing restore's rules hold for these backups too: the same backup
// again is this database's tail-of-log question, another database's name a
// different database, REPLACE overwrites, an unknown MOVE is refused.
TEST_F(MtfRestoreTest, RestoreKeepsTheExistingRules) {
    ASSERT_EQ(Sql(kRestoreQ).Numbers(), (std::vector<int>{4035, 4035, 3014}));
    EXPECT_EQ(Sql(kRestoreQ).Numbers(), (std::vector<int>{3159, 3013}));
    const auto moved =
        Sql("RESTORE DATABASE Autre FROM DISK = 'D:\\Setup\\Sql.bak' WITH MOVE 'Quillorant' TO "
            "'C:\\MSSQL\\Data\\Q.mdf', MOVE 'Quillorant_log' TO 'C:\\MSSQL\\Data\\A.ldf'");
    EXPECT_EQ(moved.Numbers(), (std::vector<int>{1834, 3156, 3119, 3013}));
    ASSERT_EQ(Sql("CREATE DATABASE Autre").Numbers(), std::vector<int>{});
    EXPECT_EQ(Sql("RESTORE DATABASE Autre FROM DISK = 'D:\\Setup\\Sql.bak' WITH MOVE 'Quillorant' "
                  "TO 'C:\\MSSQL\\Data\\A.mdf', MOVE 'Quillorant_log' TO 'C:\\MSSQL\\Data\\A.ldf'")
                  .Numbers(),
              (std::vector<int>{3154, 3013}));
    EXPECT_EQ(Sql(std::string(kRestoreQ) + ", REPLACE").Numbers(),
              (std::vector<int>{4035, 4035, 3014}));
    const auto unknown = Sql(
        "RESTORE DATABASE Neuve FROM DISK = 'D:\\Setup\\Sql.bak' WITH MOVE 'Quillorant_data' TO "
        "'C:\\MSSQL\\Data\\N.mdf'");
    EXPECT_EQ(unknown.Numbers(), (std::vector<int>{3234, 3013}));
    EXPECT_EQ(Listing(Host("C:\\MSSQL\\Data")), (std::vector<std::string>{"Q.ldf", "Q.mdf"}));
    const auto stats = Sql(std::string(kRestoreQ) + ", REPLACE, STATS = 50");
    EXPECT_EQ(stats.Numbers(), (std::vector<int>{3211, 3211, 4035, 4035, 3014}));
    EXPECT_EQ(stats.messages[1].text, "100 percent processed.");
}

// What the server cannot restore is refused with SQL Server's message, and
// neither a file nor a database is left.
TEST_F(MtfRestoreTest, RestoreRefusalsLeaveNothing) {
    struct Case {
        const char* name;
        std::function<std::string()> backup;
        std::vector<int> messages;
        std::string text;
    };
    auto with = [](void (*flag)(mtftest::Set&)) {
        return [flag] {
            auto set = mtftest::TwoFileSet();
            flag(set);
            return mtftest::Write(set).bytes;
        };
    };
    const std::string malformed =
        "The media family on device 'D:\\Setup\\Sql.bak' is incorrectly formed. SQL Server "
        "cannot process this media family.";
    const auto valid = mtftest::Write(mtftest::TwoFileSet());
    const Case cases[] = {
        {"differential",
         with([](mtftest::Set& s) { s.backupType = 5; }),
         {3117, 3013},
         "The log or differential backup cannot be restored because no files are ready to "
         "rollforward."},
        {"log",
         with([](mtftest::Set& s) { s.backupType = 2; }),
         {3135, 3013},
         "The backup set in file 'D:\\Setup\\Sql.bak' was created by BACKUP LOG and cannot be "
         "used for this restore operation."},
        {"compressed set",
         with([](mtftest::Set& s) { s.ssetCompression = 1; }),
         {3241, 3013},
         malformed},
        {"compressed media",
         [] { return std::string("MSSQLBAK\x02\0\0\0", 12) + std::string(8180, '\xFF'); },
         {3241, 3013},
         malformed},
        {"password",
         with([](mtftest::Set& s) { s.ssetPassword = 1; }),
         {3279, 3013},
         "Access is denied due to a password failure"},
        {"encrypted",
         with([](mtftest::Set& s) { s.streamEncryption = 1; }),
         {33111, 3013},
         "Cannot find server certificate with thumbprint of the backup set."},
        {"page past its file",
         with([](mtftest::Set& s) { s.files[0].pages.push_back(5); }),
         {3189, 3013},
         "Damage to the backup set was detected."},
        {"page checksum",
         [] {
             auto set = mtftest::TwoFileSet();
             set.pageChecksums = true;
             auto b = mtftest::Write(set);
             b.bytes[b.streams.at("MQDA") + 22 + 2 * 8192 + 1000] ^= 1;  // inside page 4
             return b.bytes;
         },
         {3183, 3013},
         "RESTORE detected an error on page (1:4) in database \"Quillorant\" as read from the "
         "backup set."},
        {"cut among the pages",
         [&] { return valid.bytes.substr(0, valid.streams.at("MQDA") + 22 + 2 * 8192); },
         {3203, 3013},
         "Read on \"D:\\Setup\\Sql.bak\" failed: 38(Reached the end of the file.)"},
        {"cut before the set's end",
         [&] { return valid.bytes.substr(0, valid.blocks.at("ESET")); },
         {3203, 3013},
         "Read on \"D:\\Setup\\Sql.bak\" failed: 38(Reached the end of the file.)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Put(c.backup());
        const auto r = Sql(kRestoreQ);
        EXPECT_EQ(r.Numbers(), c.messages);
        ASSERT_EQ(r.messages.size(), 2u);
        EXPECT_EQ(r.messages[0].text, c.text);
        EXPECT_EQ(r.messages[1].text, "RESTORE DATABASE is terminating abnormally.");
        EXPECT_EQ(Listing(Host("C:\\MSSQL\\Data")), std::vector<std::string>{});
        EXPECT_FALSE(HasDatabase("Quillorant"));
    }
}

TEST_F(MtfRestoreTest, TheEmulatorsOwnBackupsAnswerToo) {
    fs::create_directories(Host("C:\\") / "Orig");
    ASSERT_EQ(Sql("CREATE DATABASE Shop ON (NAME = Shop, FILENAME = 'C:\\Orig\\Shop.mdf', SIZE = "
                  "2MB) LOG ON (NAME = Shop_log, FILENAME = 'C:\\Orig\\Shop_log.ldf', SIZE = 1MB)")
                  .Numbers(),
              std::vector<int>{});
    ASSERT_EQ(Sql("BACKUP DATABASE Shop TO DISK = 'D:\\Setup\\Shop.bak'").Numbers(),
              (std::vector<int>{4035, 4035, 3014}));
    const auto h = Sql("RESTORE HEADERONLY FROM DISK = 'D:\\Setup\\Shop.bak'");
    ASSERT_EQ(h.Numbers(), std::vector<int>{});
    ASSERT_EQ(h.rows.size(), 1u);
    EXPECT_EQ(h.rows[0][2], "1");         // full
    EXPECT_EQ(h.rows[0][9], "Shop");      // DatabaseName
    EXPECT_EQ(h.rows[0][10], "957");      // DatabaseVersion
    EXPECT_EQ(h.rows[0][12], "3145728");  // BackupSize: the files' bytes
    EXPECT_EQ(h.rows[0][25], "16");
    const auto f = Sql("RESTORE FILELISTONLY FROM DISK = 'D:\\Setup\\Shop.bak'");
    ASSERT_EQ(f.rows.size(), 2u);
    EXPECT_EQ(f.rows[0][0], "Shop");
    EXPECT_EQ(f.rows[0][1], "C:\\Orig\\Shop.mdf");
    EXPECT_EQ(f.rows[1][2], "L");
    EXPECT_EQ(f.rows[1][6], "2");
    EXPECT_EQ(Sql("RESTORE VERIFYONLY FROM DISK = 'D:\\Setup\\Shop.bak'").Numbers(),
              std::vector<int>{3262});
}

}  // namespace
}  // namespace emulatortest
