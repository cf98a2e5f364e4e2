// What the management objects need of the computer they run on, and what a
// build's entry points hand out. On Linux that computer is the workstation
// the loader hands over (host_linux.cpp); on Windows it is the machine itself
// (host_windows.cpp).
#pragma once

#include <filesystem>
#include <functional>

#include "components/sqldmo/browse.h"
#include "platform/core/automation.h"

namespace sqldmo {

// SQLDMO.Application, as the management objects register it.
inline constexpr const char* kProgId = "SQLDMO.Application";
inline constexpr platform::CLSID kApplicationClsid{
    0x10020100, 0xE260, 0x11CF, {0xAE, 0x68, 0x00, 0xAA, 0x00, 0x4A, 0x34, 0xD5}};

struct Host {
    std::filesystem::path computer;            // what one browse is remembered for
    std::function<BrowseConfig()> readConfig;  // throws ConfigError
    std::function<AnsiString()> computerName;
};

// Throws platform::EComponentError when there is no computer to run on.
Host CurrentHost();

// The factory of SQLDMO.Application.
platform::IClassFactory& ApplicationFactory();

}  // namespace sqldmo
