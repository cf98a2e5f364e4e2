// The project's own INI reading against the system's GetPrivateProfileStringA,
// file by file, key by key: where they differ, a Windows user would see the
// system's answer, so ours must be the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/profile.h"

// After the platform's headers: Windows defines TRUE and the value types
// as macros.
#include <windows.h>

namespace fs = std::filesystem;

namespace {

std::string SystemRead(const fs::path& file, const char* section, const char* key) {
    char buffer[256] = {};
    GetPrivateProfileStringA(section, key, "<default>", buffer, sizeof buffer,
                             file.string().c_str());
    return buffer;
}

TEST(ProfileAgainstTheSystem, EveryKeyReadsAsWindowsReadsIt) {
    struct File {
        const char* what;
        std::string bytes;
    };
    const File files[] = {
        {"CR LF", "[Main]\r\nSQLServerName=POSTE\r\nSAPWD=00\r\n"},
        {"LF", "[Main]\nSQLServerName=POSTE\nSAPWD=00\n"},
        {"CR alone", "[Main]\rSQLServerName=POSTE\rSAPWD=00\r"},
        {"CR CR LF", "[Main]\r\r\nSQLServerName=POSTE\r\r\nSAPWD=00\r\r\n"},
        {"mixed", "[Main]\nSQLServerName=POSTE\r[Other]\r\nSAPWD=00"},
        {"a line without '='", "[Main]\r\nSQLServerName\r\nSAPWD=00\r\nSQLServerName=LATER\r\n"},
        {"blanks and quotes", "[ Main ]\r\n  SQLServerName =  \"POSTE 7\"  \r\nSAPWD='00'\r\n"},
        {"comments", "[Main]\r\n;SQLServerName=NO\r\nSAPWD=00 ; not a comment\r\n"},
        {"section name to the last ]", "[Main]x]\r\nSAPWD=00\r\n[Main]\r\nSQLServerName=P\r\n"},
        {"repeated section and key", "[Main]\r\nSAPWD=1\r\nSAPWD=2\r\n[Main]\r\nSAPWD=3\r\n"},
        {"letter case", "[MAIN]\r\nsqlservername=poste\r\n"},
        {"no line end at the end", "[Main]\r\nSAPWD=00"},
    };
    const char* sections[] = {"Main", "Other", "Main]x"};
    const char* keys[] = {"SQLServerName", "SAPWD"};

    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    const fs::path file =
        fs::path(temp) / ("quill-profile-" + std::to_string(GetCurrentProcessId()) + ".ini");
    int compared = 0;
    for (const File& f : files) {
        SCOPED_TRACE(f.what);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << f.bytes;
        const platform::ProfileDocument doc = platform::ProfileDocument::Parse(f.bytes);
        for (const char* section : sections) {
            for (const char* key : keys) {
                const std::optional<std::string> ours = doc.Value(section, key);
                EXPECT_EQ(ours.value_or("<default>"), SystemRead(file, section, key))
                    << "[" << section << "] " << key;
                ++compared;
            }
        }
    }
    fs::remove(file);
    EXPECT_EQ(compared, 72);
}

}  // namespace
