// Backups laid out as SQL Server writes them (Microsoft Tape Format), built
// from the format's documented structure for tests and benchmarks of the
// emulator's reader, which this code shares nothing with.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace mtftest {

struct File {
    char type = 'D';
    std::uint16_t fileId = 1;
    std::string logical;
    std::string physical;
    std::string fileGroup;
    std::uint64_t size = 0;
    std::uint64_t maxSize = 0;
    std::vector<std::uint32_t> pages;  // the pages written, by number
};

struct Set {
    std::string backupName = "Quillorant-Full";
    std::string description = "Full backup of Quillorant";
    std::string userName = "QUILL\\Admin";
    std::string serverName = "QUILLSRV\\SQLEXPRESS";
    std::string database = "Quillorant";
    std::string machineName = "QUILLSRV";
    std::uint8_t backupType = 1;
    std::uint32_t databaseVersion = 904;
    std::int64_t created = 1700000000;
    std::int64_t started = 1700003600;
    std::int64_t finished = 1700003660;
    std::uint8_t major = 15, minor = 0;
    std::uint16_t build = 2000;
    std::uint8_t compatibility = 150;
    std::vector<File> files;
    // What the set is protected or packed with (zero: none).
    std::uint16_t ssetCompression = 0;
    std::uint16_t ssetPassword = 0;
    std::uint16_t streamEncryption = 0;
    bool pageChecksums = false;
};

struct Backup {
    std::string bytes;
    std::map<std::string, std::size_t> blocks;   // block type -> offset of its header
    std::map<std::string, std::size_t> streams;  // stream id -> offset of its header
};

inline constexpr std::uint32_t kBlockSize = 1024;

// The page a file holds at `page`: its header names both, the rest a pattern;
// with `checksum`, flagged as carrying SQL Server's page checksum, and
// carrying it.
std::string Page(std::uint16_t fileId, std::uint32_t page, bool checksum = false);

Backup Write(const Set& set);

// The bytes of Write(set), handed over in order a block or a page at a time,
// so that a backup of any size costs a page of memory, not its size.
using Sink = std::function<void(std::string_view bytes)>;
void Stream(const Set& set, const Sink& sink);

// After a test changed a header's bytes, its checksum made right again.
void FixBlockChecksum(std::string& bytes, std::size_t offset);
void FixStreamChecksum(std::string& bytes, std::size_t offset);

// A data file and a log file, with a few pages of the data file.
Set TwoFileSet();

// A database of one data file of `dataBytes` with every page in the backup,
// and a log file of `logBytes` with none: SQL Server backs up only the
// log's active part, which a benchmark's idle database hardly has. Both
// files at their default paths unless `dataPath` or `logPath` is given.
Set SizedSet(const std::string& database, std::uint64_t dataBytes, std::uint64_t logBytes,
             const std::string& dataPath = {}, const std::string& logPath = {});

}  // namespace mtftest
