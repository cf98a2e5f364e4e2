// A shared object with one export, for the loader's tests.
#include "platform/core/dll_export.h"

QUILL_DLL_EXPORT int ProbeAnswer() {
    return 42;
}
