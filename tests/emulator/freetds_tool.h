// Runs a FreeTDS tool (tsql, bsqldb) with FREETDSCONF set and `input` on
// stdin, so that a password never reaches a command line.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/testing/temp_workstation.h"

namespace emulatortest {

// Its output (stdout and stderr) and exit status; `work` holds its files.
inline std::pair<int, std::string> RunFreeTdsTool(const std::vector<std::string>& args,
                                                  const std::string& input,
                                                  const std::filesystem::path& conf,
                                                  const std::filesystem::path& work) {
    const auto inFile = work / "tool.in";
    const auto outFile = work / "tool.out";
    std::ofstream(inFile) << input;
    const pid_t pid = fork();
    if (pid == 0) {
        freopen(inFile.c_str(), "r", stdin);
        freopen(outFile.c_str(), "w", stdout);
        dup2(1, 2);
        setenv("FREETDSCONF", conf.c_str(), 1);
        std::vector<std::string> copy = args;
        std::vector<char*> argv;
        for (auto& a : copy) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, testsupport::ReadFile(outFile)};
}

}  // namespace emulatortest
