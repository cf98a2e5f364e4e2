// Dynamic libraries, as the Windows loader offers them; each back end gives
// these calls (platform/linux/library.h says where the Linux one looks).
#pragma once

#include "platform/core/text.h"
#include "platform/core/win_types.h"

namespace platform {

struct ModuleTag;
using HMODULE = ModuleTag*;
using FARPROC = void (*)();

// Error-mode flags kept for the callers' shape; the value is process-wide.
constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;

// Sets the process's error mode and returns the previous one.
UINT SetErrorMode(UINT mode);

// Null when the library is not found or cannot be loaded; nothing is shown
// either way. A name without an extension gets ".dll", as on Windows.
HMODULE LoadLibraryA(const char* fileName);
// Null when the library does not export the name.
FARPROC GetProcAddress(HMODULE module, const char* procName);
BOOL FreeLibrary(HMODULE module);

}  // namespace platform
