// COM's client side on Windows: automation objects by ProgID, created by the
// system and reached through their real IDispatch, seen by the logic as the
// automation core's objects (platform/core/automation.h).
#pragma once

#include "platform/core/automation.h"

namespace platform::windows {

// CLSIDFromProgID, then CoCreateInstance (in-process or local server) asked
// for IDispatch. Raises EOleSysError naming what failed. COM must have been
// initialised on the calling thread (the application object does it).
OleVariant CreateOleObject(const AnsiString& progId);

}  // namespace platform::windows
