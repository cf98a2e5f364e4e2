#include "emulator/testing/mtf_writer.h"

#include <algorithm>
#include <cstring>

namespace mtftest {
namespace {

void Put16(std::string& s, std::size_t at, std::uint16_t v) {
    s[at] = static_cast<char>(v & 0xFF);
    s[at + 1] = static_cast<char>(v >> 8);
}
void Put32(std::string& s, std::size_t at, std::uint32_t v) {
    Put16(s, at, static_cast<std::uint16_t>(v));
    Put16(s, at + 2, static_cast<std::uint16_t>(v >> 16));
}
void Put64(std::string& s, std::size_t at, std::uint64_t v) {
    Put32(s, at, static_cast<std::uint32_t>(v));
    Put32(s, at + 4, static_cast<std::uint32_t>(v >> 32));
}
std::uint16_t Xor(const std::string& s, std::size_t at, std::size_t words) {
    std::uint16_t sum = 0;
    for (std::size_t i = 0; i < words; ++i) {
        sum ^= static_cast<std::uint16_t>(static_cast<unsigned char>(s[at + 2 * i]) |
                                          (static_cast<unsigned char>(s[at + 2 * i + 1]) << 8));
    }
    return sum;
}

class Builder {
  public:
    Builder(const Sink& sink, Backup* record) : sink_(sink), record_(record) {}

    // A descriptor block at the current offset: the common header and
    // `fields` bytes of its own, which the caller fills before Seal().
    std::string Block(const char* type, std::size_t fields) {
        if (record_ != nullptr) {
            record_->blocks.emplace(type, at_);
        }
        std::string block(52 + fields, '\0');
        block.replace(0, 4, type);
        Put16(block, 8, static_cast<std::uint16_t>(52 + fields));  // first stream
        Put64(block, 24, at_ / kBlockSize);                        // format logical address
        return block;
    }
    void Seal(std::string& block) {
        FixBlockChecksum(block, 0);
        Emit(block);
    }
    // A stream's header; its `length` bytes of data follow from the caller.
    void StreamHeader(const char* id, std::uint64_t length, std::uint16_t encryption = 0) {
        Align4();
        if (record_ != nullptr) {
            record_->streams.emplace(id, at_);
        }
        std::string head(22, '\0');
        head.replace(0, 4, id);
        Put64(head, 8, length);
        Put16(head, 16, encryption);
        FixStreamChecksum(head, 0);
        Emit(head);
    }
    void Stream(const char* id, const std::string& data) {
        StreamHeader(id, data.size());
        Emit(data);
    }
    // SPAD up to the next logical block.
    void Pad() {
        Align4();
        const std::uint64_t after = at_ + 22;
        const std::uint64_t end = (after + kBlockSize - 1) / kBlockSize * kBlockSize;
        Stream("SPAD", std::string(end - after, '\0'));
    }
    void Emit(std::string_view bytes) {
        sink_(bytes);
        at_ += bytes.size();
    }

  private:
    void Align4() {
        if (at_ % 4 != 0) {
            Emit(std::string(4 - at_ % 4, '\0'));
        }
    }

    const Sink& sink_;
    Backup* record_;
    std::uint64_t at_ = 0;
};

void Text(std::string& s, const std::string& ansi) {
    std::string u;
    for (char c : ansi) {
        u.push_back(c);
        u.push_back('\0');
    }
    std::string n(2, '\0');
    Put16(n, 0, static_cast<std::uint16_t>(u.size()));
    s += n + u;
}
template <typename T>
void Num(std::string& s, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        s.push_back(static_cast<char>(static_cast<std::uint64_t>(v) >> (8 * i)));
    }
}

}  // namespace

void FixBlockChecksum(std::string& bytes, std::size_t offset) {
    Put16(bytes, offset + 50, Xor(bytes, offset, 25));
}
void FixStreamChecksum(std::string& bytes, std::size_t offset) {
    Put16(bytes, offset + 20, Xor(bytes, offset, 10));
}

namespace {

// The pattern repeats every 256 bytes (7 * 256 is a multiple of 256), so a
// page costs a few copies rather than 8 K sums: a 1 GiB backup streams at
// disk speed.
void FillPage(std::string& p, std::uint16_t fileId, std::uint32_t page, bool checksum) {
    p.assign(8192, '\0');
    p[0] = 1;  // header version
    for (std::size_t i = 96; i < 96 + 256; ++i) {
        p[i] = static_cast<char>((i * 7 + page * 13 + fileId) & 0xFF);
    }
    for (std::size_t i = 96 + 256; i < p.size(); i += 256) {
        std::memcpy(&p[i], &p[96], std::min<std::size_t>(256, p.size() - i));
    }
    Put32(p, 32, page);
    Put16(p, 36, fileId);
    if (checksum) {
        Put16(p, 4, 0x200);  // m_flagBits: the page carries its checksum
        // Per 512-byte sector, the XOR of its 32-bit words turned left by
        // 15 - sector; the sectors' values XORed. m_tornBits (60) is still 0.
        std::uint32_t sum = 0;
        for (std::uint32_t sector = 0; sector < 16; ++sector) {
            std::uint32_t x = 0;
            for (std::size_t w = 0; w < 128; ++w) {
                std::uint32_t v = 0;
                for (std::size_t k = 0; k < 4; ++k) {
                    v |= static_cast<std::uint32_t>(
                             static_cast<unsigned char>(p[sector * 512 + w * 4 + k]))
                         << (8 * k);
                }
                x ^= v;
            }
            const std::uint32_t turn = 15 - sector;
            sum ^= turn == 0 ? x : (x << turn) | (x >> (32 - turn));
        }
        Put32(p, 60, sum);
    }
}

void Build(const Set& set, const Sink& sink, Backup* record) {
    Builder b(sink, record);
    // TAPE: media family, attributes, sequence, password algorithm, soft
    // filemark size, catalogue type, four strings, the logical block size,
    // vendor, media date and the format's major version at 93.
    std::string block = b.Block("TAPE", 42);
    Put16(block, 84, kBlockSize);
    Put16(block, 86, 0x1200);
    block[93] = 1;
    b.Seal(block);
    b.Pad();
    // SSET: attributes, password algorithm, compression algorithm, vendor,
    // number, strings (name, description, password, user), address, date and
    // versions.
    block = b.Block("SSET", 46);
    Put16(block, 56, set.ssetPassword);
    Put16(block, 58, set.ssetCompression);
    Put16(block, 62, 1);
    Put16(block, 72, set.ssetPassword != 0 ? 8 : 0);
    block[93] = static_cast<char>(set.major);
    b.Seal(block);
    b.Pad();
    block = b.Block("VOLB", 20);
    b.Seal(block);
    b.Pad();

    std::string config;
    Num<std::uint32_t>(config, 1);
    for (const auto* s : {&set.backupName, &set.description, &set.userName, &set.serverName,
                          &set.database, &set.machineName}) {
        Text(config, *s);
    }
    Num(config, set.backupType);
    Num(config, set.databaseVersion);
    Num(config, set.created);
    Num(config, set.started);
    Num(config, set.finished);
    Num(config, set.major);
    Num(config, set.minor);
    Num(config, set.build);
    Num(config, set.compatibility);
    Num(config, static_cast<std::uint16_t>(set.files.size()));
    for (const auto& f : set.files) {
        config.push_back(f.type);
        Num(config, f.fileId);
        Text(config, f.logical);
        Text(config, f.physical);
        Text(config, f.fileGroup);
        Num(config, f.size);
        Num(config, f.maxSize);
    }
    block = b.Block("MSCI", 0);
    b.Seal(block);
    b.Stream("MQCI", config);
    b.Pad();

    // The pages, made as they are written.
    std::uint64_t count = 0;
    for (const auto& f : set.files) {
        count += f.pages.size();
    }
    block = b.Block("MSDA", 0);
    b.Seal(block);
    b.StreamHeader("MQDA", count * 8192, set.streamEncryption);
    std::string page;
    for (const auto& f : set.files) {
        for (const auto p : f.pages) {
            FillPage(page, f.fileId, p, set.pageChecksums);
            b.Emit(page);
        }
    }
    b.Pad();
    block = b.Block("ESET", 32);
    b.Seal(block);
    b.Pad();
    block = b.Block("SFMB", 0);
    b.Seal(block);
    b.Pad();
}

}  // namespace

std::string Page(std::uint16_t fileId, std::uint32_t page, bool checksum) {
    std::string p;
    FillPage(p, fileId, page, checksum);
    return p;
}

Backup Write(const Set& set) {
    Backup out;
    Build(
        set, [&out](std::string_view bytes) { out.bytes.append(bytes); }, &out);
    return out;
}

void Stream(const Set& set, const Sink& sink) {
    Build(set, sink, nullptr);
}

Set TwoFileSet() {
    Set s;
    s.files.push_back({'D',
                       1,
                       "Quillorant",
                       "C:\\Program Files\\SQL\\Data\\Quillorant.mdf",
                       "PRIMARY",
                       5 * 8192,
                       35184372080640,
                       {0, 1, 4}});
    s.files.push_back({'L',
                       2,
                       "Quillorant_log",
                       "C:\\Program Files\\SQL\\Data\\Quillorant_log.ldf",
                       "",
                       2 * 8192,
                       2199023255552,
                       {}});
    return s;
}

Set SizedSet(const std::string& database, std::uint64_t dataBytes, std::uint64_t logBytes,
             const std::string& dataPath, const std::string& logPath) {
    const std::string folder =
        "C:\\Program Files\\Microsoft SQL Server\\MSSQL15.MSSQLSERVER\\MSSQL\\DATA\\";
    Set s;
    s.database = database;
    s.backupName = database + "-Full Database Backup";
    s.description = "Full backup of " + database;
    File data{'D',
              1,
              database,
              dataPath.empty() ? folder + database + ".mdf" : dataPath,
              "PRIMARY",
              dataBytes,
              35184372080640,
              {}};
    data.pages.resize(dataBytes / 8192);
    for (std::uint32_t p = 0; p < data.pages.size(); ++p) {
        data.pages[p] = p;
    }
    s.files.push_back(std::move(data));
    s.files.push_back({'L',
                       2,
                       database + "_log",
                       logPath.empty() ? folder + database + "_log.ldf" : logPath,
                       "",
                       logBytes,
                       2199023255552,
                       {}});
    return s;
}

}  // namespace mtftest
