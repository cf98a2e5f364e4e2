// Placeholder until the COM adapter lands: every class is unregistered.
#include "platform/windows/com.h"

namespace platform::windows {

OleVariant CreateOleObject(const AnsiString& progId) {
    RaiseOleSysError(REGDB_E_CLASSNOTREG, "CLSIDFromProgID(" + progId + ")");
}

}  // namespace platform::windows
