// sqldmo.dll as a real COM server under Wine: registered with regsvr32,
// configured in the registry, listing the Linux emulator's instance through
// its SQL Server Browser (scripts/lib/with-emulator gives its port) and a
// second target answered here, and raising its error for a bad value.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "components/sqldmo/browse.h"
#include "discovery/server_list.h"
#include "platform/core/automation.h"
#include "platform/testing/recording_application.h"
#include "platform/testing/recording_machine.h"
#include "platform/windows/com.h"

// Winsock 2 before windows.h, which would bring the first one.
#include <winsock2.h>

#include "tests/platform/windows/com_testing.h"

// Windows' macro would rename the recording machine's member.
#undef SetComputerName

namespace {

using platform::AnsiString;
using platform::DispatchInvoke;
using platform::OleVariant;
using platform::windows::CreateOleObject;
using namespace testsupport;

const std::wstring kConfigKey = L"SOFTWARE\\Quillorant\\SQLDMO";

std::wstring SqldmoDll() {
    return BuildLibrary(L"sqldmo.dll");
}

std::string BrowserPort() {
    const char* port = std::getenv("QUILL_EMULATOR_BROWSER_PORT");
    if (port == nullptr || *port == '\0') {
        throw std::runtime_error(
            "QUILL_EMULATOR_BROWSER_PORT is not set: run under scripts/lib/with-emulator");
    }
    return port;
}

// A browse target on a free loopback port answering one SVR_RESP, as a
// server on another machine would.
class Responder {
  public:
    explicit Responder(std::string answer) : answer_(std::move(answer)) {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
        socket_ = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (socket_ == INVALID_SOCKET ||
            ::bind(socket_, reinterpret_cast<sockaddr*>(&a), sizeof a)) {
            throw std::runtime_error("responder socket");
        }
        int n = sizeof a;
        ::getsockname(socket_, reinterpret_cast<sockaddr*>(&a), &n);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~Responder() {
        ::closesocket(socket_);  // ends the thread's recvfrom
        thread_.join();
        WSACleanup();
    }
    std::string Target() const { return "127.0.0.1:" + std::to_string(port_); }

  private:
    void Serve() {
        char buffer[512];
        for (;;) {
            sockaddr_in from{};
            int n = sizeof from;
            const int got = ::recvfrom(socket_, buffer, sizeof buffer, 0,
                                       reinterpret_cast<sockaddr*>(&from), &n);
            if (got == SOCKET_ERROR) {
                if (::WSAGetLastError() == WSAECONNRESET) {
                    continue;
                }
                return;
            }
            ::sendto(socket_, answer_.data(), static_cast<int>(answer_.size()), 0,
                     reinterpret_cast<sockaddr*>(&from), n);
        }
    }

    std::string answer_;
    SOCKET socket_ = INVALID_SOCKET;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

std::string ServerResponse(const std::string& data) {
    std::string d(1, '\x05');
    d += static_cast<char>(data.size() & 0xFF);
    d += static_cast<char>((data.size() >> 8) & 0xFF);
    return d + data;
}

std::wstring Wide(const std::string& ascii) {
    return std::wstring(ascii.begin(), ascii.end());
}

class Sqldmo : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(Regsvr32(Quoted(SqldmoDll())), 0u); }
    static void TearDownTestSuite() {
        DeleteKey(HKEY_LOCAL_MACHINE, kConfigKey);
        EXPECT_EQ(Regsvr32(L"/u " + Quoted(SqldmoDll())), 0u);
        EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, L"SQLDMO.Application"));
    }
    void SetUp() override {
        DeleteKey(HKEY_LOCAL_MACHINE, kConfigKey);
        // Never a broadcast here, and every listing browses anew.
        SetDword(HKEY_LOCAL_MACHINE, kConfigKey, L"Broadcast", 0);
        SetDword(HKEY_LOCAL_MACHINE, kConfigKey, L"CacheSeconds", 0);
        SetDword(HKEY_LOCAL_MACHINE, kConfigKey, L"TimeoutMs", 5000);
    }
    void Targets(const std::string& targets) {
        SetText(HKEY_LOCAL_MACHINE, kConfigKey, L"BrowseTargets", Wide(targets));
    }

    ComApartment apartment;
    Responder other{ServerResponse(
        "ServerName;AUTREPOSTE;InstanceName;COMPTA;IsClustered;No;Version;16.0.1000.6;tcp;1433;;")};
};

TEST_F(Sqldmo, ListsTheEmulatorsInstanceAndAnotherMachines) {
    Targets("127.0.0.1:" + BrowserPort() + ";" + other.Target());
    const OleVariant app = CreateOleObject("SQLDMO.Application");
    const OleVariant list = DispatchInvoke(app, "ListAvailableSQLServers", DISPATCH_METHOD);
    ASSERT_EQ(VarToInteger(DispatchInvoke(list, "Count", DISPATCH_PROPERTYGET)), 2);
    // The emulator runs on this computer, under its host name, as Wine's
    // computer name is: its default instance is listed as "(local)".
    EXPECT_EQ(VarToStr(DispatchInvoke(list, "Item", DISPATCH_METHOD, {OleVariant(1)})), "(local)");
    EXPECT_EQ(VarToStr(DispatchInvoke(list, "Item", DISPATCH_METHOD, {OleVariant(2)})),
              "AUTREPOSTE\\COMPTA");
    try {
        DispatchInvoke(list, "Item", DISPATCH_METHOD, {OleVariant(3)});
        ADD_FAILURE() << "no error";
    } catch (const platform::EOleException& e) {
        EXPECT_EQ(e.Message(), "[SQL-DMO]Index 3 is out of range (1 to 2).");
        EXPECT_EQ(e.Source(), "Microsoft SQL-DMO");
    }
}

TEST_F(Sqldmo, TheDiscoveryFillsTheServerListThroughTheSystemsCom) {
    Targets("127.0.0.1:" + BrowserPort() + "," + other.Target());
    platform::testing::RecordingMachine machine;
    machine.SetComputerName("POSTE-7");
    machine.RegisterObject("SQLDMO.Application",
                           [] { return CreateOleObject("SQLDMO.Application"); });
    platform::testing::RecordingApplication app;
    platform::TComboBox box;
    discovery::ListSqlServers(box, app, machine);
    EXPECT_TRUE(app.Log().empty());
    ASSERT_EQ(box.ItemCount(), 2);
    EXPECT_EQ(box.Item(0), "POSTE-7");
    EXPECT_EQ(box.Item(1), "AUTREPOSTE\\COMPTA");
    EXPECT_EQ(box.Text(), "POSTE-7");
}

TEST_F(Sqldmo, ABadConfigurationValueRaisesTheComponentsError) {
    const std::string key = "[SQL-DMO]HKLM\\SOFTWARE\\Quillorant\\SQLDMO ";
    struct Row {
        const wchar_t* name;
        bool dword;
        std::wstring text;
        DWORD value;
        std::string message;
    } rows[] = {
        {L"BrowseTargets", false, L"127.0.0.1:0", 0,
         "[SQL-DMO]invalid browse target '127.0.0.1:0': bad port"},
        {L"BrowseTargets", false, L":1434", 0, "[SQL-DMO]invalid browse target ':1434': no host"},
        {L"BrowseTargets", true, L"", 1, key + "BrowseTargets: a REG_SZ is expected"},
        {L"TimeoutMs", false, L"1000", 0,
         key + "TimeoutMs: a REG_DWORD from 1 to 60000 is expected"},
        {L"TimeoutMs", true, L"", 0, key + "TimeoutMs: a REG_DWORD from 1 to 60000 is expected"},
        {L"Broadcast", true, L"", 2, key + "Broadcast: a REG_DWORD from 0 to 1 is expected"},
        {L"CacheSeconds", true, L"", 301,
         key + "CacheSeconds: a REG_DWORD from 0 to 300 is expected"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.message);
        SetUp();
        Targets("127.0.0.1:" + BrowserPort());
        if (row.dword) {
            SetDword(HKEY_LOCAL_MACHINE, kConfigKey, row.name, row.value);
        } else {
            SetText(HKEY_LOCAL_MACHINE, kConfigKey, row.name, row.text);
        }
        const OleVariant app = CreateOleObject("SQLDMO.Application");
        try {
            DispatchInvoke(app, "ListAvailableSQLServers", DISPATCH_METHOD);
            ADD_FAILURE() << "no error";
        } catch (const platform::EOleException& e) {
            EXPECT_EQ(e.Message(), row.message);
            EXPECT_EQ(e.Source(), "Microsoft SQL-DMO");
        }
    }
}

// Without BrowseTargets the component asks this computer's SQL Browser and
// broadcasts, as a server list on a Windows network does; a configured
// Broadcast wins. Read only: nothing is sent.
TEST(SqldmoDefaults, WithoutTargetsTheLocalBrowserAndABroadcast) {
    const auto none = [](const char*) { return std::optional<platform::RegValue>(); };
    const sqldmo::BrowseConfig defaults = sqldmo::ReadConfig(none, true);
    ASSERT_EQ(defaults.targets.size(), 1u);
    EXPECT_EQ(defaults.targets[0].host, "127.0.0.1");
    EXPECT_EQ(defaults.targets[0].port, 1434);
    EXPECT_TRUE(defaults.broadcast);
    const auto quiet = [](const char* name) {
        return std::string(name) == "Broadcast"
                   ? std::optional(platform::RegValue::Dword("Broadcast", 0))
                   : std::nullopt;
    };
    EXPECT_FALSE(sqldmo::ReadConfig(quiet, true).broadcast);
    const auto targets = [](const char* name) {
        return std::string(name) == "BrowseTargets"
                   ? std::optional(platform::RegValue::String("BrowseTargets", "sql1"))
                   : std::nullopt;
    };
    EXPECT_FALSE(sqldmo::ReadConfig(targets, true).broadcast);
}

}  // namespace
