// The Linux loader: a ".dll" is a shared object; a bare name is looked for
// in the executable's folder, then in C:\Windows\System32 of the workstation.
// LoadLibraryA(name) alone, whose Win32 signature leaves no room for a
// workstation, takes it from the environment (Workstation::DefaultRoot):
// it serves the visual-style binding, which runs before main.
#pragma once

#include "platform/core/library.h"
#include "platform/core/text.h"

namespace platform {

class Workstation;

HMODULE LoadLibraryA(const char* fileName, const Workstation& ws);

// The host path LoadLibraryA would open for that name, empty when none.
AnsiString LibrarySearchPath(const AnsiString& fileName, const Workstation& ws);

}  // namespace platform
