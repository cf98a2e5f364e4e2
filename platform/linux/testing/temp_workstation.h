// A throw-away workstation folder for one test or benchmark run: drives/c and an empty
// registry folder, with the machine over it that the test hands down.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/linux/hive.h"
#include "platform/linux/workstation.h"
#include "platform/linux/workstation_machine.h"

namespace testsupport {

class TempWorkstation {
  public:
    TempWorkstation() {
        std::string templ = (std::filesystem::temp_directory_path() / "quill-ws-XXXXXX").string();
        if (mkdtemp(templ.data()) == nullptr) {
            std::abort();
        }
        root_ = templ;
        std::filesystem::create_directories(root_ / "drives" / "c");
        std::filesystem::create_directories(root_ / "registry");
        machine_.emplace(platform::Workstation(root_));
    }
    ~TempWorkstation() {
        std::error_code ec;
        std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
        std::filesystem::remove_all(root_, ec);
    }
    TempWorkstation(const TempWorkstation&) = delete;
    TempWorkstation& operator=(const TempWorkstation&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    const platform::linux::WorkstationMachine& Machine() const { return *machine_; }
    const platform::Workstation& Station() const { return machine_->Station(); }
    platform::Hive Hive() const { return platform::Hive(Station()); }
    std::filesystem::path Drive(char letter) const {
        return root_ / "drives" / std::string(1, letter);
    }

    // Writes a host file (parents created), bytes as given.
    void WriteFile(const std::filesystem::path& host, const std::string& bytes) const {
        std::filesystem::create_directories(host.parent_path());
        std::ofstream out(host, std::ios::binary);
        out << bytes;
    }

  private:
    std::filesystem::path root_;
    std::optional<platform::linux::WorkstationMachine> machine_;
};

// For files of the build named by their host paths: a workstation with no
// drives of its own reaches every host path on Z:.
inline const platform::Workstation& HostOnlyWorkstation() {
    static const platform::Workstation ws("/nonexistent/quill-workstation");
    return ws;
}

inline std::string ReadFile(const std::filesystem::path& host) {
    std::ifstream in(host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace testsupport
