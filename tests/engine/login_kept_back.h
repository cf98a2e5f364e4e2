// What the engine says when it keeps a login back because the server, or
// someone between, would not encrypt: why, and what would let it through.
// Shared by the tests over FreeTDS on Linux and over odbc32 under Wine.
#pragma once

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace testsupport {

inline void ExpectLoginKeptBack(const engine::EDatabaseError& e) {
    EXPECT_NE(e.Message().find("did not set up an encrypted connection, so the password was "
                               "not sent"),
              platform::AnsiString::npos)
        << e.Message();
    EXPECT_NE(e.Message().find("ENCRYPT=optional"), platform::AnsiString::npos) << e.Message();
}

}  // namespace testsupport
