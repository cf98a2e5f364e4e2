// A component's automation class (written on the core's server side,
// platform/core/automation.h) served as a real in-process COM server: a
// class factory, DllGetClassObject, DllCanUnloadNow, and the registration
// regsvr32 asks for. A component DLL names its class once:
//
//   QUILL_COM_SERVER(kClsid, MyFactory(), "Vendor.Class")
//
// and links with -Wl,--kill-at so that its exports are undecorated.
// Include this header after the platform's other headers.
#pragma once

#include "platform/windows/com_variant.h"

namespace platform::windows {

struct ComServer {
    const platform::CLSID& clsid;
    platform::IClassFactory& (*factory)();
    const char* progId;
};

::HRESULT ServeClassObject(const ComServer& server, const ::CLSID& clsid, const ::IID& iid,
                           void** out);
::HRESULT CanUnloadServer();
// HKCR\<ProgID> (default value the ProgID) with its CLSID; HKCR\CLSID\{clsid}
// (default value the ProgID) with ProgID and InprocServer32 (this DLL's full
// path, ThreadingModel Apartment). On a failure the keys it made are removed.
::HRESULT RegisterServer(const ComServer& server);
// Removes the class key, and the ProgID key when it names this class.
::HRESULT UnregisterServer(const ComServer& server);

}  // namespace platform::windows

#define QUILL_COM_SERVER(served, factoryExpression, progIdText)                                \
    namespace {                                                                                \
    const ::platform::windows::ComServer quillComServer{                                       \
        served, []() -> ::platform::IClassFactory& { return factoryExpression; }, progIdText}; \
    }                                                                                          \
    extern "C" __declspec(dllexport)::HRESULT STDAPICALLTYPE DllGetClassObject(                \
        REFCLSID clsid, REFIID iid, LPVOID* out) {                                             \
        return ::platform::windows::ServeClassObject(quillComServer, clsid, iid, out);         \
    }                                                                                          \
    extern "C" __declspec(dllexport)::HRESULT STDAPICALLTYPE DllCanUnloadNow() {               \
        return ::platform::windows::CanUnloadServer();                                         \
    }                                                                                          \
    extern "C" __declspec(dllexport)::HRESULT STDAPICALLTYPE DllRegisterServer() {             \
        return ::platform::windows::RegisterServer(quillComServer);                            \
    }                                                                                          \
    extern "C" __declspec(dllexport)::HRESULT STDAPICALLTYPE DllUnregisterServer() {           \
        return ::platform::windows::UnregisterServer(quillComServer);                          \
    }
