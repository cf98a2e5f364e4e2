#include "emulator/mtf.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "emulator/tds.h"

namespace emulator::mtf {
namespace {

std::uint16_t U16(const unsigned char* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
std::uint32_t U32(const unsigned char* p) {
    return static_cast<std::uint32_t>(U16(p)) | (static_cast<std::uint32_t>(U16(p + 2)) << 16);
}
std::uint64_t U64(const unsigned char* p) {
    return static_cast<std::uint64_t>(U32(p)) | (static_cast<std::uint64_t>(U32(p + 4)) << 32);
}
const unsigned char* Bytes(const std::string& s) {
    return reinterpret_cast<const unsigned char*>(s.data());
}

[[noreturn]] void Fail(BackupError::Kind kind) {
    throw BackupError{kind};
}

// The MQCI stream, read field by field, never past its end.
class ConfigCursor {
  public:
    explicit ConfigCursor(const std::string& bytes) : bytes_(bytes) {}
    const unsigned char* Take(std::size_t n) {
        if (n > bytes_.size() - pos_) {
            Fail(BackupError::Kind::Malformed);
        }
        const unsigned char* p = Bytes(bytes_) + pos_;
        pos_ += n;
        return p;
    }
    std::uint8_t U8() { return *Take(1); }
    std::uint16_t Word() { return U16(Take(2)); }
    std::uint32_t Dword() { return U32(Take(4)); }
    std::uint64_t Qword() { return U64(Take(8)); }
    // A UTF-16LE string after its length in bytes.
    AnsiString Text() {
        const std::uint16_t n = Word();
        if (n % 2 != 0) {
            Fail(BackupError::Kind::Malformed);
        }
        const unsigned char* p = Take(n);
        return tds::Utf16ToAnsi(std::string_view(reinterpret_cast<const char*>(p), n));
    }
    std::size_t Left() const { return bytes_.size() - pos_; }

  private:
    const std::string& bytes_;
    std::size_t pos_ = 0;
};

// SQL Server's page checksum (PAGE_VERIFY CHECKSUM): the 32-bit words of
// each 512-byte sector XORed, rotated left by 15 less the sector's number,
// and the sixteen XORed; the checksum's own field (at 60) counts as zero.
// The words are loaded whole and the field XORed out after the loop: a test
// inside it made the checksum most of a restore's CPU time.
std::uint32_t PageChecksum(const unsigned char* page) {
    static_assert(std::endian::native == std::endian::little, "words are loaded as stored");
    std::uint32_t sum = 0;
    for (std::uint32_t sector = 0; sector < 16; ++sector) {
        std::uint32_t words = 0;
        for (std::size_t i = 0; i < 128; ++i) {
            std::uint32_t w;
            std::memcpy(&w, page + sector * 512 + i * 4, 4);
            words ^= w;
        }
        if (sector == 0) {
            words ^= U32(page + kPageChecksumAt);
        }
        const std::uint32_t r = 15 - sector;
        sum ^= r == 0 ? words : (words << r) | (words >> (32 - r));
    }
    return sum;
}

bool KnownBlock(const std::string& type) {
    for (const char* t : {"TAPE", "SSET", "VOLB", "DIRB", "FILE", "CFIL", "ESPB", "ESET", "EOTM",
                          "SFMB", "MSCI", "MSDA", "MSTL"}) {
        if (type == t) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::uint16_t HeaderChecksum(const unsigned char* header, std::size_t words) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < words; ++i) {
        sum ^= U16(header + 2 * i);
    }
    return sum;
}

bool IsTapeFormat(const std::filesystem::path& host) {
    char magic[8];
    try {
        InputFile in(host);
        if (!in.ReadExact(magic, sizeof magic)) {
            return false;
        }
    } catch (const FileFailure&) {
        return false;
    }
    if (std::memcmp(magic, "MSSQLBAK", 8) == 0) {
        Fail(BackupError::Kind::Compressed);
    }
    return std::memcmp(magic, "TAPE", 4) == 0;
}

Reader::Reader(const std::filesystem::path& host)
    : in_([&]() -> InputFile {
          try {
              return InputFile(host);
          } catch (const FileFailure& f) {
              throw BackupError{BackupError::Kind::Open, f.error};
          }
      }()) {
    size_ = in_.Size();
    const Block tape = NextBlock();
    if (tape.type != "TAPE" || tape.body.size() < 94) {
        Fail(BackupError::Kind::Malformed);
    }
    const unsigned char* t = Bytes(tape.body);
    blockSize_ = U16(t + 84);
    if (blockSize_ < 512 || blockSize_ % 512 != 0 || t[93] != 1) {
        Fail(BackupError::Kind::Malformed);
    }
    if (U16(t + 76) != 0 || U16(t + 62) != 0) {  // media password
        Fail(BackupError::Kind::Password);
    }
    bool stopped = false;
    ReadStreams(tape, nullptr, stopped);
    bool haveSet = false;
    while (!haveConfig_) {
        const Block b = NextBlock();
        if (b.type == "TAPE" || b.type == "MSDA" || b.type == "ESET") {
            Fail(BackupError::Kind::Malformed);
        }
        if (b.type == "SSET") {
            if (b.body.size() < 98 || haveSet) {
                Fail(BackupError::Kind::Malformed);
            }
            const unsigned char* s = Bytes(b.body);
            if (U16(s + 58) != 0) {
                Fail(BackupError::Kind::Compressed);
            }
            if (U16(s + 56) != 0 || U16(s + 72) != 0) {
                Fail(BackupError::Kind::Password);
            }
            haveSet = true;
        } else if (b.type == "MSCI" && !haveSet) {
            Fail(BackupError::Kind::Malformed);
        }
        ReadStreams(b, nullptr, stopped);
    }
    pagesStart_ = pos_;
}

bool Reader::ReadPages(const PageSink& sink) {
    bool stopped = false;
    while (!ended_ && !stopped) {
        const Block b = NextBlock();
        if (b.type == "TAPE" || b.type == "SSET" || b.type == "MSCI") {
            Fail(BackupError::Kind::Malformed);
        }
        if (b.type == "ESET") {
            ended_ = true;
        }
        ReadStreams(b, &sink, stopped);
    }
    return !stopped;
}

Reader::Block Reader::NextBlock() {
    if (blockSize_ != 0 && pos_ % blockSize_ != 0) {
        Fail(BackupError::Kind::Malformed);
    }
    Block b;
    b.start = pos_;
    b.body.resize(kBlockHeaderSize);
    Read(b.body.data(), kBlockHeaderSize);
    const unsigned char* h = Bytes(b.body);
    if (HeaderChecksum(h, 25) != U16(h + 50)) {
        Fail(BackupError::Kind::Malformed);
    }
    b.type.assign(b.body.data(), 4);
    if (!KnownBlock(b.type)) {
        Fail(BackupError::Kind::Malformed);
    }
    const std::uint16_t firstEvent = U16(h + 8);
    // The block's own fields end before its first stream, inside one logical
    // block (the TAPE block's, before the size is known, inside 64 KiB).
    const std::uint32_t limit = blockSize_ != 0 ? blockSize_ : 65536;
    if (firstEvent < kBlockHeaderSize || firstEvent > limit) {
        Fail(BackupError::Kind::Malformed);
    }
    b.body.resize(firstEvent);
    Read(b.body.data() + kBlockHeaderSize, firstEvent - kBlockHeaderSize);
    return b;
}

Reader::Stream Reader::NextStream() {
    AlignTo(4);
    unsigned char h[kStreamHeaderSize];
    Read(h, sizeof h);
    if (HeaderChecksum(h, 10) != U16(h + 20)) {
        Fail(BackupError::Kind::Malformed);
    }
    Stream s;
    s.id.assign(reinterpret_cast<const char*>(h), 4);
    s.length = U64(h + 8);
    if (U16(h + 16) != 0) {
        Fail(BackupError::Kind::Encrypted);
    }
    if (U16(h + 18) != 0) {
        Fail(BackupError::Kind::Compressed);
    }
    if (s.length > size_ - pos_) {
        Fail(BackupError::Kind::Truncated);
    }
    return s;
}

// The streams of a block, up to the SPAD stream that pads it to the next
// logical block; a block may also end at its own next logical block.
void Reader::ReadStreams(const Block& block, const PageSink* sink, bool& stopped) {
    for (;;) {
        const Stream s = NextStream();
        if (s.id == "SPAD") {
            Skip(s.length);
            if (pos_ % blockSize_ != 0) {
                Fail(BackupError::Kind::Malformed);
            }
            return;
        }
        if (s.id == "MQCI") {
            if (block.type != "MSCI" || haveConfig_ || s.length > kMaxConfigSize) {
                Fail(BackupError::Kind::Malformed);
            }
            std::string bytes(static_cast<std::size_t>(s.length), '\0');
            Read(bytes.data(), bytes.size());
            ParseConfig(bytes);
            haveConfig_ = true;
        } else if (s.id == "MQDA") {
            if (block.type != "MSDA" || !haveConfig_ || sink == nullptr ||
                s.length % kPageSize != 0) {
                Fail(BackupError::Kind::Malformed);
            }
            if (!chunk_) {
                chunk_ = std::make_unique<char[]>(kChunkPages * kPageSize);
            }
            for (std::uint64_t left = s.length / kPageSize; left > 0;) {
                const std::size_t n =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunkPages));
                Read(chunk_.get(), n * kPageSize);
                left -= n;
                if (!SendRuns(n, *sink)) {
                    stopped = true;
                    return;
                }
            }
        } else {
            Skip(s.length);
        }
    }
}

// Each page names its file and number in its header; a run is cut where
// either stops following on.
bool Reader::SendRuns(std::size_t pages, const PageSink& sink) {
    std::size_t i = 0;
    while (i < pages) {
        const DatabaseFile* file = nullptr;
        std::uint32_t first = 0;
        std::size_t count = 0;
        for (; i < pages; ++i, ++count) {
            const unsigned char* p =
                reinterpret_cast<const unsigned char*>(chunk_.get()) + i * kPageSize;
            const std::uint32_t pageId = U32(p + 32);
            const std::uint16_t fileId = U16(p + 36);
            if (file != nullptr) {
                if (fileId != file->fileId || pageId != first + count) {
                    break;
                }
                continue;
            }
            for (const auto& f : set_.files) {
                if (f.fileId == fileId) {
                    file = &f;
                }
            }
            if (file == nullptr) {
                Fail(BackupError::Kind::Damaged);
            }
            first = pageId;
        }
        for (std::size_t k = i - count; k < i; ++k) {
            const unsigned char* p =
                reinterpret_cast<const unsigned char*>(chunk_.get()) + k * kPageSize;
            if ((U16(p + 4) & kPageHasChecksum) != 0 &&
                PageChecksum(p) != U32(p + kPageChecksumAt)) {
                throw BackupError{BackupError::Kind::BadPage, {0, ""}, U16(p + 36), U32(p + 32)};
            }
        }
        if ((std::uint64_t{first} + count) * kPageSize > file->size) {
            Fail(BackupError::Kind::Damaged);
        }
        if (!sink(*file, first, chunk_.get() + (i - count) * kPageSize, count)) {
            return false;
        }
    }
    return true;
}

void Reader::ParseConfig(const std::string& bytes) {
    ConfigCursor c(bytes);
    if (c.Dword() != 1) {
        Fail(BackupError::Kind::Malformed);
    }
    set_.backupName = c.Text();
    set_.description = c.Text();
    set_.userName = c.Text();
    set_.serverName = c.Text();
    set_.database = c.Text();
    set_.machineName = c.Text();
    set_.backupType = c.U8();
    set_.databaseVersion = c.Dword();
    set_.created = static_cast<std::int64_t>(c.Qword());
    set_.started = static_cast<std::int64_t>(c.Qword());
    set_.finished = static_cast<std::int64_t>(c.Qword());
    set_.softwareMajor = c.U8();
    set_.softwareMinor = c.U8();
    set_.softwareBuild = c.Word();
    set_.compatibilityLevel = c.U8();
    const std::uint16_t count = c.Word();
    // Each file takes at least 29 bytes: a count beyond what is left lies.
    if (count == 0 || count > c.Left() / 29) {
        Fail(BackupError::Kind::Malformed);
    }
    for (std::uint16_t i = 0; i < count; ++i) {
        DatabaseFile f;
        f.type = static_cast<char>(c.U8());
        f.fileId = c.Word();
        f.logical = c.Text();
        f.physical = c.Text();
        f.fileGroup = c.Text();
        f.size = c.Qword();
        f.maxSize = c.Qword();
        if ((f.type != 'D' && f.type != 'L') || f.logical.empty()) {
            Fail(BackupError::Kind::Malformed);
        }
        set_.files.push_back(std::move(f));
    }
    if (c.Left() != 0) {
        Fail(BackupError::Kind::Malformed);
    }
}

void Reader::Read(void* data, std::size_t size) {
    if (size > size_ - pos_) {
        Fail(BackupError::Kind::Truncated);
    }
    try {
        if (!in_.ReadExact(data, size)) {
            Fail(BackupError::Kind::Truncated);
        }
    } catch (const FileFailure& f) {
        throw BackupError{BackupError::Kind::Read, f.error};
    }
    pos_ += size;
}

void Reader::Skip(std::uint64_t size) {
    if (size > size_ - pos_) {
        Fail(BackupError::Kind::Truncated);
    }
    char buffer[4096];
    while (size > 0) {
        const std::size_t n = size < sizeof buffer ? static_cast<std::size_t>(size) : sizeof buffer;
        Read(buffer, n);
        size -= n;
    }
}

void Reader::AlignTo(std::uint64_t unit) {
    const std::uint64_t rest = pos_ % unit;
    if (rest != 0) {
        Skip(unit - rest);
    }
}

}  // namespace emulator::mtf
