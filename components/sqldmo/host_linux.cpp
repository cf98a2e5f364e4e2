// The management objects on Linux: the computer is the workstation that the
// loader hands over before each creation (DllAttachWorkstation), since the
// library carries its own copy of the platform.
#include <filesystem>
#include <optional>

#include "components/sqldmo/host.h"
#include "platform/linux/workstation_machine.h"

namespace sqldmo {
namespace {

std::optional<platform::linux::WorkstationMachine>& Attached() {
    static std::optional<platform::linux::WorkstationMachine> host;
    return host;
}

// The same workstation again keeps the machine the host's earlier calls saw.
void AttachWorkstation(const char* hostRoot) {
    if (*hostRoot != '\0' &&
        (!Attached() || Attached()->Station().Root() != std::filesystem::path(hostRoot))) {
        Attached().emplace(platform::Workstation(hostRoot));
    }
}

}  // namespace

Host CurrentHost() {
    if (!Attached()) {
        throw platform::EComponentError("[SQL-DMO]The host gave no workstation.");
    }
    const platform::linux::WorkstationMachine& machine = *Attached();
    return Host{
        machine.Station().Root(),
        [&machine] { return ReadConfig(machine.Registry()); },
        [&machine] {
            char buffer[256] = {};
            platform::DWORD size = sizeof buffer;
            return machine.GetComputerNameA(buffer, &size) ? AnsiString(buffer) : AnsiString();
        },
    };
}

}  // namespace sqldmo

QUILL_COM_CLASS_OBJECT(sqldmo::kApplicationClsid, sqldmo::ApplicationFactory())
QUILL_COM_ATTACH_WORKSTATION(sqldmo::AttachWorkstation)
