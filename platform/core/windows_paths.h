// Windows paths reduced as GetFullPathName reduces them, with no file system
// behind them: each back end maps the result onto its own drives.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "platform/core/text.h"

namespace platform {

struct WindowsFullPath {
    char drive = 0;  // 'A'..'Z'
    std::vector<AnsiString> parts;
    bool trailingSeparator = false;

    // "C:\A\B", with the trailing backslash when the path had one.
    AnsiString Text() const;
};

// Drive, backslashes (forward slashes accepted), "." and ".." resolved; a
// path without a drive is taken from the current folder, asked for only
// then. Nullopt for UNC and device names, a drive that is not a letter,
// characters no Windows name may hold, and a relative path with no current
// folder. The wildcards stay legal, so that search patterns still reduce.
std::optional<WindowsFullPath> ReduceWindowsPath(
    const AnsiString& path, const std::function<std::optional<WindowsFullPath>()>& currentFolder);

}  // namespace platform
