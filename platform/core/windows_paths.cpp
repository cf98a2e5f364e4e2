#include "platform/core/windows_paths.h"

#include <algorithm>
#include <string_view>

namespace platform {
namespace {

bool IsValidComponent(std::string_view part) {
    return std::none_of(part.begin(), part.end(), [](char c) {
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || c == ':' || c == '<' || c == '>' || c == '"' || c == '|';
    });
}

}  // namespace

AnsiString WindowsFullPath::Text() const {
    AnsiString out{drive, ':', '\\'};
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            out += '\\';
        }
        out += parts[i];
    }
    if (trailingSeparator) {
        out += '\\';
    }
    return out;
}

std::optional<WindowsFullPath> ReduceWindowsPath(
    const AnsiString& path, const std::function<std::optional<WindowsFullPath>()>& currentFolder) {
    // UNC names, "\\?\" and "\\.\" all start with two separators: none of
    // them lies on a drive.
    AnsiString text = path;
    std::replace(text.begin(), text.end(), '/', '\\');
    if (text.empty() || text.rfind("\\\\", 0) == 0) {
        return std::nullopt;
    }

    WindowsFullPath full;
    std::string_view rest = text;
    if (text.size() >= 2 && text[1] == ':') {
        const char letter = AsciiUpperCase(text.substr(0, 1))[0];
        if (letter < 'A' || letter > 'Z') {
            return std::nullopt;
        }
        full.drive = letter;
        // Without per-drive current folders, "C:foo" starts at the root of C:.
        rest.remove_prefix(2);
    } else {
        auto current = currentFolder();
        if (!current) {
            return std::nullopt;
        }
        full.drive = current->drive;
        if (text[0] != '\\') {
            full.parts = std::move(current->parts);
        }
    }

    std::size_t start = 0;
    while (start <= rest.size()) {
        std::size_t end = rest.find('\\', start);
        if (end == std::string_view::npos) {
            end = rest.size();
        }
        const std::string_view part = rest.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") {
            continue;
        }
        if (part == "..") {
            if (!full.parts.empty()) {
                full.parts.pop_back();
            }
            continue;
        }
        if (!IsValidComponent(part)) {
            return std::nullopt;
        }
        full.parts.emplace_back(part);
    }
    full.trailingSeparator = !full.parts.empty() && !rest.empty() && rest.back() == '\\';
    return full;
}

}  // namespace platform
