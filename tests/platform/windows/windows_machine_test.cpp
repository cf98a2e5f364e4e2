// The Windows machine's files, folders, name and executable, and TIniFile on
// it, against the system under Wine: Windows paths as the program gives
// them, refusals that leave the file as it was, and INI writes that keep
// every other byte.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "platform/core/exception.h"
#include "platform/core/profile.h"
#include "platform/windows/machine.h"
#include "settings/connection_settings.h"

// After the platform's headers: Windows defines TRUE as a macro.
#include "platform/windows/win32.h"

namespace {

using namespace platform::literals;
using platform::AnsiString;

class WindowsMachineFiles : public testing::Test {
  protected:
    void SetUp() override {
        char temp[MAX_PATH];
        ASSERT_NE(GetTempPathA(MAX_PATH, temp), 0u);
        dir_ = std::string(temp) + "quill-machine-" + std::to_string(GetCurrentProcessId());
        Remove(dir_);
        ASSERT_TRUE(CreateDirectoryA(dir_.c_str(), nullptr)) << dir_;
        char current[MAX_PATH];
        ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, current), 0u);
        current_ = current;
    }
    void TearDown() override {
        SetCurrentDirectoryA(current_.c_str());
        Remove(dir_);
    }
    // Removes a tree made by the test, read-only entries included.
    static void Remove(const std::string& path) {
        const ::DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            return;
        }
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
            DeleteFileA(path.c_str());
            return;
        }
        WIN32_FIND_DATAA entry;
        HANDLE find = FindFirstFileA((path + "\\*").c_str(), &entry);
        if (find != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = entry.cFileName;
                if (name != "." && name != "..") {
                    Remove(path + "\\" + name);
                }
            } while (FindNextFileA(find, &entry));
            FindClose(find);
        }
        RemoveDirectoryA(path.c_str());
    }
    std::string In(const std::string& name) const { return dir_ + "\\" + name; }
    void Put(const std::string& path, const std::string& bytes) const {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE) << path;
        ::DWORD written = 0;
        ASSERT_TRUE(
            WriteFile(file, bytes.data(), static_cast<::DWORD>(bytes.size()), &written, nullptr));
        CloseHandle(file);
    }
    // The file's bytes, read by the system itself.
    static std::optional<std::string> Bytes(const std::string& path) {
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return std::nullopt;
        }
        std::string bytes;
        char buffer[4096];
        ::DWORD n = 0;
        while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0) {
            bytes.append(buffer, n);
        }
        CloseHandle(file);
        return bytes;
    }
    static AnsiString ErrorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const platform::Exception& e) {
            return e.Message();
        }
        return "(no error)";
    }

    platform::windows::WindowsMachine machine_;
    std::string dir_;
    std::string current_;
};

TEST_F(WindowsMachineFiles, PathsAndTests) {
    ASSERT_TRUE(CreateDirectoryA(In("Sub").c_str(), nullptr));
    Put(In("Sub\\f.ini"), "x");
    ASSERT_TRUE(SetCurrentDirectoryA(In("Sub").c_str()));
    struct Row {
        std::string path;
        std::string expanded;
        bool file;
        bool folder;
    };
    const Row rows[] = {
        {"f.ini", In("Sub\\f.ini"), true, false},
        {"..\\Sub\\.\\F.INI", In("Sub\\F.INI"), true, false},
        {In("Sub/f.ini"), In("Sub\\f.ini"), true, false},
        {In("sub"), In("sub"), false, true},
        {"..", dir_, false, true},
        {"missing.ini", In("Sub\\missing.ini"), false, false},
        {"", "", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(machine_.ExpandFileName(row.path), row.expanded);
        EXPECT_EQ(machine_.FileExists(row.path), row.file);
        EXPECT_EQ(machine_.DirectoryExists(row.path), row.folder);
        EXPECT_EQ(machine_.DirectoryWritable(row.path), row.folder);
    }
    // A folder the system reports read-only. Wine keeps no read-only
    // attribute of its own on folders (SetFileAttributesA ignores it) and
    // reports it for a Unix folder without write bits, such as /proc.
    const char* readOnly = "Z:\\proc";
    ASSERT_EQ(GetFileAttributesA(readOnly) & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY),
              static_cast<::DWORD>(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY));
    EXPECT_TRUE(machine_.DirectoryExists(readOnly));
    EXPECT_FALSE(machine_.DirectoryWritable(readOnly));
}

TEST_F(WindowsMachineFiles, ForceDirectories) {
    EXPECT_TRUE(machine_.ForceDirectories(In("A\\B\\C\\")));
    EXPECT_TRUE(machine_.DirectoryExists(In("A\\B\\C")));
    EXPECT_TRUE(machine_.ForceDirectories(In("A\\B")));  // already there
    // Windows-1252 names reach the system as such.
    EXPECT_TRUE(
        machine_.ForceDirectories(In("Donn\xE9"
                                     "es")));
    const std::wstring wide = std::wstring(dir_.begin(), dir_.end()) + L"\\Donn\u00E9es";
    EXPECT_NE(GetFileAttributesW(wide.c_str()), INVALID_FILE_ATTRIBUTES);
    Put(In("file"), "x");
    EXPECT_FALSE(machine_.ForceDirectories(In("file")));
    EXPECT_FALSE(machine_.ForceDirectories(In("file\\below")));
    EXPECT_FALSE(machine_.ForceDirectories(""));
}

TEST_F(WindowsMachineFiles, ReadFile) {
    const std::string bytes("a\0b\r\n\xE9", 6);
    Put(In("f.bin"), bytes);
    EXPECT_EQ(machine_.ReadFile(In("f.bin")), bytes);
    EXPECT_EQ(machine_.ReadFile(In("missing")), std::nullopt);
    EXPECT_EQ(machine_.ReadFile(In("missing\\below")), std::nullopt);
    EXPECT_EQ(ErrorOf([&] { machine_.ReadFile(dir_); }),
              "Cannot read '" + dir_ + "': it is a folder");
    // A file another program holds without sharing.
    HANDLE held = CreateFileA(In("f.bin").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    const AnsiString error = ErrorOf([&] { machine_.ReadFile(In("f.bin")); });
    CloseHandle(held);
    EXPECT_EQ(error, "Cannot read '" + In("f.bin") +
                         "': " + platform::windows::SystemMessage(ERROR_SHARING_VIOLATION));
}

TEST_F(WindowsMachineFiles, UpdateFile) {
    const auto append = [](const std::optional<std::string>& old) {
        return std::optional<std::string>(old.value_or("(none)") + "+");
    };
    machine_.UpdateFile(In("new.ini"), append);
    EXPECT_EQ(Bytes(In("new.ini")), "(none)+");
    machine_.UpdateFile(In("new.ini"), append);
    EXPECT_EQ(Bytes(In("new.ini")), "(none)++");
    machine_.UpdateFile(In("new.ini"), [](const auto&) { return std::nullopt; });
    EXPECT_EQ(Bytes(In("new.ini")), "(none)++") << "nothing to write";

    // A hidden file stays hidden.
    ASSERT_TRUE(SetFileAttributesA(In("new.ini").c_str(), FILE_ATTRIBUTE_HIDDEN));
    machine_.UpdateFile(In("new.ini"), append);
    EXPECT_EQ(Bytes(In("new.ini")), "(none)+++");
    EXPECT_NE(GetFileAttributesA(In("new.ini").c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);

    // Refusals: the file as it was, the folder never made, `change` not run.
    Put(In("ro.ini"), "[Main]\r\nA=1\r\n");
    ASSERT_TRUE(SetFileAttributesA(In("ro.ini").c_str(), FILE_ATTRIBUTE_READONLY));
    struct Row {
        std::string path;
        std::string reason;
    };
    const Row rows[] = {
        {In("ro.ini"), "the file is read-only"},
        {In("Missing\\x.ini"), "the folder does not exist"},
        {In("Missing\\Deeper\\x.ini"), "the folder does not exist"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.path);
        bool ran = false;
        EXPECT_EQ(ErrorOf([&] {
                      machine_.UpdateFile(row.path, [&](const auto&) {
                          ran = true;
                          return std::optional<std::string>("changed");
                      });
                  }),
                  "Cannot write '" + row.path + "': " + row.reason);
        EXPECT_FALSE(ran);
    }
    EXPECT_EQ(Bytes(In("ro.ini")), "[Main]\r\nA=1\r\n");
    EXPECT_EQ(GetFileAttributesA(In("ro.ini").c_str()) & FILE_ATTRIBUTE_READONLY,
              static_cast<::DWORD>(FILE_ATTRIBUTE_READONLY));
    EXPECT_FALSE(machine_.DirectoryExists(In("Missing")));

    // An exception from `change` leaves the file.
    EXPECT_THROW(machine_.UpdateFile(In("new.ini"),
                                     [](const auto&) -> std::optional<std::string> {
                                         throw platform::Exception("no");
                                     }),
                 platform::Exception);
    EXPECT_EQ(Bytes(In("new.ini")), "(none)+++");

    // Nothing is left beside the files: no temporary file, no lock file.
    WIN32_FIND_DATAA entry;
    HANDLE find = FindFirstFileA(In("*").c_str(), &entry);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    std::vector<std::string> names;
    do {
        names.push_back(entry.cFileName);
    } while (FindNextFileA(find, &entry));
    FindClose(find);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{".", "..", "new.ini", "ro.ini"}));
}

// Config.ini through TIniFile: the one value changes, every other byte stays.
TEST_F(WindowsMachineFiles, ConfigIniKeepsEveryOtherByte) {
    struct Row {
        const char* what;
        std::string before;
        std::string after;
    };
    const Row rows[] = {
        {"the value replaced", "; r\xE9glages\r\n[Main]\r\nSQLServerName=ANCIEN\r\nSAPWD=00\r\n",
         "; r\xE9glages\r\n[Main]\r\nSQLServerName=POSTE-7\r\nSAPWD=00\r\n"},
        {"the key added at the end of its section",
         "[Main]\r\nLangue=FR\r\n\r\n[Imprimantes]\r\nA=1\r\n",
         "[Main]\r\nLangue=FR\r\nSQLServerName=POSTE-7\r\n\r\n[Imprimantes]\r\nA=1\r\n"},
        {"LF line ends, no final line end", "[Main]\nSQLServerName=X\nB=2",
         "[Main]\nSQLServerName=POSTE-7\nB=2"},
        {"a UTF-8 BOM", "\xEF\xBB\xBF[Main]\r\nSQLServerName=X\r\n",
         "\xEF\xBB\xBF[Main]\r\nSQLServerName=POSTE-7\r\n"},
        {"the section made", "[Autre]\r\nA=1\r\n",
         "[Autre]\r\nA=1\r\n[Main]\r\nSQLServerName=POSTE-7\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Put(In("Config.ini"), row.before);
        platform::TIniFile ini(machine_, In("Config.ini"));
        ini.WriteString(settings::kMainSection, settings::kServerNameKey, "POSTE-7");
        EXPECT_EQ(Bytes(In("Config.ini")), row.after);
        EXPECT_EQ(ini.ReadString(settings::kMainSection, settings::kServerNameKey, "?"), "POSTE-7");
    }
    // A read-only Config.ini is refused and left as it was.
    Put(In("Config.ini"), rows[0].before);
    ASSERT_TRUE(SetFileAttributesA(In("Config.ini").c_str(), FILE_ATTRIBUTE_READONLY));
    platform::TIniFile ini(machine_, In("Config.ini"));
    EXPECT_EQ(ErrorOf([&] {
                  ini.WriteString(settings::kMainSection, settings::kServerNameKey, "POSTE-7");
              }),
              "Impossible d'écrire dans "_ansi + In("Config.ini"));
    EXPECT_EQ(Bytes(In("Config.ini")), rows[0].before);
}

TEST(WindowsMachine, NameAndExecutable) {
    platform::windows::WindowsMachine machine;
    char system[MAX_COMPUTERNAME_LENGTH + 1];
    ::DWORD systemSize = sizeof system;
    ASSERT_TRUE(::GetComputerNameA(system, &systemSize));
    char name[MAX_COMPUTERNAME_LENGTH + 1];
    platform::DWORD size = sizeof name;
    ASSERT_EQ(machine.GetComputerNameA(name, &size), TRUE);
    EXPECT_EQ(std::string(name, size), std::string(system, systemSize));
    platform::DWORD small = 1;
    EXPECT_EQ(machine.GetComputerNameA(name, &small), FALSE);
    EXPECT_EQ(small, systemSize + 1) << "the length needed, NUL included";
    EXPECT_EQ(machine.GetComputerNameA(name, nullptr), FALSE);

    const AnsiString exe = machine.ExecutableFileName();
    EXPECT_EQ(exe, machine.ExpandFileName(exe));
    EXPECT_TRUE(machine.FileExists(exe));
    const std::string tail = "\\windows_machine_test.exe";
    ASSERT_GT(exe.size(), tail.size());
    EXPECT_EQ(exe.substr(exe.size() - tail.size()), tail);
}

}  // namespace
