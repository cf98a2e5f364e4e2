// Late-bound automation objects (see automation.h).
#include "platform/core/automation.h"

#include <atomic>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <optional>

#include "platform/core/library.h"
#include "platform/core/registry.h"
#include "platform/linux/hive.h"
#include "platform/linux/workstation.h"

namespace platform {

using namespace platform::literals;

// ---- GUIDs -------------------------------------------------------------------

namespace {

// `digits` hex digits at text[at], or nothing.
std::optional<std::uint32_t> HexField(std::string_view text, std::size_t at, std::size_t digits) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < digits; ++i) {
        const int d = HexDigitValue(text[at + i]);
        if (d < 0) {
            return std::nullopt;
        }
        value = (value << 4) | static_cast<std::uint32_t>(d);
    }
    return value;
}

}  // namespace

HRESULT CLSIDFromString(std::string_view text, CLSID* clsid) {
    if (clsid == nullptr) {
        return E_POINTER;
    }
    // {00000000-0000-0000-0000-000000000000}
    if (text.size() != 38 || text[0] != '{' || text[37] != '}' || text[9] != '-' ||
        text[14] != '-' || text[19] != '-' || text[24] != '-') {
        return CO_E_CLASSSTRING;
    }
    GUID g;
    const auto d1 = HexField(text, 1, 8);
    const auto d2 = HexField(text, 10, 4);
    const auto d3 = HexField(text, 15, 4);
    if (!d1 || !d2 || !d3) {
        return CO_E_CLASSSTRING;
    }
    g.Data1 = *d1;
    g.Data2 = static_cast<std::uint16_t>(*d2);
    g.Data3 = static_cast<std::uint16_t>(*d3);
    const std::size_t at[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (std::size_t i = 0; i < 8; ++i) {
        const auto b = HexField(text, at[i], 2);
        if (!b) {
            return CO_E_CLASSSTRING;
        }
        g.Data4[i] = static_cast<std::uint8_t>(*b);
    }
    *clsid = g;
    return S_OK;
}

AnsiString GUIDToString(const GUID& g) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), static_cast<unsigned>(g.Data2),
                  static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return buf;
}

// ---- BSTR and VARIANT ----------------------------------------------------------

// The length sits in the four bytes before the text, as on Windows.
BSTR SysAllocStringLen(const char* text, UINT length) {
    auto* block = static_cast<char*>(std::malloc(sizeof(UINT) + length + 1));
    if (block == nullptr) {
        return nullptr;
    }
    std::memcpy(block, &length, sizeof length);
    char* data = block + sizeof(UINT);
    if (text != nullptr && length > 0) {
        std::memcpy(data, text, length);
    } else if (length > 0) {
        std::memset(data, 0, length);
    }
    data[length] = '\0';
    return data;
}

BSTR SysAllocString(std::string_view text) {
    return SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

UINT SysStringLen(BSTR text) {
    if (text == nullptr) {
        return 0;
    }
    UINT length = 0;
    std::memcpy(&length, text - sizeof(UINT), sizeof length);
    return length;
}

void SysFreeString(BSTR text) {
    if (text != nullptr) {
        std::free(text - sizeof(UINT));
    }
}

void VariantInit(VARIANT* v) {
    v->vt = VT_EMPTY;
    v->lVal = 0;
}

HRESULT VariantClear(VARIANT* v) {
    if (v == nullptr) {
        return E_INVALIDARG;
    }
    if (v->vt == VT_BSTR) {
        SysFreeString(v->bstrVal);
    } else if ((v->vt == VT_DISPATCH || v->vt == VT_UNKNOWN) && v->punkVal != nullptr) {
        v->punkVal->Release();
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* target, const VARIANT* source) {
    if (target == nullptr || source == nullptr) {
        return E_INVALIDARG;
    }
    if (target == source) {
        return S_OK;
    }
    VARIANT copy = *source;
    if (source->vt == VT_BSTR) {
        copy.bstrVal = source->bstrVal == nullptr
                           ? nullptr
                           : SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
        if (source->bstrVal != nullptr && copy.bstrVal == nullptr) {
            return E_OUTOFMEMORY;
        }
    } else if ((source->vt == VT_DISPATCH || source->vt == VT_UNKNOWN) &&
               source->punkVal != nullptr) {
        source->punkVal->AddRef();
    }
    VariantClear(target);
    *target = copy;
    return S_OK;
}

// ---- OleVariant ----------------------------------------------------------------

OleVariant::OleVariant(std::int32_t value) {
    v_.vt = VT_I4;
    v_.lVal = value;
}

OleVariant::OleVariant(bool value) {
    v_.vt = VT_BOOL;
    v_.boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

OleVariant::OleVariant(const AnsiString& text) {
    v_.vt = VT_BSTR;
    v_.bstrVal = SysAllocString(text);
    if (v_.bstrVal == nullptr) {
        throw std::bad_alloc();
    }
}

OleVariant OleVariant::Attach(IDispatch* object) {
    OleVariant v;
    v.v_.vt = VT_DISPATCH;
    v.v_.pdispVal = object;
    return v;
}

OleVariant OleVariant::Take(VARIANT& raw) {
    OleVariant v;
    v.v_ = raw;
    VariantInit(&raw);
    return v;
}

OleVariant OleVariant::Null() {
    OleVariant v;
    v.v_.vt = VT_NULL;
    return v;
}

OleVariant::OleVariant(const OleVariant& other) {
    VariantInit(&v_);
    if (FAILED(VariantCopy(&v_, &other.v_))) {
        throw std::bad_alloc();
    }
}

OleVariant::OleVariant(OleVariant&& other) noexcept : v_(other.v_) {
    VariantInit(&other.v_);
}

OleVariant& OleVariant::operator=(OleVariant other) noexcept {
    std::swap(v_, other.v_);
    return *this;
}

// ---- error texts ---------------------------------------------------------------

AnsiString SysErrorMessage(HRESULT hr) {
    switch (static_cast<std::uint32_t>(hr)) {
        case 0x00000000:
            return "L'opération a réussi."_ansi;
        case 0x80004001:
            return "Non implémenté"_ansi;
        case 0x80004002:
            return "Cette interface n'est pas prise en charge"_ansi;
        case 0x80004003:
            return "Pointeur non valide"_ansi;
        case 0x80004005:
            return "Erreur non spécifiée"_ansi;
        case 0x8000FFFF:
            return "Défaillance irrémédiable"_ansi;
        case 0x8007000E:
            return "Mémoire insuffisante pour cette opération."_ansi;
        case 0x80070057:
            return "Paramètre incorrect."_ansi;
        case 0x8007007E:
            return "Le module spécifié est introuvable."_ansi;
        case 0x800700C1:
            return "Cette application n'est pas une application Win32 valide."_ansi;
        case 0x80040110:
            return "La classe ne prend pas en charge l'agrégation"_ansi;
        case 0x80040111:
            return "ClassFactory ne peut pas fournir la classe demandée"_ansi;
        case 0x80040150:
            return "Impossible de lire la clé dans le Registre"_ansi;
        case 0x80040154:
            return "Classe non enregistrée"_ansi;
        case 0x800401F0:
            return "CoInitialize n'a pas été appelé."_ansi;
        case 0x800401F3:
            return "Chaîne de classe non valide"_ansi;
        case 0x800401F9:
            return "Erreur dans la DLL"_ansi;
        case 0x80080005:
            return "Échec de l'exécution du serveur"_ansi;
        case 0x80020003:
            return "Membre introuvable."_ansi;
        case 0x80020005:
            return "Le type ne correspond pas."_ansi;
        case 0x80020006:
            return "Nom inconnu."_ansi;
        case 0x80020007:
            return "Aucun argument nommé."_ansi;
        case 0x80020008:
            return "Type de variable incorrect."_ansi;
        case 0x80020009:
            return "Exception."_ansi;
        case 0x8002000A:
            return "Dépassement de capacité."_ansi;
        case 0x8002000B:
            return "Index non valide."_ansi;
        case 0x8002000E:
            return "Nombre de paramètres non valide."_ansi;
        default: {
            char buf[48];
            std::snprintf(buf, sizeof buf, "Erreur OLE %08X", static_cast<unsigned>(hr));
            return buf;
        }
    }
}

[[noreturn]] void RaiseOleSysError(HRESULT hr, const AnsiString& detail) {
    throw EOleSysError(SysErrorMessage(hr) + " (" + detail + ")", hr);
}

// ---- late-bound calls ------------------------------------------------------------

OleVariant DispatchInvoke(const OleVariant& object, const AnsiString& name, WORD flags,
                          const std::vector<OleVariant>& args) {
    IDispatch* dispatch = object.Dispatch();
    if (dispatch == nullptr) {
        throw EVariantError("Opération de variant incorrecte ("_ansi + VarTypeName(object.Type()) +
                            "." + name + ")");
    }
    const char* names[] = {name.c_str()};
    DISPID id = DISPID_UNKNOWN;
    if (FAILED(dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id))) {
        throw EOleError("La méthode '"_ansi + name +
                        "' n'est pas supportée par l'objet automation"_ansi);
    }
    // The arguments go last first, by value.
    std::vector<VARIANT> reversed(args.size());
    for (std::size_t i = 0; i < args.size(); ++i) {
        reversed[args.size() - 1 - i] = args[i].Raw();
    }
    DISPPARAMS params;
    params.rgvarg = reversed.empty() ? nullptr : reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep;
    UINT argErr = 0;
    const HRESULT hr = dispatch->Invoke(id, IID_NULL, 0, flags, &params, &result, &excep, &argErr);
    if (hr == DISP_E_EXCEPTION) {
        const AnsiString description(excep.bstrDescription ? excep.bstrDescription : "",
                                     SysStringLen(excep.bstrDescription));
        const AnsiString source(excep.bstrSource ? excep.bstrSource : "",
                                SysStringLen(excep.bstrSource));
        SysFreeString(excep.bstrDescription);
        SysFreeString(excep.bstrSource);
        VariantClear(&result);
        const HRESULT code = excep.scode != S_OK ? excep.scode : hr;
        throw EOleException(description.empty() ? SysErrorMessage(code) : description, code,
                            source);
    }
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    if (FAILED(hr)) {
        VariantClear(&result);
        RaiseOleSysError(hr, name);
    }
    return OleVariant::Take(result);
}

// ---- conversions -----------------------------------------------------------------

AnsiString VarTypeName(VARTYPE type) {
    switch (type) {
        case VT_EMPTY:
            return "Empty";
        case VT_NULL:
            return "Null";
        case VT_I2:
            return "Smallint";
        case VT_I4:
            return "Integer";
        case VT_BSTR:
            return "OleStr";
        case VT_DISPATCH:
            return "Dispatch";
        case VT_ERROR:
            return "Error";
        case VT_BOOL:
            return "Boolean";
        case VT_UNKNOWN:
            return "Unknown";
        default: {
            char buf[16];
            std::snprintf(buf, sizeof buf, "$%04X", static_cast<unsigned>(type));
            return buf;
        }
    }
}

namespace {

[[noreturn]] void CastError(VARTYPE from, const char* to) {
    throw EVariantTypeCastError("Impossible de convertir un variant de type ("_ansi +
                                VarTypeName(from) + ") en type (" + to + ")");
}

// The default member's value, as VariantChangeType asks an object for it.
std::optional<OleVariant> DefaultValue(IDispatch* object) {
    DISPPARAMS none;
    VARIANT result;
    VariantInit(&result);
    EXCEPINFO excep;
    const HRESULT hr = object->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_PROPERTYGET, &none,
                                      &result, &excep, nullptr);
    SysFreeString(excep.bstrDescription);
    SysFreeString(excep.bstrSource);
    if (FAILED(hr)) {
        VariantClear(&result);
        return std::nullopt;
    }
    return OleVariant::Take(result);
}

}  // namespace

AnsiString VarToStr(const OleVariant& value) {
    const VARIANT& v = value.Raw();
    switch (v.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return {};
        case VT_I2:
            return std::to_string(v.iVal);
        case VT_I4:
            return std::to_string(v.lVal);
        case VT_BOOL:
            return v.boolVal != VARIANT_FALSE ? "True" : "False";
        case VT_BSTR:
            return v.bstrVal == nullptr ? AnsiString()
                                        : AnsiString(v.bstrVal, SysStringLen(v.bstrVal));
        case VT_DISPATCH:
            // One level only: an object whose default value is again an
            // object does not convert.
            if (v.pdispVal != nullptr) {
                if (auto inner = DefaultValue(v.pdispVal); inner && inner->Type() != VT_DISPATCH) {
                    try {
                        return VarToStr(*inner);
                    } catch (const EVariantTypeCastError&) {
                    }
                }
            }
            CastError(v.vt, "String");
        default:
            CastError(v.vt, "String");
    }
}

std::int32_t VarToInteger(const OleVariant& value) {
    const VARIANT& v = value.Raw();
    switch (v.vt) {
        case VT_EMPTY:
            return 0;
        case VT_I2:
            return v.iVal;
        case VT_I4:
            return v.lVal;
        case VT_BOOL:
            return v.boolVal != VARIANT_FALSE ? -1 : 0;
        case VT_BSTR: {
            // Spaces only: a tab makes the text no number.
            std::string_view text = Trim(
                std::string_view(v.bstrVal == nullptr ? "" : v.bstrVal, SysStringLen(v.bstrVal)),
                " ");
            if (!text.empty() && text.front() == '+') {
                text.remove_prefix(1);
            }
            std::int32_t n = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
            if (text.empty() || ec != std::errc() || end != text.data() + text.size()) {
                CastError(v.vt, "Integer");
            }
            return n;
        }
        default:
            CastError(v.vt, "Integer");
    }
}

// ---- the server side -------------------------------------------------------------

DispatchObject::DispatchObject(AnsiString source, std::vector<AnsiString> members)
    : source_(std::move(source)), members_(std::move(members)) {}

HRESULT DispatchObject::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IDispatch) {
        *object = static_cast<IDispatch*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG DispatchObject::AddRef() {
    return std::atomic_ref<ULONG>(refs_).fetch_add(1) + 1;
}

ULONG DispatchObject::Release() {
    const ULONG left = std::atomic_ref<ULONG>(refs_).fetch_sub(1) - 1;
    if (left == 0) {
        delete this;
    }
    return left;
}

HRESULT DispatchObject::GetIDsOfNames(const IID&, const char* const* names, UINT count, LCID,
                                      DISPID* ids) {
    if (names == nullptr || ids == nullptr || count == 0) {
        return E_INVALIDARG;
    }
    for (UINT i = 0; i < count; ++i) {
        ids[i] = DISPID_UNKNOWN;
    }
    if (names[0] == nullptr) {
        return DISP_E_UNKNOWNNAME;
    }
    for (std::size_t m = 0; m < members_.size(); ++m) {
        if (AnsiSameText(members_[m], names[0])) {
            ids[0] = static_cast<DISPID>(m + 1);
            // Named arguments are not known by name here.
            return count == 1 ? S_OK : DISP_E_UNKNOWNNAME;
        }
    }
    return DISP_E_UNKNOWNNAME;
}

HRESULT DispatchObject::Invoke(DISPID member, const IID&, LCID, WORD flags, DISPPARAMS* params,
                               VARIANT* result, EXCEPINFO* excepInfo, UINT*) {
    if (params == nullptr) {
        return E_INVALIDARG;
    }
    if (params->cNamedArgs > 0) {
        return DISP_E_NONAMEDARGS;
    }
    if (params->cArgs > 0 && params->rgvarg == nullptr) {
        return E_INVALIDARG;
    }
    std::vector<const VARIANT*> args(params->cArgs);
    for (UINT i = 0; i < params->cArgs; ++i) {
        args[i] = &params->rgvarg[params->cArgs - 1 - i];
    }
    VARIANT local;
    VARIANT* out = result != nullptr ? result : &local;
    VariantInit(out);
    HRESULT hr = S_OK;
    try {
        hr = Call(member, flags, args, out);
    } catch (const EComponentError& e) {
        VariantClear(out);
        if (excepInfo != nullptr) {
            *excepInfo = EXCEPINFO{};
            excepInfo->bstrSource = SysAllocString(source_);
            excepInfo->bstrDescription = SysAllocString(e.Message());
            excepInfo->scode = E_FAIL;
        }
        return DISP_E_EXCEPTION;
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_UNEXPECTED;
    }
    if (FAILED(hr) || out == &local) {
        VariantClear(out);
    }
    return hr;
}

HRESULT HandOut(IUnknown* object, const IID& iid, void** out) {
    if (out == nullptr) {
        object->Release();
        return E_POINTER;
    }
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
}

HRESULT SimpleClassFactory::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    if (iid == IID_IUnknown || iid == IID_IClassFactory) {
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

HRESULT SimpleClassFactory::CreateInstance(IUnknown* outer, const IID& iid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (outer != nullptr) {
        return CLASS_E_NOAGGREGATION;
    }
    IUnknown* created = nullptr;
    try {
        created = create_();
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    if (created == nullptr) {
        return E_OUTOFMEMORY;
    }
    return HandOut(created, iid, object);
}

HRESULT ServeClassObject(const CLSID& served, IClassFactory& factory, const CLSID* clsid,
                         const IID* iid, void** out) {
    if (clsid == nullptr || iid == nullptr || out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    if (!(*clsid == served)) {
        return CLASS_E_CLASSNOTAVAILABLE;
    }
    return factory.QueryInterface(*iid, out);
}

}  // namespace platform
