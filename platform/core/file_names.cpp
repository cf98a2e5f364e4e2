#include "platform/core/file_names.h"

namespace platform {

AnsiString ExtractFilePath(const AnsiString& windowsPath) {
    const auto pos = windowsPath.find_last_of("\\:");
    return pos == AnsiString::npos ? AnsiString() : windowsPath.substr(0, pos + 1);
}

AnsiString ExtractFileName(const AnsiString& windowsPath) {
    const auto pos = windowsPath.find_last_of("\\:");
    return pos == AnsiString::npos ? windowsPath : windowsPath.substr(pos + 1);
}

}  // namespace platform
