// A shared object that is no component: it lacks the class factory.
#include "platform/core/dll_export.h"

QUILL_DLL_EXPORT int NotAFactory() {
    return 0;
}
