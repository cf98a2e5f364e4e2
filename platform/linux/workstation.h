// A Windows workstation on Linux: one host folder holding its
// drives (drives/<letter>) and its registry hive (registry/). Each program
// chooses its workstation at its entry and hands it down.
#pragma once

#include <filesystem>

namespace platform {

class Workstation {
  public:
    explicit Workstation(std::filesystem::path root);

    const std::filesystem::path& Root() const { return root_; }
    std::filesystem::path DrivesDir() const { return root_ / "drives"; }
    std::filesystem::path RegistryDir() const { return root_ / "registry"; }
    std::filesystem::path HivePath() const;

    // WORKSTATION_DIR when set and not empty; otherwise
    // $XDG_DATA_HOME/quillorant/workstation, or ~/.local/share/quillorant/workstation.
    static std::filesystem::path DefaultRoot();

  private:
    std::filesystem::path root_;
};

}  // namespace platform
