// The management objects on Windows: an in-process COM server inside the
// real machine, reading its configuration from the real registry. With no
// BrowseTargets configured it asks this computer's SQL Browser and
// broadcasts on the local network, as a Windows user expects of a server list.
#include <optional>
#include <string>

#include "components/sqldmo/host.h"
#include "platform/windows/com_server.h"

namespace sqldmo {
namespace {

// One value of HKLM\SOFTWARE\Quillorant\SQLDMO, as the registry holds it.
std::optional<platform::RegValue> ConfigValue(const char* name) {
    HKEY key = nullptr;
    LONG rc = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, kConfigKey, 0, KEY_QUERY_VALUE, &key);
    if (rc == ERROR_FILE_NOT_FOUND) {
        return std::nullopt;
    }
    platform::RegValue value;
    value.name = name;
    if (rc == ERROR_SUCCESS) {
        for (;;) {
            ::DWORD type = REG_NONE;
            ::DWORD size = static_cast<::DWORD>(value.data.size());
            rc = ::RegQueryValueExA(
                key, name, nullptr, &type,
                value.data.empty() ? nullptr : reinterpret_cast<BYTE*>(value.data.data()), &size);
            if (rc == ERROR_MORE_DATA || (rc == ERROR_SUCCESS && value.data.size() < size)) {
                value.data.resize(size);
                continue;
            }
            if (rc == ERROR_SUCCESS) {
                value.type = type;
                value.data.resize(size);
            }
            break;
        }
        ::RegCloseKey(key);
    }
    if (rc == ERROR_FILE_NOT_FOUND) {
        return std::nullopt;
    }
    if (rc != ERROR_SUCCESS) {
        throw platform::Exception(AnsiString("HKLM\\") + kConfigKey + " " + name +
                                  ": registry error " + std::to_string(rc));
    }
    return value;
}

AnsiString ComputerName() {
    char buffer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    ::DWORD size = sizeof buffer;
    return ::GetComputerNameA(buffer, &size) ? AnsiString(buffer, size) : AnsiString();
}

}  // namespace

Host CurrentHost() {
    return Host{
        {},
        [] { return ReadConfig(ConfigValue, /*broadcastWithoutTargets=*/true); },
        ComputerName,
    };
}

}  // namespace sqldmo

QUILL_COM_SERVER(sqldmo::kApplicationClsid, sqldmo::ApplicationFactory(), sqldmo::kProgId)
