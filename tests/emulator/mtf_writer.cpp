#include "tests/emulator/mtf_writer.h"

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
    // A descriptor block: the common header, `fields` bytes of its own.
    std::size_t Block(const char* type, std::size_t fields) {
        const std::size_t at = out.bytes.size();
        out.blocks.emplace(type, at);
        out.bytes.append(52 + fields, '\0');
        out.bytes.replace(at, 4, type);
        Put16(out.bytes, at + 8, static_cast<std::uint16_t>(52 + fields));  // first stream
        Put64(out.bytes, at + 24, at / kBlockSize);  // format logical address
        return at;
    }
    void Seal(std::size_t at) { FixBlockChecksum(out.bytes, at); }
    void Stream(const char* id, const std::string& data, std::uint16_t encryption = 0) {
        while (out.bytes.size() % 4 != 0) {
            out.bytes.push_back('\0');
        }
        const std::size_t at = out.bytes.size();
        out.streams.emplace(id, at);
        out.bytes.append(22, '\0');
        out.bytes.replace(at, 4, id);
        Put64(out.bytes, at + 8, data.size());
        Put16(out.bytes, at + 16, encryption);
        FixStreamChecksum(out.bytes, at);
        out.bytes += data;
    }
    // SPAD up to the next logical block.
    void Pad() {
        while (out.bytes.size() % 4 != 0) {
            out.bytes.push_back('\0');
        }
        const std::size_t after = out.bytes.size() + 22;
        const std::size_t end = (after + kBlockSize - 1) / kBlockSize * kBlockSize;
        Stream("SPAD", std::string(end - after, '\0'));
    }
    Backup out;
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

std::string Page(std::uint16_t fileId, std::uint32_t page, bool checksum) {
    std::string p(8192, '\0');
    p[0] = 1;  // header version
    for (std::size_t i = 96; i < p.size(); ++i) {
        p[i] = static_cast<char>((i * 7 + page * 13 + fileId) & 0xFF);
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
    return p;
}

Backup Write(const Set& set) {
    Builder b;
    // TAPE: media family, attributes, sequence, password algorithm, soft
    // filemark size, catalogue type, four strings, the logical block size,
    // vendor, media date and the format's major version at 93.
    std::size_t at = b.Block("TAPE", 42);
    Put16(b.out.bytes, at + 84, kBlockSize);
    Put16(b.out.bytes, at + 86, 0x1200);
    b.out.bytes[at + 93] = 1;
    b.Seal(at);
    b.Pad();
    // SSET: attributes, password algorithm, compression algorithm, vendor,
    // number, strings (name, description, password, user), address, date and
    // versions.
    at = b.Block("SSET", 46);
    Put16(b.out.bytes, at + 56, set.ssetPassword);
    Put16(b.out.bytes, at + 58, set.ssetCompression);
    Put16(b.out.bytes, at + 62, 1);
    Put16(b.out.bytes, at + 72, set.ssetPassword != 0 ? 8 : 0);
    b.out.bytes[at + 93] = static_cast<char>(set.major);
    b.Seal(at);
    b.Pad();
    at = b.Block("VOLB", 20);
    b.Seal(at);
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
    at = b.Block("MSCI", 0);
    b.Seal(at);
    b.Stream("MQCI", config);
    b.Pad();

    std::string pages;
    for (const auto& f : set.files) {
        for (const auto p : f.pages) {
            pages += Page(f.fileId, p, set.pageChecksums);
        }
    }
    at = b.Block("MSDA", 0);
    b.Seal(at);
    b.Stream("MQDA", pages, set.streamEncryption);
    b.Pad();
    at = b.Block("ESET", 32);
    b.Seal(at);
    b.Pad();
    at = b.Block("SFMB", 0);
    b.Seal(at);
    b.Pad();
    return b.out;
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

}  // namespace mtftest
