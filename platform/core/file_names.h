// The parts of a Windows path, as the class library splits them.
#pragma once

#include "platform/core/text.h"

namespace platform {

// Up to and including the last backslash or colon, as ExtractFilePath does.
AnsiString ExtractFilePath(const AnsiString& windowsPath);
// After the last backslash or colon.
AnsiString ExtractFileName(const AnsiString& windowsPath);

}  // namespace platform
