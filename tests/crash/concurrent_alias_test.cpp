// Two installers recording their connection at once: each tests for the
// product's alias and adds it when missing. The test and the addition are
// one step under the engine configuration's lock, so both go on, a thousand
// times over, and the alias is there once.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "platform/core/profile.h"
#include "platform/linux/testing/temp_workstation.h"
#include "settings/connection_settings.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRounds = 1000;
constexpr const char* kConfigIni = "C:\\Sorvendale\\Quillorant\\Config.ini";

// An installer process: at each byte from `go` it records a connection as
// the installer does and answers one byte, 0 when it went on, 1 (its error
// on stderr) otherwise. Forked once, so that the rounds cost no fork.
[[noreturn]] void Installer(const testsupport::TempWorkstation& ws, int go, int done, int n) {
    engine::Session().SetMachine(ws.Machine());
    char byte = 0;
    while (read(go, &byte, 1) == 1) {
        char status = 1;
        try {
            platform::TIniFile ini(ws.Machine(), kConfigIni);
            engine::TDatabase db(nullptr);
            settings::WriteConnectionSettings(ini, db, engine::Session(),
                                              "POSTE-" + std::to_string(n), "mot de passe");
            status = 0;
        } catch (const std::exception& e) {
            std::fprintf(stderr, "installer %d: %s\n", n, e.what());
        }
        if (write(done, &status, 1) != 1)
            break;
    }
    _exit(0);
}

TEST(TwoInstallersAtOnce, BothAddOrFindTheAliasAndItIsThereOnce) {
    testsupport::TempWorkstation ws;
    ws.WriteFile(ws.Drive('c') / "Sorvendale" / "Quillorant" / "Config.ini",
                 "[Main]\r\nLanguage=FR\r\n");
    const fs::path engineIni =
        ws.Drive('c') / "ProgramData" / "Quillorant" / "Database Engine" / "engine.ini";
    int go[2][2];
    int done[2][2];
    pid_t pids[2];
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(pipe(go[i]), 0);
        ASSERT_EQ(pipe(done[i]), 0);
        pids[i] = fork();
        ASSERT_GE(pids[i], 0);
        if (pids[i] == 0) {
            close(go[i][1]);
            close(done[i][0]);
            for (int j = 0; j < i; ++j) {  // the first's ends, so that it sees the last round
                close(go[j][1]);
                close(done[j][0]);
            }
            Installer(ws, go[i][0], done[i][1], i);
        }
        close(go[i][0]);
        close(done[i][1]);
    }
    const auto began = std::chrono::steady_clock::now();
    int failures = 0;
    for (int round = 0; round < kRounds && failures == 0; ++round) {
        fs::remove(engineIni);
        for (auto& g : go)
            ASSERT_EQ(write(g[1], "g", 1), 1);
        for (int i = 0; i < 2; ++i) {
            char status = 1;
            ASSERT_EQ(read(done[i][0], &status, 1), 1);
            if (status != 0) {
                ++failures;
                ADD_FAILURE() << "round " << round << ": installer " << i << " failed";
            }
        }
        const std::string text = testsupport::ReadFile(engineIni);
        const auto first = text.find("[Aliases\\Quillorant_SQL]");
        ASSERT_NE(first, std::string::npos) << text;
        ASSERT_EQ(text.find("[Aliases\\Quillorant_SQL]", first + 1), std::string::npos) << text;
    }
    for (int i = 0; i < 2; ++i) {
        close(go[i][1]);
        int status = 0;
        ASSERT_EQ(waitpid(pids[i], &status, 0), pids[i]);
        close(done[i][0]);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    std::printf("%d rounds of two installers in %.2f s\n", kRounds, seconds);
}

}  // namespace
