// Windows paths reduced as GetFullPathName reduces them, with no disk behind
// them: the one reduction every back end maps onto its drives.
#include "platform/core/windows_paths.h"

#include <gtest/gtest.h>

namespace {

using platform::AnsiString;
using platform::ReduceWindowsPath;
using platform::WindowsFullPath;

std::optional<WindowsFullPath> Current(const char drive, std::vector<AnsiString> parts) {
    WindowsFullPath folder;
    folder.drive = drive;
    folder.parts = std::move(parts);
    return folder;
}

TEST(WindowsPaths, ReduceAsGetFullPathName) {
    struct Row {
        const char* path;
        const char* full;  // empty: no drive form
    };
    const Row rows[] = {
        {"C:\\A\\B", "C:\\A\\B"},
        {"c:/a/b/", "C:\\a\\b\\"},
        {"C:\\A\\.\\B\\..\\C", "C:\\A\\C"},
        {"C:\\..\\..\\A", "C:\\A"},
        {"C:", "C:\\"},
        {"C:A", "C:\\A"},  // no per-drive current folders
        {"D:\\\\A\\\\\\B", "D:\\A\\B"},
        {"Data\\F.mdf", "E:\\Work\\Data\\F.mdf"},
        {"..\\F", "E:\\F"},
        {"\\Root", "E:\\Root"},
        {"C:\\L'Atelier\\*.bak", "C:\\L'Atelier\\*.bak"},  // wildcards stay
        {"\\\\server\\share\\f", ""},
        {"\\\\?\\C:\\f", ""},
        {"1:\\f", ""},
        {"C:\\a|b", ""},
        {"C:\\a\"b", ""},
        {"", ""},
    };
    for (const Row& row : rows) {
        const auto full = ReduceWindowsPath(row.path, [] { return Current('E', {"Work"}); });
        EXPECT_EQ(full ? full->Text() : AnsiString(), row.full) << row.path;
    }
}

TEST(WindowsPaths, TheCurrentFolderIsAskedForOnlyByARelativePath) {
    int asked = 0;
    const auto current = [&] {
        ++asked;
        return std::optional<WindowsFullPath>();
    };
    EXPECT_TRUE(ReduceWindowsPath("C:\\A", current));
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(ReduceWindowsPath("A", current)) << "no current folder, no full path";
    EXPECT_EQ(asked, 1);
}

}  // namespace
