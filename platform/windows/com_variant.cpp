// The conversions and adapters between the core's objects and real COM
// (com_variant.h).
#include "platform/windows/com_variant.h"

#include <atomic>
#include <new>
#include <vector>

namespace platform::windows::com {

namespace {

constexpr UINT kCodePage = 1252;

std::atomic<LONG> liveServerObjects{0};

::BSTR NativeText(const platform::BSTR text) {
    if (text == nullptr) {
        return nullptr;
    }
    const std::wstring wide = Widen(std::string_view(text, platform::SysStringLen(text)));
    return ::SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

platform::BSTR PlatformText(const ::BSTR text) {
    if (text == nullptr) {
        return nullptr;
    }
    return platform::SysAllocString(Narrow(text));
}

// The core's view of a real object. No C++ exception leaves its calls, as
// none crosses the core's interfaces.
class NativeObject final : public platform::IDispatch {
  public:
    explicit NativeObject(::IDispatch* native) : native_(native) { native_->AddRef(); }

    ::IDispatch* Native() const { return native_; }

    platform::HRESULT QueryInterface(const platform::IID& iid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        if (iid == platform::IID_IUnknown || iid == platform::IID_IDispatch) {
            *object = static_cast<platform::IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    platform::ULONG AddRef() override { return ++refs_; }
    platform::ULONG Release() override {
        const platform::ULONG left = --refs_;
        if (left == 0) {
            delete this;
        }
        return left;
    }

    platform::HRESULT GetIDsOfNames(const platform::IID&, const char* const* names,
                                    platform::UINT count, platform::LCID lcid,
                                    platform::DISPID* ids) override {
        try {
            if (names == nullptr || ids == nullptr) {
                return E_INVALIDARG;
            }
            std::vector<std::wstring> wide;
            std::vector<LPOLESTR> pointers;
            wide.reserve(count);
            for (platform::UINT i = 0; i < count; ++i) {
                wide.push_back(Widen(names[i] != nullptr ? names[i] : ""));
            }
            for (std::wstring& name : wide) {
                pointers.push_back(name.data());
            }
            std::vector<::DISPID> found(count, DISPID_UNKNOWN);
            const ::HRESULT hr =
                native_->GetIDsOfNames(::GUID_NULL, pointers.data(), count, lcid, found.data());
            for (platform::UINT i = 0; i < count; ++i) {
                ids[i] = found[i];
            }
            return hr;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    platform::HRESULT Invoke(platform::DISPID member, const platform::IID&, platform::LCID lcid,
                             platform::WORD flags, platform::DISPPARAMS* params,
                             platform::VARIANT* result, platform::EXCEPINFO* excepInfo,
                             platform::UINT* argErr) override {
        try {
            if (params == nullptr || (params->cArgs > 0 && params->rgvarg == nullptr) ||
                (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr)) {
                return E_INVALIDARG;
            }
            std::vector<::VARIANT> args(params->cArgs);
            for (::VARIANT& a : args) {
                ::VariantInit(&a);
            }
            const auto clearArgs = [&args] {
                for (::VARIANT& a : args) {
                    ::VariantClear(&a);
                }
            };
            for (platform::UINT i = 0; i < params->cArgs; ++i) {
                if (const platform::HRESULT hr = ToNative(params->rgvarg[i], &args[i]);
                    FAILED(hr)) {
                    clearArgs();
                    if (argErr != nullptr) {
                        *argErr = i;
                    }
                    return hr;
                }
            }
            std::vector<::DISPID> named(params->rgdispidNamedArgs,
                                        params->rgdispidNamedArgs + params->cNamedArgs);
            ::DISPPARAMS native{args.empty() ? nullptr : args.data(),
                                named.empty() ? nullptr : named.data(), params->cArgs,
                                params->cNamedArgs};
            ::VARIANT out;
            ::VariantInit(&out);
            ::EXCEPINFO excep{};
            UINT nativeArgErr = 0;
            ::HRESULT hr =
                native_->Invoke(member, ::GUID_NULL, lcid, flags, &native,
                                result != nullptr ? &out : nullptr, &excep, &nativeArgErr);
            clearArgs();
            if (argErr != nullptr) {
                *argErr = nativeArgErr;
            }
            if (hr == DISP_E_EXCEPTION) {
                if (excep.pfnDeferredFillIn != nullptr) {
                    excep.pfnDeferredFillIn(&excep);
                }
                if (excepInfo != nullptr) {
                    *excepInfo = platform::EXCEPINFO{};
                    excepInfo->wCode = excep.wCode;
                    excepInfo->bstrSource = PlatformText(excep.bstrSource);
                    excepInfo->bstrDescription = PlatformText(excep.bstrDescription);
                    excepInfo->scode = excep.scode;
                }
            }
            ::SysFreeString(excep.bstrSource);
            ::SysFreeString(excep.bstrDescription);
            ::SysFreeString(excep.bstrHelpFile);
            if (result != nullptr) {
                platform::VariantInit(result);
                if (SUCCEEDED(hr)) {
                    hr = FromNative(out, result);
                }
            }
            ::VariantClear(&out);
            return hr;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

  private:
    ~NativeObject() { native_->Release(); }

    ::IDispatch* native_;
    std::atomic<platform::ULONG> refs_{1};
};

// The core's object for real COM callers: no type information, names and
// calls handed to the object with its texts converted.
class ObjectForCom final : public ServerObject<::IDispatch, ::IID_IDispatch> {
  public:
    explicit ObjectForCom(platform::IDispatch* object) : object_(object) { object_->AddRef(); }

    platform::IDispatch* Object() const { return object_; }

    ::HRESULT STDMETHODCALLTYPE GetTypeInfoCount(::UINT* count) override {
        if (count == nullptr) {
            return E_INVALIDARG;
        }
        *count = 0;
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE GetTypeInfo(::UINT, ::LCID, ITypeInfo** info) override {
        if (info != nullptr) {
            *info = nullptr;
        }
        return DISP_E_BADINDEX;
    }

    ::HRESULT STDMETHODCALLTYPE GetIDsOfNames(const ::IID& iid, LPOLESTR* names, ::UINT count,
                                              ::LCID lcid, ::DISPID* ids) override {
        try {
            if (!IsEqualIID(iid, ::GUID_NULL)) {
                return DISP_E_UNKNOWNINTERFACE;
            }
            if (names == nullptr || ids == nullptr) {
                return E_INVALIDARG;
            }
            std::vector<AnsiString> narrow;
            std::vector<const char*> pointers;
            narrow.reserve(count);
            for (::UINT i = 0; i < count; ++i) {
                narrow.push_back(names[i] != nullptr ? Narrow(names[i], wcslen(names[i]))
                                                     : AnsiString());
            }
            for (const AnsiString& name : narrow) {
                pointers.push_back(name.c_str());
            }
            std::vector<platform::DISPID> found(count, DISPID_UNKNOWN);
            const platform::HRESULT hr =
                object_->GetIDsOfNames(platform::IID{}, pointers.data(), count, lcid, found.data());
            for (::UINT i = 0; i < count; ++i) {
                ids[i] = found[i];
            }
            return hr;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

    ::HRESULT STDMETHODCALLTYPE Invoke(::DISPID member, const ::IID& iid, ::LCID lcid, ::WORD flags,
                                       ::DISPPARAMS* params, ::VARIANT* result,
                                       ::EXCEPINFO* excepInfo, ::UINT* argErr) override {
        try {
            if (!IsEqualIID(iid, ::GUID_NULL)) {
                return DISP_E_UNKNOWNINTERFACE;
            }
            if (params == nullptr || (params->cArgs > 0 && params->rgvarg == nullptr) ||
                (params->cNamedArgs > 0 && params->rgdispidNamedArgs == nullptr)) {
                return E_INVALIDARG;
            }
            std::vector<platform::VARIANT> args(params->cArgs);
            const auto clearArgs = [&args] {
                for (platform::VARIANT& a : args) {
                    platform::VariantClear(&a);
                }
            };
            for (::UINT i = 0; i < params->cArgs; ++i) {
                if (const platform::HRESULT hr = FromNative(params->rgvarg[i], &args[i]);
                    FAILED(hr)) {
                    clearArgs();
                    if (argErr != nullptr) {
                        *argErr = i;
                    }
                    return hr;
                }
            }
            std::vector<platform::DISPID> named(params->rgdispidNamedArgs,
                                                params->rgdispidNamedArgs + params->cNamedArgs);
            platform::DISPPARAMS core{args.empty() ? nullptr : args.data(),
                                      named.empty() ? nullptr : named.data(), params->cArgs,
                                      params->cNamedArgs};
            platform::VARIANT out;
            platform::VariantInit(&out);
            platform::EXCEPINFO excep;
            platform::UINT coreArgErr = 0;
            platform::HRESULT hr =
                object_->Invoke(member, platform::IID{}, lcid, flags, &core,
                                result != nullptr ? &out : nullptr, &excep, &coreArgErr);
            clearArgs();
            if (argErr != nullptr) {
                *argErr = coreArgErr;
            }
            if (hr == DISP_E_EXCEPTION && excepInfo != nullptr) {
                *excepInfo = ::EXCEPINFO{};
                excepInfo->wCode = excep.wCode;
                excepInfo->bstrSource = NativeText(excep.bstrSource);
                excepInfo->bstrDescription = NativeText(excep.bstrDescription);
                excepInfo->scode = excep.scode;
            }
            platform::SysFreeString(excep.bstrSource);
            platform::SysFreeString(excep.bstrDescription);
            if (result != nullptr) {
                ::VariantInit(result);
                if (SUCCEEDED(hr)) {
                    hr = ToNative(out, result);
                }
            }
            platform::VariantClear(&out);
            return hr;
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }

  private:
    ~ObjectForCom() override { object_->Release(); }

    platform::IDispatch* object_;
};

}  // namespace

std::wstring Widen(std::string_view text) {
    if (text.empty()) {
        return {};
    }
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(kCodePage, 0, text.data(), size, nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(kCodePage, 0, text.data(), size, wide.data(), length);
    return wide;
}

AnsiString Narrow(const wchar_t* text, std::size_t length) {
    if (text == nullptr || length == 0) {
        return {};
    }
    const int size = static_cast<int>(length);
    const int bytes = ::WideCharToMultiByte(kCodePage, 0, text, size, nullptr, 0, nullptr, nullptr);
    AnsiString narrow(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(kCodePage, 0, text, size, narrow.data(), bytes, nullptr, nullptr);
    return narrow;
}

AnsiString Narrow(::BSTR text) {
    return Narrow(text, text != nullptr ? ::SysStringLen(text) : 0);
}

::GUID ToNative(const platform::GUID& g) {
    ::GUID n;
    n.Data1 = g.Data1;
    n.Data2 = g.Data2;
    n.Data3 = g.Data3;
    for (int i = 0; i < 8; ++i) {
        n.Data4[i] = g.Data4[i];
    }
    return n;
}

platform::GUID FromNative(const ::GUID& n) {
    platform::GUID g;
    g.Data1 = static_cast<std::uint32_t>(n.Data1);
    g.Data2 = n.Data2;
    g.Data3 = n.Data3;
    for (int i = 0; i < 8; ++i) {
        g.Data4[i] = n.Data4[i];
    }
    return g;
}

HRESULT ToNative(const platform::VARIANT& from, ::VARIANT* to) {
    ::VariantInit(to);
    switch (from.vt) {
        case platform::VT_EMPTY:
        case platform::VT_NULL:
            break;
        case platform::VT_I2:
            to->iVal = from.iVal;
            break;
        case platform::VT_I4:
            to->lVal = from.lVal;
            break;
        case platform::VT_BOOL:
            to->boolVal = from.boolVal;
            break;
        case platform::VT_ERROR:
            to->scode = from.scode;
            break;
        case platform::VT_BSTR:
            to->bstrVal = NativeText(from.bstrVal);
            if (from.bstrVal != nullptr && to->bstrVal == nullptr) {
                return E_OUTOFMEMORY;
            }
            break;
        case platform::VT_DISPATCH:
            if (from.pdispVal == nullptr) {
                to->pdispVal = nullptr;
            } else if (auto* wrapped = dynamic_cast<NativeObject*>(from.pdispVal)) {
                to->pdispVal = wrapped->Native();
                to->pdispVal->AddRef();
            } else if ((to->pdispVal = WrapObject(from.pdispVal)) == nullptr) {
                return E_OUTOFMEMORY;
            }
            break;
        default:
            return DISP_E_BADVARTYPE;
    }
    to->vt = from.vt;
    return S_OK;
}

HRESULT FromNative(const ::VARIANT& from, platform::VARIANT* to) {
    platform::VariantInit(to);
    // A reference (as some callers pass arguments) is taken by value.
    ::VARIANT value;
    ::VariantInit(&value);
    if (const ::HRESULT hr = ::VariantCopyInd(&value, const_cast<::VARIANT*>(&from)); FAILED(hr)) {
        return hr;
    }
    // Other integer types the core does not hold become VT_I4 when they fit.
    switch (value.vt) {
        case ::VT_I1:
        case ::VT_UI1:
        case ::VT_UI2:
        case ::VT_UI4:
        case ::VT_INT:
        case ::VT_UINT:
            if (FAILED(::VariantChangeType(&value, &value, 0, ::VT_I4))) {
                ::VariantClear(&value);
                return DISP_E_OVERFLOW;
            }
            break;
        default:
            break;
    }
    platform::HRESULT hr = S_OK;
    switch (value.vt) {
        case ::VT_EMPTY:
        case ::VT_NULL:
            break;
        case ::VT_I2:
            to->iVal = value.iVal;
            break;
        case ::VT_I4:
            to->lVal = value.lVal;
            break;
        case ::VT_BOOL:
            to->boolVal = value.boolVal;
            break;
        case ::VT_ERROR:
            to->scode = value.scode;
            break;
        case ::VT_BSTR:
            to->bstrVal = PlatformText(value.bstrVal);
            if (value.bstrVal != nullptr && to->bstrVal == nullptr) {
                hr = E_OUTOFMEMORY;
            }
            break;
        case ::VT_DISPATCH:
            to->pdispVal = value.pdispVal == nullptr ? nullptr : WrapNative(value.pdispVal);
            if (value.pdispVal != nullptr && to->pdispVal == nullptr) {
                hr = E_OUTOFMEMORY;
            }
            break;
        default:
            hr = DISP_E_BADVARTYPE;
            break;
    }
    if (SUCCEEDED(hr)) {
        to->vt = value.vt;
    }
    ::VariantClear(&value);
    return hr;
}

platform::IDispatch* WrapNative(::IDispatch* native) {
    return new (std::nothrow) NativeObject(native);
}

::IDispatch* WrapObject(platform::IDispatch* object) {
    return new (std::nothrow) ObjectForCom(object);
}

LONG LiveServerObjects() {
    return liveServerObjects.load();
}

void CountServerObject(LONG delta) {
    liveServerObjects += delta;
}

}  // namespace platform::windows::com
