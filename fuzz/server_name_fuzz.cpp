// Server names as the MSSQL driver resolves them: "host", "host\instance",
// "host,port", "tcp:...", or a client alias of the workstation. A name is
// refused with an EDatabaseError, or it leads to an address that, written
// back as a name, resolves to itself.
#include <string>
#include <utility>

#include "engine/errors.h"
#include "engine/mssql_driver.h"
#include "fuzz/fuzz_support.h"
#include "platform/core/registry.h"
#include "platform/linux/testing/temp_workstation.h"

namespace {

using engine::mssql::ServerAddress;
using quillfuzz::Require;

// A workstation with the aliases a client configuration may hold, made once
// for the run and removed at its end.
const testsupport::TempWorkstation& MakeWorkstation() {
    static const testsupport::TempWorkstation ws;
    static const bool aliased = [] {
        constexpr const char* kConnectTo = "SOFTWARE\\Microsoft\\MSSQLServer\\Client\\ConnectTo";
        for (const auto& [name, data] : {std::pair{"POSTE", "DBMSSOCN,127.0.0.1,1433"},
                                         {"POSTE\\COMPTA", "DBMSSOCN, srv\\inst "},
                                         {"LOCAL", "dbmssocn,(local),65535"},
                                         {"PIPES", "DBNMPNTW,\\\\srv\\pipe\\sql\\query"},
                                         {"BADPORT", "DBMSSOCN,srv,0x10"},
                                         {"EMPTY", "DBMSSOCN,"}}) {
            platform::SetValue(platform::HKEY_LOCAL_MACHINE, kConnectTo,
                               platform::RegValue::String(name, data), ws.Hive());
        }
        return true;
    }();
    (void)aliased;
    return ws;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const testsupport::TempWorkstation& ws = MakeWorkstation();
    ServerAddress address;
    try {
        address = engine::mssql::ResolveServerName(std::string(quillfuzz::Bytes(data, size)),
                                                   ws.Machine());
    } catch (const engine::EDatabaseError& e) {
        Require(!e.Message().empty(), "a refusal says why");
        return 0;
    }
    Require(!address.host.empty(), "an address has a host");
    Require(address.port >= 0 && address.port <= 65535, "a port is 0 or a TCP port");
    // "tcp:" keeps the written name from being taken for an alias.
    std::string name = "tcp:" + address.host;
    if (!address.instance.empty()) {
        name += "\\" + address.instance;
    }
    if (address.port != 0) {
        name += "," + std::to_string(address.port);
    }
    Require(engine::mssql::ResolveServerName(name, ws.Machine()) == address,
            "an address written back resolves");
    return 0;
}
