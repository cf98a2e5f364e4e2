// Shared by the fuzz targets: each defines LLVMFuzzerTestOneInput, run by
// libFuzzer (build-fuzz) or by the corpus replay in the tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include <unistd.h>

namespace quillfuzz {

inline std::string_view Bytes(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// A property of the parser that must hold for every input: a failure is a
// finding, so it stops the run the way a sanitizer does.
inline void Require(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "fuzz property failed: %s\n", what);
        std::abort();
    }
}

// A file of this process for the targets whose parser reads a file, removed
// at exit.
class ScratchFile {
  public:
    explicit ScratchFile(const char* stem)
        : path_(std::filesystem::temp_directory_path() /
                (std::string(stem) + "-" + std::to_string(getpid()) + ".bak")) {}
    ~ScratchFile() {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    const std::filesystem::path& Path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace quillfuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
