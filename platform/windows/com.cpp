// COM's client side on Windows (com.h): the system finds and creates the
// class; the logic sees the object through the core's interfaces.
#include "platform/windows/com.h"

#include <string>

#include "platform/windows/com_variant.h"

namespace platform::windows {

OleVariant CreateOleObject(const AnsiString& progId) {
    const std::wstring wide = com::Widen(progId);
    ::CLSID clsid;
    ::HRESULT hr = ::CLSIDFromProgID(wide.c_str(), &clsid);
    if (FAILED(hr)) {
        RaiseOleSysError(hr, "'" + progId + "'");
    }
    ::IDispatch* native = nullptr;
    hr = ::CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                            ::IID_IDispatch, reinterpret_cast<void**>(&native));
    if (FAILED(hr) || native == nullptr) {
        RaiseOleSysError(FAILED(hr) ? hr : E_UNEXPECTED,
                         "'" + progId + "' " + GUIDToString(com::FromNative(clsid)));
    }
    platform::IDispatch* object = com::WrapNative(native);
    native->Release();
    if (object == nullptr) {
        RaiseOleSysError(E_OUTOFMEMORY, "'" + progId + "'");
    }
    return OleVariant::Attach(object);
}

}  // namespace platform::windows
