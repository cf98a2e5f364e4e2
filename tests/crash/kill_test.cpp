// Writers of Config.ini, the registry hive and the engine's alias file killed
// with SIGKILL at random points, a thousand times each: the file always holds
// exactly what it held before or after the interrupted write (so no other
// line is lost), and what a killed writer leaves behind goes at the next write.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/configuration.h"
#include "platform/core/profile.h"
#include "platform/core/registry.h"
#include "platform/linux/hive.h"
#include "platform/linux/testing/temp_workstation.h"
#include "settings/connection_settings.h"
#include "settings/password_scrambling.h"

namespace fs = std::filesystem;
using testsupport::ReadFile;
using testsupport::TempWorkstation;

namespace {

constexpr int kKills = 1000;
// Writes a writer makes before it waits to be killed; the kills land well
// within them.
constexpr int kWrites = 48;

constexpr const char* kConfigIni = "C:\\Sorvendale\\Quillorant\\Config.ini";
constexpr const char* kEngineIni = "C:\\ProgramData\\Quillorant\\Database Engine\\engine.ini";

struct KillCase {
    const char* name;
    // Puts the file's first content in place and returns its host path.
    fs::path (*prepare)(const TempWorkstation&);
    // The n-th write (from 1), as the program makes it.
    void (*write)(const TempWorkstation& ws, int n);
};

void PrintTo(const KillCase& c, std::ostream* os) {
    *os << c.name;
}

fs::path PrepareConfigIni(const TempWorkstation& ws) {
    const fs::path file = ws.Drive('c') / "Sorvendale" / "Quillorant" / "Config.ini";
    ws.WriteFile(file,
                 "; Quillorant\r\n[Main]\r\nLanguage=FR\r\nSQLServerName=ANCIEN\r\n"
                 "SAPWD=" +
                     settings::ScramblePassword("ancien") +
                     "\r\nDossier=C:\\Sorvendale\\Quillorant\\\r\n\r\n"
                     "[DBKERNEL]\r\nAlias=Quillorant_SQL\r\n\r\n"
                     "[Imprimantes]\r\nTicket=EPSON TM-T88 \xE9tiquettes\r\n");
    return file;
}

// As the settings record a connection: the server's name, then the password.
void WriteConfigIni(const TempWorkstation& ws, int n) {
    platform::TIniFile ini(ws.Machine(), kConfigIni);
    if (n % 2 == 1) {
        ini.WriteString(settings::kMainSection, settings::kServerNameKey,
                        "POSTE-" + std::to_string(n));
    } else {
        ini.WriteString(settings::kMainSection, settings::kPasswordKey,
                        settings::ScramblePassword("Mot de passe " + std::to_string(n)));
    }
}

fs::path PrepareHive(const TempWorkstation& ws) {
    platform::Hive hive(ws.Station());
    hive.Import(
        "REGEDIT4\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\MSSQLServer\\Setup]\r\n"
        "\"SQLPath\"=\"C:\\\\Program Files\\\\Microsoft SQL Server\\\\MSSQL\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\MSSQLServer\\Client\\ConnectTo]\r\n"
        "\"POSTE-TEST\"=\"DBMSSOCN,127.0.0.1,1433\"\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillorant\\Essai]\r\n"
        "\"Compteur\"=\"ancien\"\r\n\"Taille\"=dword:00000010\r\n\r\n"
        "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName]\r\n"
        "\"ComputerName\"=\"POSTE-TEST\"\r\n");
    return hive.Path();
}

// A value changed in place, and now and then a new one.
void WriteHive(const TempWorkstation& ws, int n) {
    platform::TRegistry reg(ws.Machine());
    reg.SetRootKey(platform::HKEY_LOCAL_MACHINE);
    if (!reg.OpenKey("\\SOFTWARE\\Quillorant\\Essai", true)) {
        throw std::runtime_error("the key does not open");
    }
    reg.WriteString(n % 4 == 0 ? "Valeur " + std::to_string(n) : "Compteur", std::to_string(n));
}

fs::path PrepareEngineIni(const TempWorkstation& ws) {
    const fs::path file =
        ws.Drive('c') / "ProgramData" / "Quillorant" / "Database Engine" / "engine.ini";
    ws.WriteFile(file,
                 "[Drivers\\MSSQL]\r\nODBC DRIVER=FreeTDS\r\nLOGIN TIMEOUT=15\r\n\r\n"
                 "[Aliases\\Comptabilite]\r\nDRIVER=MSSQL\r\nSERVER NAME=COMPTA\r\n"
                 "DATABASE NAME=Compta\r\n");
    return file;
}

void WriteEngineIni(const TempWorkstation& ws, int n) {
    engine::Configuration(ws.Machine(), kEngineIni)
        .AddAlias({"Alias_" + std::to_string(n), "MSSQL", settings::ProductAliasLines()});
}

// Shared with the writer, so that the test knows which write a kill cut.
struct Progress {
    std::atomic<int> started;
    std::atomic<int> done;
};

[[noreturn]] void RunWriter(const KillCase& c, const TempWorkstation& ws, Progress& progress) {
    try {
        for (int n = 1; n <= kWrites; ++n) {
            progress.started.store(n);
            c.write(ws, n);
            progress.done.store(n);
        }
    } catch (...) {
        _exit(3);
    }
    for (;;) {
        pause();
    }
}

// Temporary files of writers next to the file.
std::vector<std::string> Leftovers(const fs::path& file) {
    std::vector<std::string> names;
    const std::string prefix = "." + file.filename().string() + ".tmp.";
    for (const auto& e : fs::directory_iterator(file.parent_path())) {
        const std::string name = e.path().filename().string();
        if (name.rfind(prefix, 0) == 0) {
            names.push_back(name);
        }
    }
    return names;
}

class KilledWriter : public testing::TestWithParam<KillCase> {};

TEST_P(KilledWriter, LeavesTheOldOrTheNewContent) {
    const KillCase& c = GetParam();
    TempWorkstation ws;
    ws.Hive().CreateIfMissing();
    const fs::path file = c.prepare(ws);
    const std::string first = ReadFile(file);

    // Every content the file may hold: states[n] after n writes.
    std::vector<std::string> states = {first};
    const auto start = std::chrono::steady_clock::now();
    for (int n = 1; n <= kWrites; ++n) {
        c.write(ws, n);
        states.push_back(ReadFile(file));
    }
    const auto perWrite = (std::chrono::steady_clock::now() - start) / kWrites;
    // From before the writer's first write to its second or third.
    const long maxDelayUs =
        std::chrono::duration_cast<std::chrono::microseconds>(perWrite * 2).count() + 1000;

    unsigned seed = std::random_device()();
    if (const char* s = std::getenv("QUILL_KILL_SEED")) {
        seed = static_cast<unsigned>(std::strtoul(s, nullptr, 10));
    }
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> delay(0, maxDelayUs);

    auto* progress = static_cast<Progress*>(
        mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(progress, MAP_FAILED);
    int inAWrite = 0;
    int withLeftovers = 0;
    for (int kill = 0; kill < kKills; ++kill) {
        ws.WriteFile(file, first);
        new (progress) Progress{{0}, {0}};
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            RunWriter(c, ws, *progress);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed, status " << status;

        const int started = progress->started.load();
        const int done = progress->done.load();
        const std::string now = ReadFile(file);
        const bool old = now == states[static_cast<std::size_t>(done)];
        const bool next = started > done && now == states[static_cast<std::size_t>(started)];
        ASSERT_TRUE(old || next) << "kill " << kill << " (seed " << seed << ") during write "
                                 << started << " after " << done << " left:\n"
                                 << now;
        inAWrite += started > done ? 1 : 0;
        withLeftovers += Leftovers(file).empty() ? 0 : 1;
    }
    munmap(progress, sizeof(Progress));

    // The next write clears what the killed writers left.
    ws.WriteFile(file, first);
    c.write(ws, 1);
    EXPECT_EQ(Leftovers(file), std::vector<std::string>());
    std::cout << c.name << ": " << kKills << " kills (seed " << seed << ", delays up to "
              << maxDelayUs << " us), " << inAWrite << " during a write, " << withLeftovers
              << " leaving a temporary file\n";
    // Most kills must land inside a write, or the test shows nothing.
    EXPECT_GT(inAWrite, kKills / 10);
}

INSTANTIATE_TEST_SUITE_P(StoredFiles, KilledWriter,
                         testing::Values(KillCase{"ConfigIni", PrepareConfigIni, WriteConfigIni},
                                         KillCase{"RegistryHive", PrepareHive, WriteHive},
                                         KillCase{"EngineAliases", PrepareEngineIni,
                                                  WriteEngineIni}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
