// COM on Windows, under Wine: a component DLL built on the core's server
// side, registered by regsvr32, created by ProgID and called late bound
// through the system's COM, as the logic calls SQLDMO.Application.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/core/automation.h"
#include "platform/windows/com.h"
#include "platform/windows/com_variant.h"
#include "tests/platform/windows/com_testing.h"

#include <sddl.h>

namespace {

using platform::AnsiString;
using platform::DispatchInvoke;
using platform::OleVariant;
using platform::windows::CreateOleObject;
using namespace testsupport;

const std::wstring kProgId = L"Quill.WinProbe";
const std::wstring kClsid = L"{A11CE000-0002-4000-8000-000000000001}";
const std::wstring kClassKey = L"CLSID\\" + kClsid;

std::wstring ProbeDll() {
    return BuildLibrary(L"quill_com_probe.dll");
}

// The probe DLL's own exports; COM has it loaded once it created an object.
template <typename Result>
Result ProbeExport(const char* name) {
    HMODULE module = ::LoadLibraryW(ProbeDll().c_str());
    EXPECT_NE(module, nullptr);
    auto f = reinterpret_cast<Result(__cdecl*)()>(::GetProcAddress(module, name));
    EXPECT_NE(f, nullptr) << name;
    const Result value = f != nullptr ? f() : Result(-1);
    ::FreeLibrary(module);
    return value;
}

HRESULT CanUnloadNow() {
    HMODULE module = ::LoadLibraryW(ProbeDll().c_str());
    auto f =
        reinterpret_cast<HRESULT(STDAPICALLTYPE*)()>(::GetProcAddress(module, "DllCanUnloadNow"));
    const HRESULT hr = f != nullptr ? f() : E_FAIL;
    ::FreeLibrary(module);
    return hr;
}

class Com : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(Regsvr32(Quoted(ProbeDll())), 0u); }
    static void TearDownTestSuite() { EXPECT_EQ(Regsvr32(L"/u " + Quoted(ProbeDll())), 0u); }
    void TearDown() override {
        EXPECT_EQ(ProbeExport<int>("ProbeLiveObjects"), 0) << "an object was not released";
    }

    ComApartment apartment;
};

// What real COM carries is UTF-16: the program's Windows-1252 texts are
// converted, not copied byte for byte.
TEST(ComTexts, Windows1252TextsBecomeUtf16AndBack) {
    using platform::windows::com::Narrow;
    using platform::windows::com::Widen;
    struct Row {
        std::string narrow;
        std::wstring wide;
    } rows[] = {
        {"", L""},
        {"abc", L"abc"},
        {"Donn\xE9\x65s", L"Donn\u00E9es"},
        {"\x80 \x9C \xFF", L"\u20AC \u0153 \u00FF"},
        {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(Widen(row.narrow), row.wide) << row.narrow;
        EXPECT_EQ(Narrow(row.wide.data(), row.wide.size()), row.narrow) << row.narrow;
    }
    // A character the code page lacks cannot pass unnoticed as another one.
    EXPECT_EQ(Narrow(L"\u4E2D", 1), "?");
}

TEST_F(Com, Regsvr32WritesTheClassAndItsProgId) {
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, kProgId + L"\\CLSID"), kClsid);
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, kClassKey), kProgId);
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, kClassKey + L"\\ProgID"), kProgId);
    const auto server = RegText(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32");
    ASSERT_TRUE(server);
    EXPECT_EQ(::lstrcmpiW(server->c_str(), ProbeDll().c_str()), 0);
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, kClassKey + L"\\InprocServer32", L"ThreadingModel"),
              L"Apartment");
}

TEST_F(Com, CreatesByProgIdAndCallsLateBound) {
    const OleVariant probe = CreateOleObject("Quill.WinProbe");
    ASSERT_EQ(probe.Type(), platform::VT_DISPATCH);
    // Names without regard to case; arguments in order; Windows-1252 texts
    // (accents and the euro sign) survive the trip through UTF-16.
    EXPECT_EQ(VarToStr(DispatchInvoke(
                  probe, "echo", DISPATCH_METHOD,
                  {OleVariant("Donn\xE9\x65s \x80"), OleVariant(5), OleVariant(true)})),
              "8:Donn\xE9\x65s \x80,3:5,11:-1");
    EXPECT_EQ(VarToStr(DispatchInvoke(probe, "ECHO", DISPATCH_METHOD)), "");
    EXPECT_EQ(VarToInteger(DispatchInvoke(probe, "Flags", DISPATCH_METHOD | DISPATCH_PROPERTYGET)),
              3);
    const OleVariant shortValue = DispatchInvoke(probe, "Short", DISPATCH_PROPERTYGET);
    EXPECT_EQ(shortValue.Type(), platform::VT_I2);
    EXPECT_EQ(VarToInteger(shortValue), -7);
    const OleVariant truth = DispatchInvoke(probe, "Truth", DISPATCH_PROPERTYGET);
    EXPECT_EQ(truth.Type(), platform::VT_BOOL);
    EXPECT_EQ(VarToStr(truth), "True");
    // A returned object is an object again, converting to its default member's
    // text; handed back as an argument, the server calls it.
    const OleVariant self = DispatchInvoke(probe, "Self", DISPATCH_PROPERTYGET);
    EXPECT_EQ(self.Type(), platform::VT_DISPATCH);
    EXPECT_EQ(VarToStr(self), "default text");
    EXPECT_EQ(VarToStr(DispatchInvoke(probe, "Echo", DISPATCH_METHOD, {self})), "9:default text");
}

TEST_F(Com, ResolvesTheNameBeforeEveryCall) {
    const OleVariant probe = CreateOleObject("Quill.WinProbe");
    const int before = ProbeExport<int>("ProbeNameLookups");
    for (int i = 0; i < 3; ++i) {
        DispatchInvoke(probe, "Flags", DISPATCH_PROPERTYGET);
    }
    EXPECT_EQ(ProbeExport<int>("ProbeNameLookups") - before, 3);
}

TEST_F(Com, CallFailuresRaiseTheExceptionsOfTheLinuxPath) {
    const OleVariant probe = CreateOleObject("Quill.WinProbe");
    try {
        DispatchInvoke(probe, "Missing", DISPATCH_METHOD);
        FAIL() << "no error";
    } catch (const platform::EOleException&) {
        FAIL() << "an unknown name is not the server's exception";
    } catch (const platform::EOleError& e) {
        EXPECT_EQ(e.Message(),
                  "La m\xE9thode 'Missing' n'est pas support\xE9\x65 par l'objet automation");
    }
    try {
        DispatchInvoke(probe, "Fail", DISPATCH_METHOD);
        FAIL() << "no error";
    } catch (const platform::EOleException& e) {
        EXPECT_EQ(e.Message(), "\xE9\x63hec de la sonde \x80");
        EXPECT_EQ(e.Source(), "WinProbe source");
        EXPECT_EQ(e.ErrorCode(), E_FAIL);
    }
}

TEST_F(Com, CreationFailuresRaiseEOleSysErrorNamingTheProgId) {
    const std::wstring orphan = L"Quill.WinOrphan";
    SetText(HKEY_CLASSES_ROOT, orphan + L"\\CLSID", nullptr,
            L"{A11CE000-0002-4000-8000-0000000000FF}");
    struct Row {
        const char* progId;
        HRESULT code;
    } rows[] = {
        {"Quill.NotRegistered", CO_E_CLASSSTRING},
        {"Quill.WinOrphan", REGDB_E_CLASSNOTREG},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.progId);
        try {
            CreateOleObject(row.progId);
            ADD_FAILURE() << "created";
        } catch (const platform::EOleSysError& e) {
            EXPECT_EQ(e.ErrorCode(), row.code) << e.Message();
            EXPECT_EQ(e.Message().rfind(
                          platform::SysErrorMessage(row.code) + " ('" + row.progId + "'", 0),
                      0u)
                << e.Message();
        }
    }
    DeleteKey(HKEY_CLASSES_ROOT, orphan);

    // A thread on which COM was not initialised (the application object does
    // it for the main thread).
    std::thread([] {
        try {
            CreateOleObject("Quill.WinProbe");
            ADD_FAILURE() << "created";
        } catch (const platform::EOleSysError& e) {
            EXPECT_EQ(e.ErrorCode(), CO_E_NOTINITIALIZED) << e.Message();
            EXPECT_NE(e.Message().find("Quill.WinProbe"), AnsiString::npos) << e.Message();
        }
    }).join();
}

TEST_F(Com, TheDllCanUnloadOnceNothingIsHeld) {
    {
        const OleVariant probe = CreateOleObject("Quill.WinProbe");
        const OleVariant self = DispatchInvoke(probe, "Self", DISPATCH_PROPERTYGET);
        EXPECT_EQ(ProbeExport<int>("ProbeLiveObjects"), 1);
        EXPECT_EQ(CanUnloadNow(), S_FALSE);
    }
    EXPECT_EQ(CanUnloadNow(), S_OK);
}

// The key's security descriptor, from its SDDL text.
void SetKeySecurity(const std::wstring& key, const wchar_t* sddl) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                       &descriptor, nullptr));
    HKEY opened = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, WRITE_DAC, &opened),
              ERROR_SUCCESS);
    EXPECT_EQ(::RegSetKeySecurity(opened, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
    ::RegCloseKey(opened);
    ::LocalFree(descriptor);
}

TEST_F(Com, ARefusedRegistrationLeavesNothingOfIt) {
    ASSERT_EQ(Regsvr32(L"/u " + Quoted(ProbeDll())), 0u);
    // The class key exists and may only be read: the ProgID is written
    // first, then the class key is refused.
    SetText(HKEY_CLASSES_ROOT, kClassKey, nullptr, L"someone else's");
    SetKeySecurity(kClassKey, L"D:P(A;CI;KR;;;WD)(A;CI;KR;;;BA)(A;CI;KR;;;SY)");
    EXPECT_NE(Regsvr32(Quoted(ProbeDll())), 0u);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kProgId));
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, kClassKey), L"someone else's");
    SetKeySecurity(kClassKey, L"D:P(A;CI;KA;;;WD)");
    DeleteKey(HKEY_CLASSES_ROOT, kClassKey);
    ASSERT_EQ(Regsvr32(Quoted(ProbeDll())), 0u);
}

TEST_F(Com, UnregistrationRemovesWhatRegistrationWrote) {
    ASSERT_EQ(Regsvr32(L"/u " + Quoted(ProbeDll())), 0u);
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kProgId));
    EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey));
    try {
        CreateOleObject("Quill.WinProbe");
        ADD_FAILURE() << "created";
    } catch (const platform::EOleSysError& e) {
        EXPECT_EQ(e.ErrorCode(), CO_E_CLASSSTRING);
    }
    // A ProgID that now names another class is not this server's to remove.
    const std::wstring other = L"{A11CE000-0002-4000-8000-0000000000EE}";
    SetText(HKEY_CLASSES_ROOT, kProgId + L"\\CLSID", nullptr, other);
    ASSERT_EQ(Regsvr32(L"/u " + Quoted(ProbeDll())), 0u);
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, kProgId + L"\\CLSID"), other);
    DeleteKey(HKEY_CLASSES_ROOT, kProgId);
    ASSERT_EQ(Regsvr32(Quoted(ProbeDll())), 0u);
    EXPECT_EQ(RegText(HKEY_CLASSES_ROOT, kProgId + L"\\CLSID"), kClsid);
}

}  // namespace
