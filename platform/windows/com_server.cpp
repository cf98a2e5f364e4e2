// The server side of real COM for the components (com_server.h).
#include "platform/windows/com_server.h"

#include <atomic>
#include <new>
#include <string>
#include <tuple>

namespace platform::windows {

namespace {

std::atomic<LONG> serverLocks{0};

// One class's factory; alive while a caller holds it, and counted then.
class ClassFactory final : public com::ServerObject<::IClassFactory, ::IID_IClassFactory> {
  public:
    explicit ClassFactory(const ComServer& server) : server_(server) {}

    ::HRESULT STDMETHODCALLTYPE CreateInstance(::IUnknown* outer, const ::IID& iid,
                                               void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        void* created = nullptr;
        const platform::HRESULT hr =
            server_.factory().CreateInstance(nullptr, platform::IID_IDispatch, &created);
        if (FAILED(hr)) {
            return hr;
        }
        auto* core = static_cast<platform::IDispatch*>(created);
        ::IDispatch* adapter = com::WrapObject(core);
        core->Release();
        if (adapter == nullptr) {
            return E_OUTOFMEMORY;
        }
        const ::HRESULT asked = adapter->QueryInterface(iid, object);
        adapter->Release();
        return asked;
    }
    ::HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
        serverLocks += lock ? 1 : -1;
        return S_OK;
    }

  private:
    ~ClassFactory() override = default;

    const ComServer& server_;
};

std::wstring ClassKey(const ComServer& server) {
    return L"CLSID\\" + com::Widen(GUIDToString(server.clsid));
}

::HRESULT SetText(const std::wstring& keyPath, const wchar_t* name, const std::wstring& text) {
    HKEY key = nullptr;
    LONG rc = ::RegCreateKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, nullptr, 0, KEY_SET_VALUE,
                                nullptr, &key, nullptr);
    if (rc == ERROR_SUCCESS) {
        rc = ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                              static_cast<::DWORD>((text.size() + 1) * sizeof(wchar_t)));
        ::RegCloseKey(key);
    }
    return HRESULT_FROM_WIN32(rc);
}

bool KeyExists(const std::wstring& keyPath) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(HKEY_CLASSES_ROOT, keyPath.c_str(), 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS) {
        return false;
    }
    ::RegCloseKey(key);
    return true;
}

::HRESULT DeleteTree(const std::wstring& keyPath) {
    const LONG rc = ::RegDeleteTreeW(HKEY_CLASSES_ROOT, keyPath.c_str());
    return rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}

// The full path of the DLL this code is linked into.
std::wstring ThisModulePath() {
    HMODULE self = nullptr;
    if (!::GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            reinterpret_cast<LPCWSTR>(&ThisModulePath), &self)) {
        return {};
    }
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const ::DWORD n =
            ::GetModuleFileNameW(self, path.data(), static_cast<::DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

::HRESULT ServeClassObject(const ComServer& server, const ::CLSID& clsid, const ::IID& iid,
                           void** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!IsEqualCLSID(clsid, com::ToNative(server.clsid))) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    auto* factory = new (std::nothrow) ClassFactory(server);
    if (factory == nullptr) {
        return E_OUTOFMEMORY;
    }
    const ::HRESULT hr = factory->QueryInterface(iid, out);
    factory->Release();
    return hr;
}

::HRESULT CanUnloadServer() {
    return com::LiveServerObjects() == 0 && serverLocks.load() <= 0 ? S_OK : S_FALSE;
}

::HRESULT RegisterServer(const ComServer& server) {
    const std::wstring path = ThisModulePath();
    if (path.empty()) {
        return HRESULT_FROM_WIN32(::GetLastError());
    }
    const std::wstring progId = com::Widen(server.progId);
    const std::wstring clsid = com::Widen(GUIDToString(server.clsid));
    const std::wstring classKey = ClassKey(server);
    // A failure removes the keys this registration made, and only those.
    const bool hadProgId = KeyExists(progId);
    const bool hadClass = KeyExists(classKey);
    ::HRESULT hr = S_OK;
    for (const auto& [key, name, text] :
         {std::tuple{progId, L"", progId}, std::tuple{progId + L"\\CLSID", L"", clsid},
          std::tuple{classKey, L"", progId}, std::tuple{classKey + L"\\ProgID", L"", progId},
          std::tuple{classKey + L"\\InprocServer32", L"", path},
          std::tuple{classKey + L"\\InprocServer32", L"ThreadingModel",
                     std::wstring(L"Apartment")}}) {
        hr = SetText(key, name, text);
        if (FAILED(hr)) {
            if (!hadProgId) {
                DeleteTree(progId);
            }
            if (!hadClass) {
                DeleteTree(classKey);
            }
            return hr;
        }
    }
    return S_OK;
}

::HRESULT UnregisterServer(const ComServer& server) {
    const std::wstring progId = com::Widen(server.progId);
    const std::wstring clsid = com::Widen(GUIDToString(server.clsid));
    // Another server's registration under the same ProgID stays.
    wchar_t named[64] = {};
    ::DWORD size = sizeof named;
    const LONG rc = ::RegGetValueW(HKEY_CLASSES_ROOT, (progId + L"\\CLSID").c_str(), nullptr,
                                   RRF_RT_REG_SZ, nullptr, named, &size);
    ::HRESULT hr = S_OK;
    if (rc == ERROR_SUCCESS && ::lstrcmpiW(named, clsid.c_str()) == 0) {
        hr = DeleteTree(progId);
    }
    const ::HRESULT classHr = DeleteTree(ClassKey(server));
    return FAILED(hr) ? hr : classHr;
}

}  // namespace platform::windows
