// Backups in SQL Server's tape format, read through as RESTORE VERIFYONLY
// does. The checksum of a block header at each logical block is set right
// before reading, so that mutations reach the blocks' fields (a replayed valid
// file is unchanged by it).
#include <filesystem>
#include <fstream>

#include "emulator/mtf.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const quillfuzz::ScratchFile scratch("quill-mtf-fuzz");
    std::string bytes(quillfuzz::Bytes(data, size));
    for (std::size_t at = 0; at + emulator::mtf::kBlockHeaderSize <= bytes.size(); at += 1024) {
        auto* h = reinterpret_cast<unsigned char*>(bytes.data() + at);
        const std::uint16_t sum = emulator::mtf::HeaderChecksum(h, 25);
        h[50] = static_cast<unsigned char>(sum & 0xFF);
        h[51] = static_cast<unsigned char>(sum >> 8);
    }
    {
        std::ofstream out(scratch.Path(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        quillfuzz::Require(static_cast<bool>(out), "the scratch file is written");
    }
    try {
        emulator::mtf::Reader reader(scratch.Path());
        const auto& set = reader.Set();
        quillfuzz::Require(!set.files.empty(), "a set that reads has files");
        reader.ReadPages([&](const emulator::mtf::DatabaseFile& f, std::uint32_t first, const char*,
                             std::size_t count) {
            quillfuzz::Require(count > 0, "a run holds pages");
            quillfuzz::Require((first + count) * emulator::mtf::kPageSize <= f.size,
                               "a run lies inside its file");
            return true;
        });
    } catch (const emulator::BackupError&) {
    }
    return 0;
}
