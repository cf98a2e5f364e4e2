// The loader's calls, handed to Windows' own.
#include "platform/core/library.h"

// After the platform's headers: Windows defines TRUE and the SEM_ flags as
// macros.
#include <windows.h>

namespace platform {

UINT SetErrorMode(UINT mode) {
    return ::SetErrorMode(mode);
}

HMODULE LoadLibraryA(const char* fileName) {
    return reinterpret_cast<HMODULE>(::LoadLibraryA(fileName));
}

FARPROC GetProcAddress(HMODULE module, const char* procName) {
    return reinterpret_cast<FARPROC>(
        ::GetProcAddress(reinterpret_cast<::HMODULE>(module), procName));
}

BOOL FreeLibrary(HMODULE module) {
    return ::FreeLibrary(reinterpret_cast<::HMODULE>(module));
}

}  // namespace platform
