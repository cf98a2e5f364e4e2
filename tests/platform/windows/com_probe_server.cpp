// An in-process COM server for the COM tests under Wine, written on the
// core's server side. Its object "Quill.WinProbe":
//   Echo(args...)  the arguments joined as "vt:text" with "," (probe_echo.h)
//   Fail           raises the component's own error, with accented text
//   Self           the object itself
//   Flags          the Invoke flags it was called with
//   Short, Truth   a VT_I2 and a VT_BOOL
//   (default)      the text "default text"
// Plain exports let the test see how many objects live and how many names
// were looked up.
#include <atomic>
#include <string>

#include "platform/core/automation.h"
#include "tests/support/probe_echo.h"

// After the platform's headers: Windows defines DISPATCH_PROPERTYGET and
// more as macros.
#include "platform/windows/com_server.h"

namespace {

constexpr platform::CLSID kWinProbe{
    0xA11CE000, 0x0002, 0x4000, {0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};

std::atomic<int> live{0};
std::atomic<int> lookups{0};

class Probe final : public platform::DispatchObject {
  public:
    Probe()
        : DispatchObject("WinProbe source", {"Echo", "Fail", "Self", "Flags", "Short", "Truth"}) {
        ++live;
    }
    ~Probe() override { --live; }

    platform::HRESULT GetIDsOfNames(const platform::IID& iid, const char* const* names,
                                    platform::UINT count, platform::LCID lcid,
                                    platform::DISPID* ids) override {
        ++lookups;
        return DispatchObject::GetIDsOfNames(iid, names, count, lcid, ids);
    }

  protected:
    platform::HRESULT Call(platform::DISPID member, platform::WORD flags,
                           const std::vector<const platform::VARIANT*>& args,
                           platform::VARIANT* result) override {
        switch (member) {
            case 0:
                result->vt = platform::VT_BSTR;
                result->bstrVal = platform::SysAllocString("default text");
                return 0;
            case 1:
                result->vt = platform::VT_BSTR;
                result->bstrVal = platform::SysAllocString(testsupport::EchoText(args));
                return 0;
            case 2:
                throw platform::EComponentError("\xE9\x63hec de la sonde \x80");
            case 3:
                AddRef();
                result->vt = platform::VT_DISPATCH;
                result->pdispVal = this;
                return 0;
            case 4:
                result->vt = platform::VT_I4;
                result->lVal = flags;
                return 0;
            case 5:
                result->vt = platform::VT_I2;
                result->iVal = -7;
                return 0;
            case 6:
                result->vt = platform::VT_BOOL;
                result->boolVal = VARIANT_TRUE;
                return 0;
            default:
                return DISP_E_MEMBERNOTFOUND;
        }
    }
};

platform::IUnknown* NewProbe() {
    return static_cast<platform::IDispatch*>(new Probe());
}

platform::IClassFactory& Factory() {
    static platform::SimpleClassFactory factory(NewProbe);
    return factory;
}

}  // namespace

QUILL_COM_SERVER(kWinProbe, Factory(), "Quill.WinProbe")

extern "C" __declspec(dllexport) int ProbeLiveObjects() {
    return live.load();
}

extern "C" __declspec(dllexport) int ProbeNameLookups() {
    return lookups.load();
}
