// The hive file: load, update, import, export.
#include "platform/linux/hive.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/testing/temp_workstation.h"

namespace fs = std::filesystem;
using namespace platform;
using testsupport::ReadFile;

namespace {

class HiveTest : public testing::Test {
  protected:
    fs::path HiveFile() const { return ws_.Station().HivePath(); }
    testsupport::TempWorkstation ws_;
};

TEST_F(HiveTest, AMissingFileIsAnEmptyHiveAndLoadingWritesNothing) {
    Hive hive(ws_.Station());
    EXPECT_FALSE(hive.Exists());
    EXPECT_TRUE(hive.Writable());
    EXPECT_TRUE(hive.Load().SubKeys().empty());
    EXPECT_EQ(hive.Export(), "REGEDIT4\r\n\r\n");
    EXPECT_FALSE(fs::exists(HiveFile()));
    EXPECT_TRUE(fs::is_empty(ws_.Root() / "registry"));
}

TEST_F(HiveTest, CreateIfMissingKeepsAnExistingHive) {
    Hive hive(ws_.Station());
    hive.CreateIfMissing();
    EXPECT_EQ(ReadFile(HiveFile()), "REGEDIT4\r\n\r\n");
    ws_.WriteFile(HiveFile(), "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n");
    hive.CreateIfMissing();
    EXPECT_EQ(ReadFile(HiveFile()), "REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n");
}

TEST_F(HiveTest, ImportMergesAndDeletesAsRegeditDoes) {
    Hive hive(ws_.Station());
    hive.Import(
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\n\"keep\"=\"1\"\n\"drop\"=\"2\"\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone\\Child]\n");
    hive.Import(
        "REGEDIT4\n[HKLM\\software\\a]\n\"DROP\"=-\n\"new\"=dword:7\n"
        "[-HKLM\\SOFTWARE\\gone]\n[HKCR\\.q]\n@=\"q.file\"\n");
    const std::string expected =
        "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE]\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\A]\r\n\"keep\"=\"1\"\r\n\"new\"=dword:00000007\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes]\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\.q]\r\n@=\"q.file\"\r\n\r\n";
    EXPECT_EQ(ReadFile(HiveFile()), expected);
    EXPECT_EQ(hive.Export(), expected);
}

TEST_F(HiveTest, UpdateThatChangesNothingDoesNotRewrite) {
    Hive hive(ws_.Station());
    hive.Import("REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"1\"\n");
    const auto before = fs::last_write_time(HiveFile());
    fs::last_write_time(HiveFile(), before - std::chrono::hours(1));
    hive.Import("REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"1\"\n");
    hive.Update([](RegKey&) { return false; });
    EXPECT_EQ(fs::last_write_time(HiveFile()), before - std::chrono::hours(1));
}

// A malformed hive is an error, and is never overwritten.
TEST_F(HiveTest, AMalformedHiveIsNeverOverwritten) {
    const std::string bad = "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"v\"=oops\r\n";
    ws_.WriteFile(HiveFile(), bad);
    Hive hive(ws_.Station());
    try {
        hive.Load();
        FAIL();
    } catch (const RegFormatError& e) {
        EXPECT_NE(e.Message().find("HKEY_LOCAL_MACHINE.reg: line 3: unknown value data"),
                  std::string::npos)
            << e.Message();
    }
    EXPECT_THROW(hive.Import("REGEDIT4\n[HKEY_LOCAL_MACHINE\\B]\n"), RegFormatError);
    EXPECT_THROW(hive.Update([](RegKey&) { return true; }), RegFormatError);
    EXPECT_NO_THROW(hive.CreateIfMissing());
    EXPECT_EQ(ReadFile(HiveFile()), bad);
}

TEST_F(HiveTest, AMalformedImportChangesNothing) {
    Hive hive(ws_.Station());
    hive.Import("REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n\"v\"=\"1\"\n");
    const std::string before = ReadFile(HiveFile());
    EXPECT_THROW(hive.Import("REGEDIT4\n[HKEY_LOCAL_MACHINE\\B]\n\"w\"=\"2\"\n\"x\"=bad\n"),
                 RegFormatError);
    EXPECT_EQ(ReadFile(HiveFile()), before);
}

TEST_F(HiveTest, AReadOnlyHiveRefusesUpdates) {
    Hive hive(ws_.Station());
    hive.Import("REGEDIT4\n[HKEY_LOCAL_MACHINE\\A]\n");
    const std::string before = ReadFile(HiveFile());
    fs::permissions(HiveFile(), fs::perms(0444));
    EXPECT_FALSE(hive.Writable());
    EXPECT_THROW(hive.Import("REGEDIT4\n[HKEY_LOCAL_MACHINE\\B]\n"), EOSError);
    EXPECT_EQ(ReadFile(HiveFile()), before);
    EXPECT_NE(hive.Load().FindPath("A"), nullptr);  // reads still work
}

TEST_F(HiveTest, AMissingRegistryFolderIsAnErrorAndIsNotCreated) {
    fs::remove_all(ws_.Root() / "registry");
    EXPECT_THROW(ws_.Hive().Import("REGEDIT4\n[HKEY_LOCAL_MACHINE\\B]\n"), EOSError);
    EXPECT_FALSE(fs::exists(ws_.Root() / "registry"));
}

TEST_F(HiveTest, AnEmptyFileIsAnEmptyHive) {
    ws_.WriteFile(HiveFile(), "");
    EXPECT_TRUE(ws_.Hive().Load().SubKeys().empty());
}

// A hive whose keys are nested 50,000 deep, far below Windows' 512 levels:
// refused with the line at fault, by every use of the hive, and the file
// is left as it was.
std::string DeepPath(std::size_t depth) {
    std::string path = "HKEY_LOCAL_MACHINE";
    for (std::size_t i = 0; i < depth; ++i)
        path += "\\k";
    return path;
}

TEST_F(HiveTest, KeysDeeperThanWindowsAllowsAreRefusedWithTheLine) {
    const std::string deep = "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\A]\r\n\"x\"=\"1\"\r\n\r\n[" +
                             DeepPath(50000) + "]\r\n\"y\"=\"2\"\r\n";
    ws_.WriteFile(HiveFile(), deep);
    Hive hive(ws_.Station());
    for (const auto& use : std::vector<std::function<void()>>{
             [&] { hive.Load(); }, [&] { hive.Update([](RegKey&) { return true; }); },
             [&] { hive.Import("REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\B]\r\n"); },
             [&] { hive.Export(); }}) {
        try {
            use();
            ADD_FAILURE() << "a 50,000-deep hive was taken";
        } catch (const RegFormatError& e) {
            EXPECT_EQ(e.Line(), 6);
            EXPECT_NE(e.Message().find("line 6: the key path is 50000 levels deep, deeper than "
                                       "the 512 levels Windows allows"),
                      AnsiString::npos)
                << e.Message();
        }
    }
    EXPECT_EQ(ReadFile(HiveFile()), deep);

    // Importing such a text into a good hive changes nothing either.
    ws_.WriteFile(HiveFile(), "REGEDIT4\r\n\r\n");
    EXPECT_THROW(hive.Import("REGEDIT4\r\n[HKEY_CLASSES_ROOT" + DeepPath(511).substr(18) + "]\r\n",
                             "deep.reg"),
                 RegFormatError);
    EXPECT_EQ(ReadFile(HiveFile()), "REGEDIT4\r\n\r\n");

    // 512 levels are Windows' own limit, and they are kept.
    hive.Import("REGEDIT4\r\n[" + DeepPath(512) + "]\r\n\"z\"=\"3\"\r\n");
    const RegKey tree = hive.Load();
    const RegKey* key = tree.FindPath(DeepPath(512).substr(19));
    ASSERT_NE(key, nullptr);
    EXPECT_NE(key->FindValue("z"), nullptr);
}

// A tree built deeper in memory than any text may make it is released
// without recursion; the writer keeps its order with its own stack.
TEST(RegKeyTree, AnyDepthIsReleasedWithoutRecursionAndWrittenInOrder) {
    {
        RegKey root;
        RegKey* key = &root;
        for (int i = 0; i < 100000; ++i)
            key = &key->CreateSubKey("k");
    }
    RegKey root;
    RegKey* key = &root;
    for (int i = 0; i < 500; ++i) {
        RegKey& sub = key->CreateSubKey("k");
        key->CreateSubKey("z").SetValue("", REG_SZ, std::string("z", 2));
        key = &sub;
    }
    key->SetValue("v", REG_DWORD, std::string(4, '\0'));
    const std::string text = WriteRegText(root);
    EXPECT_EQ(text.substr(0, 62),
              "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\k]\r\n\r\n[HKEY_LOCAL_MACHINE\\k\\k]");
    const std::string last = DeepPath(500) + "]\r\n\"v\"=dword:00000000\r\n\r\n[" + DeepPath(499) +
                             "\\z]\r\n@=\"z\"\r\n\r\n[";
    EXPECT_NE(text.find(last), std::string::npos);
    EXPECT_EQ(WriteRegText(ParseRegTree(text)), text);
}

}  // namespace
