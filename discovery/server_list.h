// The SQL Servers that SQL Server's management objects report, shown in the
// main window's server list.
#pragma once

#include <exception>

#include "platform/core/application.h"
#include "platform/core/controls.h"
#include "platform/core/machine.h"
#include "platform/core/text.h"

namespace discovery {

// The management objects' program identifier.
inline constexpr const char* kManagementObjects = "SQLDMO.Application";

// The warning shown before the program ends when the discovery fails.
platform::AnsiString DiscoveryFailedText();

// Fills `list` with the servers that the management objects report, a name
// containing "local" shown as the computer's name, and puts the first one
// into the box's own text. Any error shows the warning and ends the program
// through `application`, the error kept in `*cause` when given. COM must be
// initialised on the calling thread.
void ListSqlServers(platform::TComboBox& list, platform::ApplicationServices& application,
                    const platform::Machine& machine, std::exception_ptr* cause = nullptr);

// The computer's NetBIOS name, or empty text when the system gives none.
platform::AnsiString GetLocalComputerName(const platform::Machine& machine);

}  // namespace discovery
