// The client side of COM on the workstation: the apartment, classes found
// through HKEY_CLASSES_ROOT, in-process servers loaded from shared objects,
// and the registration regsvr32 writes.
#include "platform/linux/com.h"

#include <map>
#include <mutex>
#include <optional>

#include "platform/core/registry.h"
#include "platform/linux/hive.h"
#include "platform/linux/library.h"
#include "platform/linux/workstation.h"

namespace platform {

using namespace platform::literals;

namespace {

constexpr HRESULT REGDB_E_READREGDB = Hr(0x80040150);
constexpr HRESULT HRESULT_BAD_EXE_FORMAT = Hr(0x800700C1);
constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = Hr(0x80080005);

// ---- the apartment and the loaded libraries ---------------------------------------

thread_local int apartmentCount = 0;

// Libraries stay loaded for the process once a class of theirs has been
// created, as COM keeps in-process servers until the apartment ends.
struct LoadedLibraries {
    std::mutex mutex;
    std::map<AnsiString, HMODULE> byPath;
};

LoadedLibraries& Libraries() {
    static LoadedLibraries libraries;
    return libraries;
}

// The InprocServer32 library of a class, from one reading of the hive.
struct ClassRegistration {
    bool classKey = false;
    bool localServer = false;
    std::optional<AnsiString> inprocServer;
};

std::optional<AnsiString> DefaultText(const RegKey* key) {
    if (key == nullptr) {
        return std::nullopt;
    }
    const RegValue* v = key->FindValue("");
    if (v == nullptr) {
        return AnsiString();
    }
    return v->Text().value_or(AnsiString());
}

HRESULT Activate(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid, void** object,
                 AnsiString* detail, const Workstation& ws) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    const AnsiString clsidText = GUIDToString(clsid);
    *detail = clsidText;
    if (apartmentCount <= 0) {
        return CO_E_NOTINITIALIZED;
    }
    if ((context & (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER)) == 0) {
        return E_INVALIDARG;
    }
    ClassRegistration reg;
    try {
        const RegKey tree = Hive(ws).Load();
        const RegKey* key = tree.FindPath("SOFTWARE\\Classes\\CLSID\\" + clsidText);
        reg.classKey = key != nullptr;
        if (key != nullptr) {
            if ((context & CLSCTX_INPROC_SERVER) != 0) {
                reg.inprocServer = DefaultText(key->FindSubKey("InprocServer32"));
            }
            reg.localServer = key->FindSubKey("LocalServer32") != nullptr;
        }
    } catch (const std::exception& e) {
        *detail = clsidText + ": " + e.what();
        return REGDB_E_READREGDB;
    }
    if (!reg.inprocServer) {
        // A local server would be a process of its own; none can be started here.
        if (reg.localServer && (context & CLSCTX_LOCAL_SERVER) != 0) {
            *detail = clsidText + ", LocalServer32";
            return CO_E_SERVER_EXEC_FAILURE;
        }
        return REGDB_E_CLASSNOTREG;
    }
    const AnsiString library = *reg.inprocServer;
    *detail = clsidText + ", " + library;
    if (library.empty()) {
        return HRESULT_MOD_NOT_FOUND;
    }
    const AnsiString hostPath = LibrarySearchPath(library, ws);
    if (hostPath.empty()) {
        return HRESULT_MOD_NOT_FOUND;
    }
    HMODULE module = nullptr;
    {
        LoadedLibraries& libs = Libraries();
        const std::lock_guard lock(libs.mutex);
        auto it = libs.byPath.find(hostPath);
        if (it == libs.byPath.end()) {
            module = LoadLibraryA(library.c_str(), ws);
            if (module == nullptr) {
                return HRESULT_BAD_EXE_FORMAT;
            }
            libs.byPath.emplace(hostPath, module);
        } else {
            module = it->second;
        }
    }
    const auto getClassObject =
        reinterpret_cast<DllGetClassObjectProc>(GetProcAddress(module, "DllGetClassObject"));
    if (getClassObject == nullptr) {
        *detail = library + ": DllGetClassObject";
        return CO_E_ERRORINDLL;
    }
    if (const auto attach = reinterpret_cast<DllAttachWorkstationProc>(
            GetProcAddress(module, "DllAttachWorkstation"))) {
        attach(ws.Root().c_str());
    }
    void* factoryPtr = nullptr;
    HRESULT hr = getClassObject(&clsid, &IID_IClassFactory, &factoryPtr);
    if (FAILED(hr) || factoryPtr == nullptr) {
        return FAILED(hr) ? hr : CO_E_ERRORINDLL;
    }
    auto* factory = static_cast<IClassFactory*>(factoryPtr);
    hr = factory->CreateInstance(outer, iid, object);
    factory->Release();
    if (SUCCEEDED(hr) && *object == nullptr) {
        return E_UNEXPECTED;
    }
    return hr;
}

}  // namespace

HRESULT CoInitialize(void*) {
    // S_FALSE for a thread already initialised, as COM answers.
    return apartmentCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize() {
    if (apartmentCount > 0) {
        --apartmentCount;
    }
}

HRESULT CLSIDFromProgID(const AnsiString& progId, CLSID* clsid, const Workstation& ws) {
    if (clsid == nullptr) {
        return E_POINTER;
    }
    if (progId.empty() || !IsStorableKeyName(progId)) {
        return CO_E_CLASSSTRING;
    }
    std::optional<RegValue> value;
    try {
        value = QueryValue(HKEY_CLASSES_ROOT, progId + "\\CLSID", "", Hive(ws));
    } catch (const std::exception&) {
        return REGDB_E_READREGDB;
    }
    const auto text = value ? value->Text() : std::nullopt;
    if (!text) {
        return CO_E_CLASSSTRING;
    }
    return CLSIDFromString(*text, clsid);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, DWORD context, const IID& iid,
                         void** object, const Workstation& ws) {
    AnsiString detail;
    return Activate(clsid, outer, context, iid, object, &detail, ws);
}

OleVariant CreateOleObject(const AnsiString& progId, const Workstation& ws) {
    CLSID clsid;
    if (const HRESULT hr = CLSIDFromProgID(progId, &clsid, ws); FAILED(hr)) {
        RaiseOleSysError(hr, "'" + progId + "'");
    }
    AnsiString detail;
    void* object = nullptr;
    const HRESULT hr = Activate(clsid, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_IDispatch, &object, &detail, ws);
    if (FAILED(hr)) {
        RaiseOleSysError(hr, "'" + progId + "' " + detail);
    }
    return OleVariant::Attach(static_cast<IDispatch*>(object));
}

// ---- registration ----------------------------------------------------------------

namespace {

// Letters, digits and dots, not starting with a digit, at most 39 characters,
// as Windows wants a ProgID.
bool IsValidProgId(const AnsiString& progId) {
    if (progId.empty() || progId.size() > 39 || (progId[0] >= '0' && progId[0] <= '9')) {
        return false;
    }
    for (char c : progId) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.';
        if (!ok) {
            return false;
        }
    }
    return true;
}

constexpr std::string_view kClasses = "SOFTWARE\\Classes\\";

}  // namespace

void RegisterComponent(const AnsiString& progId, const CLSID& clsid, const AnsiString& library,
                       const Workstation& ws) {
    if (!IsValidProgId(progId)) {
        throw Exception("Invalid ProgID '" + progId +
                        "' (letters, digits and dots, not starting with a digit, at most 39)");
    }
    if (library.empty() || library.find_first_of(AnsiString("\0\r\n", 3)) != AnsiString::npos) {
        throw Exception("Invalid component library name '" + library + "'");
    }
    const AnsiString clsidText = GUIDToString(clsid);
    Hive(ws).Update([&](RegKey& tree) {
        const auto text = [](std::string_view s) { return RegValue::String("", s).data; };
        RegKey* prog = tree.CreatePath(AnsiString(kClasses) + progId);
        prog->SetValue("", REG_SZ, text(progId));
        prog->CreateSubKey("CLSID").SetValue("", REG_SZ, text(clsidText));
        RegKey* cls = tree.CreatePath(AnsiString(kClasses) + "CLSID\\" + clsidText);
        cls->SetValue("", REG_SZ, text(progId));
        cls->CreateSubKey("ProgID").SetValue("", REG_SZ, text(progId));
        RegKey& server = cls->CreateSubKey("InprocServer32");
        server.SetValue("", REG_SZ, text(library));
        server.SetValue("ThreadingModel", REG_SZ, text("Apartment"));
        return true;
    });
}

bool UnregisterComponent(const AnsiString& progId, const Workstation& ws) {
    if (progId.empty() || !IsStorableKeyName(progId)) {
        return false;
    }
    bool found = false;
    Hive(ws).Update([&](RegKey& tree) {
        const AnsiString progPath = AnsiString(kClasses) + progId;
        RegKey* prog = tree.FindPath(progPath);
        if (prog == nullptr) {
            return false;
        }
        found = true;
        const RegKey* clsidKey = prog->FindSubKey("CLSID");
        const auto clsidText = DefaultText(clsidKey);
        CLSID clsid;
        if (clsidText && SUCCEEDED(CLSIDFromString(*clsidText, &clsid))) {
            tree.DeletePath(AnsiString(kClasses) + "CLSID\\" + GUIDToString(clsid));
        }
        tree.DeletePath(progPath);
        return true;
    });
    return found;
}

}  // namespace platform
