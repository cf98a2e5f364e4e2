// A tape-format backup written to a file as it is made (Linux only: the
// Windows build's tests write theirs from memory).
#pragma once

#include <filesystem>

#include "emulator/testing/mtf_writer.h"

namespace mtftest {

// Streams the backup to a temporary file beside `target`, flushes it and
// renames it over `target`: a failure (std::system_error naming the file)
// leaves neither a half-written file nor the temporary one.
void WriteFile(const Set& set, const std::filesystem::path& target);

}  // namespace mtftest
