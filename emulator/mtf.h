// Backups in Microsoft Tape Format, as SQL Server writes them: descriptor
// blocks (TAPE, SSET, VOLB, MSCI, MSDA, ESET, SFMB, ...) each starting on a
// logical block, their common header guarded by a checksum, and streams after
// each block. The MSCI block's MQCI stream holds the backup set's description
// and its file list, the MSDA block's MQDA stream the 8 KB pages. Read as a
// stream: one block or one page in memory at a time, every length and count
// checked against the file before it is used.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "emulator/backup_file.h"
#include "emulator/files.h"
#include "platform/core/text.h"

namespace emulator::mtf {

using platform::AnsiString;

inline constexpr std::size_t kPageSize = 8192;
inline constexpr std::size_t kBlockHeaderSize = 52;
inline constexpr std::size_t kStreamHeaderSize = 22;
// A page whose header flags (m_flagBits, u16 at 4) carry this bit holds its
// checksum (m_tornBits, u32 at 60).
inline constexpr std::uint16_t kPageHasChecksum = 0x200;
inline constexpr std::size_t kPageChecksumAt = 60;
// Beyond this an MQCI stream is not a file list but damage.
inline constexpr std::uint64_t kMaxConfigSize = 1024 * 1024;

struct DatabaseFile {
    char type = 'D';  // 'D' data, 'L' log
    std::uint16_t fileId = 0;
    AnsiString logical;
    AnsiString physical;
    AnsiString fileGroup;  // empty for a log file
    std::uint64_t size = 0;
    std::uint64_t maxSize = 0;
};

// What RESTORE HEADERONLY and FILELISTONLY show of a backup set.
struct BackupSet {
    AnsiString backupName;
    AnsiString description;
    AnsiString userName;
    AnsiString serverName;
    AnsiString database;
    AnsiString machineName;
    int backupType = 1;  // 1 full, 2 log, 5 differential
    std::uint32_t databaseVersion = 0;
    std::int64_t created = 0;  // Unix seconds
    std::int64_t started = 0;
    std::int64_t finished = 0;
    int softwareMajor = 0;
    int softwareMinor = 0;
    int softwareBuild = 0;
    int compatibilityLevel = 0;
    std::vector<DatabaseFile> files;
};

// The checksum of a block header (25 words) or a stream header (10 words):
// the XOR of the little-endian 16-bit words before it.
std::uint16_t HeaderChecksum(const unsigned char* header, std::size_t words);

// Called with each run of consecutive pages of one file as read: `count`
// pages from page number `first`, `count * kPageSize` bytes; false stops the
// read.
using PageSink = std::function<bool(const DatabaseFile& file, std::uint32_t first, const char* data,
                                    std::size_t count)>;

// Pages read at a time: the reader's one buffer.
inline constexpr std::size_t kChunkPages = 512;

// Whether the file starts with a TAPE block: a backup for this reader, not
// the emulator's own. Throws BackupError (Compressed) for SQL Server's
// compressed media ("MSSQLBAK"), which neither reader takes.
bool IsTapeFormat(const std::filesystem::path& host);

class Reader {
  public:
    // Reads up to the file list. Throws BackupError: Malformed for a block
    // that does not hold (type, checksum, alignment), Truncated when the file
    // ends first, Compressed, Password or Encrypted for what is refused.
    explicit Reader(const std::filesystem::path& host);

    const BackupSet& Set() const { return set_; }
    std::uint64_t FileSize() const { return size_; }

    // Every page up to the set's end (ESET); Damaged for a page whose header
    // names no file of the set or a page past its file's size; BadPage for
    // a page whose checksum does not match. False when
    // the sink stopped it.
    bool ReadPages(const PageSink& sink);
    // Bytes of the file after the set's description: what ReadPages reads.
    std::uint64_t PagesBytes() const { return size_ - pagesStart_; }

  private:
    struct Block {
        std::string type;
        std::uint64_t start = 0;
        std::string body;  // the whole block up to its first stream
    };
    struct Stream {
        std::string id;
        std::uint64_t length = 0;
    };
    Block NextBlock();
    Stream NextStream();
    void ReadStreams(const Block& block, const PageSink* sink, bool& stopped);
    void ParseConfig(const std::string& bytes);
    bool SendRuns(std::size_t pages, const PageSink& sink);
    void Read(void* data, std::size_t size);
    void Skip(std::uint64_t size);
    void AlignTo(std::uint64_t unit);

    InputFile in_;
    std::uint64_t size_ = 0;
    std::uint64_t pos_ = 0;
    std::uint64_t pagesStart_ = 0;
    std::unique_ptr<char[]> chunk_;
    std::uint32_t blockSize_ = 0;
    bool haveConfig_ = false;
    bool ended_ = false;
    BackupSet set_;
};

}  // namespace emulator::mtf
