// What the COM tests under Wine share: the build's component DLLs, regsvr32
// run on them, registry reads and writes, and COM for the test's thread.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "platform/core/text.h"

// After the platform's headers, which Windows' macros would otherwise rewrite.
#include <windows.h>

namespace testsupport {

// <build>\lib\<name>: components are not beside the test programs.
inline std::wstring BuildLibrary(const wchar_t* name) {
    std::wstring exe(MAX_PATH, L'\0');
    exe.resize(::GetModuleFileNameW(nullptr, exe.data(), static_cast<DWORD>(exe.size())));
    const std::wstring bin = exe.substr(0, exe.find_last_of(L'\\'));
    return bin.substr(0, bin.find_last_of(L'\\')) + L"\\lib\\" + name;
}

// regsvr32's exit status: 0 when the DLL's entry point succeeded.
inline DWORD Regsvr32(const std::wstring& arguments) {
    std::wstring command = L"regsvr32.exe /s " + arguments;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &startup, &process)) {
        throw std::runtime_error("regsvr32 could not be started");
    }
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    ::GetExitCodeProcess(process.hProcess, &status);
    ::CloseHandle(process.hThread);
    ::CloseHandle(process.hProcess);
    return status;
}

inline std::wstring Quoted(const std::wstring& path) {
    return L"\"" + path + L"\"";
}

// A REG_SZ, or nothing when the key or value is missing.
inline std::optional<std::wstring> RegText(HKEY root, const std::wstring& key,
                                           const wchar_t* name = nullptr) {
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer;
    if (::RegGetValueW(root, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return std::wstring(buffer);
}

inline bool KeyExists(HKEY root, const std::wstring& key) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(opened);
    return true;
}

inline void SetText(HKEY root, const std::wstring& key, const wchar_t* name,
                    const std::wstring& text) {
    if (::RegSetKeyValueW(root, key.c_str(), name, REG_SZ, text.c_str(),
                          static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) !=
        ERROR_SUCCESS) {
        throw std::runtime_error("RegSetKeyValueW");
    }
}

inline void SetDword(HKEY root, const std::wstring& key, const wchar_t* name, DWORD value) {
    if (::RegSetKeyValueW(root, key.c_str(), name, REG_DWORD, &value, sizeof value) !=
        ERROR_SUCCESS) {
        throw std::runtime_error("RegSetKeyValueW");
    }
}

inline void DeleteKey(HKEY root, const std::wstring& key) {
    ::RegDeleteTreeW(root, key.c_str());
}

// A single-threaded apartment for the test's thread, as the application
// object makes one.
class ComApartment {
  public:
    ComApartment() {
        if (FAILED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {
            throw std::runtime_error("CoInitializeEx");
        }
    }
    ~ComApartment() { ::CoUninitialize(); }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
};

}  // namespace testsupport
