// Writes a full backup laid out as SQL Server writes it (Microsoft Tape
// Format), of any size, a page at a time: what scripts/bench-restore restores
// to measure the emulator on a genuine-layout backup.
#include <charconv>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

#include "emulator/testing/mtf_file.h"

namespace {

constexpr const char* kUsage =
    "usage: make-tape-backup OUT --database NAME --data-mib N [--log-mib M]\n"
    "                        [--physical-data PATH] [--physical-log PATH]\n"
    "                        [--no-page-checksums]\n"
    "\n"
    "Writes OUT, a full backup of database NAME in Microsoft Tape Format, as\n"
    "SQL Server lays it out: a data file (logical name NAME) of N MiB whose\n"
    "every page is in the backup, and a log file (logical name NAME_log) of\n"
    "M MiB (default 1) of which the backup holds no page: SQL Server backs up\n"
    "only the log's active part, which an idle database hardly has. PATH are\n"
    "the files' recorded Windows paths (default: under SQL Server 2019's DATA\n"
    "folder). N and M: 1 to 1048576. Each page carries SQL Server's page\n"
    "checksum, as in a database with PAGE_VERIFY CHECKSUM (the default since\n"
    "SQL Server 2005), unless --no-page-checksums.\n"
    "\n"
    "The backup is written beside OUT and renamed over it once complete, so a\n"
    "failure leaves OUT as it was. Exit: 0 written, 1 could not write,\n"
    "2 usage.\n";

int Usage(const std::string& problem) {
    std::fprintf(stderr, "make-tape-backup: %s\n%s", problem.c_str(), kUsage);
    return 2;
}

bool Mebibytes(std::string_view text, std::uint64_t& mib) {
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), mib);
    return err == std::errc() && end == text.data() + text.size() && mib >= 1 && mib <= 1048576;
}

}  // namespace

int main(int argc, char** argv) {
    std::string out, database, dataPath, logPath;
    std::uint64_t dataMib = 0, logMib = 1;
    bool checksums = true;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--no-page-checksums") {
            checksums = false;
            continue;
        }
        if (arg.starts_with("--")) {
            if (i + 1 >= argc) {
                return Usage(std::string(arg) + " needs a value");
            }
            const std::string_view value = argv[++i];
            if (arg == "--database" && !value.empty()) {
                database = value;
            } else if (arg == "--data-mib") {
                if (!Mebibytes(value, dataMib)) {
                    return Usage("--data-mib: not a size from 1 to 1048576: " + std::string(value));
                }
            } else if (arg == "--log-mib") {
                if (!Mebibytes(value, logMib)) {
                    return Usage("--log-mib: not a size from 1 to 1048576: " + std::string(value));
                }
            } else if (arg == "--physical-data" && !value.empty()) {
                dataPath = value;
            } else if (arg == "--physical-log" && !value.empty()) {
                logPath = value;
            } else {
                return Usage("unknown option or empty value: " + std::string(arg));
            }
        } else if (out.empty() && !arg.empty()) {
            out = arg;
        } else {
            return Usage("unexpected argument: " + std::string(arg));
        }
    }
    if (out.empty() || database.empty() || dataMib == 0) {
        return Usage("OUT, --database and --data-mib are required");
    }
    try {
        auto set = mtftest::SizedSet(database, dataMib << 20, logMib << 20, dataPath, logPath);
        set.pageChecksums = checksums;
        mtftest::WriteFile(set, out);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make-tape-backup: %s\n", e.what());
        return 1;
    }
    return 0;
}
