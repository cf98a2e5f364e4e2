// A backup laid out as SQL Server writes it, as the engine reads it back:
// the rows a query gives, what RESTORE HEADERONLY and FILELISTONLY must
// answer for the set, and the pages a restored data file must hold. Shared
// by the tests over FreeTDS on Linux and over odbc32 under Wine.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "emulator/testing/mtf_writer.h"
#include "engine/engine.h"

namespace testsupport {

using Rows = std::vector<std::vector<std::optional<platform::AnsiString>>>;

// The rows of a statement read through a query on that database component,
// each column by name, NULL as nullopt.
inline Rows QueryRows(const platform::AnsiString& databaseName, const platform::AnsiString& sql,
                      const std::vector<platform::AnsiString>& columns) {
    engine::TQuery query(nullptr);
    query.SQL = {sql};
    query.SetDatabaseName(databaseName);
    query.Open();
    Rows rows;
    for (; !query.Eof(); query.Next()) {
        auto& row = rows.emplace_back();
        for (const platform::AnsiString& column : columns) {
            const engine::TField& field = query.FieldByName(column);
            row.push_back(field.IsNull() ? std::nullopt
                                         : std::optional<platform::AnsiString>(field.AsString()));
        }
    }
    EXPECT_EQ(query.RecordCount(), rows.size()) << sql;
    return rows;
}

inline const std::vector<platform::AnsiString> kHeaderColumns = {
    "DatabaseName",         "BackupType",      "ServerName",
    "SoftwareVersionMajor", "BackupStartDate", "ExpirationDate"};

// The set's own values, its start date as the driver writes a datetime
// (1700003600 seconds after 1970), no expiration date.
inline Rows ExpectedHeader(const mtftest::Set& set) {
    return {{set.database, std::to_string(set.backupType), set.serverName,
             std::to_string(set.major), "2023-11-14 23:13:20.000", std::nullopt}};
}

inline const std::vector<platform::AnsiString> kFileListColumns = {
    "LogicalName", "PhysicalName", "Type", "FileGroupName", "Size", "FileId"};

// One row a file, a log's file group NULL.
inline Rows ExpectedFileList(const mtftest::Set& set) {
    Rows rows;
    for (const mtftest::File& f : set.files) {
        rows.push_back({f.logical, f.physical, std::string(1, f.type),
                        f.fileGroup.empty() ? std::nullopt : std::optional(f.fileGroup),
                        std::to_string(f.size), std::to_string(f.fileId)});
    }
    return rows;
}

// A restored file at the size the file list records, each page the backup
// holds at the offset its number gives, zeros elsewhere.
inline void ExpectPagesAtTheirNumbers(const std::string& data, const mtftest::File& file) {
    constexpr std::size_t kPage = 8192;
    ASSERT_EQ(data.size(), file.size) << file.logical;
    for (std::uint32_t page = 0; page * kPage < data.size(); ++page) {
        const bool held = std::find(file.pages.begin(), file.pages.end(), page) != file.pages.end();
        EXPECT_EQ(data.substr(page * kPage, kPage),
                  held ? mtftest::Page(file.fileId, page) : std::string(kPage, '\0'))
            << file.logical << ", page " << page;
    }
}

}  // namespace testsupport
