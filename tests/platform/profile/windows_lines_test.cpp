// INI lines and names read as Windows reads them (its own profile API tests
// show it, and Wine's implementation reproduces it), and the exact bytes a
// write then leaves: every other byte stays as it was.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/core/profile.h"

namespace {

using platform::ProfileDocument;

TEST(ProfileLines, ReadAndWrittenAsWindowsReadsThem) {
    struct Row {
        const char* what;
        std::string before;
        const char* section;
        const char* key;
        std::optional<std::string> read;  // nullopt: the default
        const char* value;                // written to section/key
        std::string after;
    };
    const Row rows[] = {
        {"a carriage return alone ends a line", "[Main]\rSQLServerName=OLD\rSAPWD=00\r", "Main",
         "SQLServerName", "OLD", "NEW", "[Main]\rSQLServerName=NEW\rSAPWD=00\r"},
        {"a last line ended by CR alone", "[Main]\r\nLangue=FR\rSAPWD=00", "Main", "SAPWD", "00",
         "11", "[Main]\r\nLangue=FR\rSAPWD=11"},
        {"CR CR LF ends one line, the value keeps no CR", "[Main]\r\r\nA=1\r\r\nB=2\r\r\n", "Main",
         "A", "1", "9", "[Main]\r\r\nA=9\r\r\nB=2\r\r\n"},
        {"endings mixed in one file", "[A]\nx=1\r[B]\r\ny=2", "B", "y", "2", "3",
         "[A]\nx=1\r[B]\r\ny=3"},
        {"a new key after a CR-ended section", "[A]\rx=1\r\r[B]\ny=2\n", "A", "z", std::nullopt,
         "3", "[A]\rx=1\rz=3\n\r[B]\ny=2\n"},
        {"a line without '=' is an entry: read as missing, written in place",
         "[Main]\r\nSQLServerName  \r\nLangue=FR\r\n", "Main", "SQLServerName", std::nullopt, "SRV",
         "[Main]\r\nSQLServerName=SRV\r\nLangue=FR\r\n"},
        {"the entry without '=' hides a later key of its name", "[Main]\nK\nK=1\n", "Main", "K",
         std::nullopt, "2", "[Main]\nK=2\nK=1\n"},
        {"a section name ends at the line's last ']'", "[Base]ancienne] ; x\r\nK=1\r\n",
         "Base]ancienne", "K", "1", nullptr, ""},
        {"so [Base] is another section", "[Base]ancienne]\r\nK=1\r\n", "Base", "K", std::nullopt,
         "2", "[Base]ancienne]\r\nK=1\r\n[Base]\r\nK=2\r\n"},
        {"Windows-1252 bytes and a CR before the end stay",
         "[Imprimantes]\rTicket=\xE9tiquettes\r\r\n[Main]\r\nX=1\r\n", "Main", "X", "1", "2",
         "[Imprimantes]\rTicket=\xE9tiquettes\r\r\n[Main]\r\nX=2\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        ProfileDocument doc = ProfileDocument::Parse(row.before);
        EXPECT_EQ(doc.Bytes(), row.before) << "reading changes no byte";
        EXPECT_EQ(doc.Value(row.section, row.key), row.read);
        if (row.value == nullptr) {
            continue;
        }
        doc.SetValue(row.section, row.key, row.value);
        EXPECT_EQ(doc.Bytes(), row.after);
        EXPECT_EQ(ProfileDocument::Parse(doc.Bytes()).Value(row.section, row.key),
                  std::optional<std::string>(row.value));
    }
}

}  // namespace
