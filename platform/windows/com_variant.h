// Between the automation core's COM-shaped objects and Windows' real COM:
// texts (Windows-1252 bytes here, UTF-16 there), VARIANTs, and an adapter
// for each direction, shared by the client side (com.cpp) and the server
// side of the components (com_server.cpp).
#pragma once

#include <atomic>
#include <string>
#include <string_view>

#include "platform/core/automation.h"

// After the platform's headers: Windows defines S_OK, FAILED, DISPID_VALUE
// and many more as macros.
#include <windows.h>

namespace platform::windows::com {

// Windows-1252 to UTF-16 and back; a character Windows-1252 lacks becomes '?'.
std::wstring Widen(std::string_view text);
AnsiString Narrow(const wchar_t* text, std::size_t length);
AnsiString Narrow(::BSTR text);

::GUID ToNative(const platform::GUID& guid);
platform::GUID FromNative(const ::GUID& guid);

// A copy of `from` in `to` (initialised by the caller): texts converted,
// objects wrapped in the other side's adapter (or unwrapped when they are
// one). DISP_E_BADVARTYPE for a type the core does not hold.
HRESULT ToNative(const platform::VARIANT& from, ::VARIANT* to);
HRESULT FromNative(const ::VARIANT& from, platform::VARIANT* to);

// A real IDispatch seen as the core's; AddRefs `native`, one reference out.
platform::IDispatch* WrapNative(::IDispatch* native);
// The core's object as a real IDispatch; AddRefs `object`, one reference out.
::IDispatch* WrapObject(platform::IDispatch* object);

// Objects of this module that COM callers still hold (adapters of the core's
// objects and class factories), for DllCanUnloadNow.
LONG LiveServerObjects();
void CountServerObject(LONG delta);

// IUnknown of an object of this module that real COM callers hold: the
// interface `Interface` (identified by `kIid`) and IUnknown, one reference
// at birth, deleted at the last Release, and counted while alive.
template <typename Interface, const ::IID& kIid>
class ServerObject : public Interface {
  public:
    ::HRESULT STDMETHODCALLTYPE QueryInterface(const ::IID& iid, void** object) final {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (IsEqualIID(iid, ::IID_IUnknown) || IsEqualIID(iid, kIid)) {
            *object = static_cast<Interface*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ::ULONG STDMETHODCALLTYPE AddRef() final { return ++refs_; }
    ::ULONG STDMETHODCALLTYPE Release() final {
        const ::ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

  protected:
    ServerObject() { CountServerObject(1); }
    virtual ~ServerObject() { CountServerObject(-1); }

  private:
    std::atomic<::ULONG> refs_{1};
};

}  // namespace platform::windows::com
