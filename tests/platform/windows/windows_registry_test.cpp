// TRegistry and the start-up checks over the Windows machine, against the
// system's own registry (Wine's, in the test prefix): every test works in a
// key of its own under HKEY_LOCAL_MACHINE\SOFTWARE, made and removed by the
// fixture, and reads or seeds it through Advapi32 directly to see what the
// program really stored.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "discovery/startup_checks.h"
#include "engine/engine.h"
#include "platform/core/registry.h"
#include "platform/testing/recording_application.h"
#include "platform/testing/recording_form.h"
#include "platform/testing/recording_machine.h"
#include "platform/windows/machine.h"

// The platform's root keys, under names Windows' macros leave alone.
namespace {
constexpr platform::HKEY kLocalMachine = platform::HKEY_LOCAL_MACHINE;
constexpr platform::HKEY kCurrentUser = platform::HKEY_CURRENT_USER;
constexpr platform::HKEY kClassesRoot = platform::HKEY_CLASSES_ROOT;
constexpr platform::HKEY kUsers = platform::HKEY_USERS;
}  // namespace

// After the platform's headers: Windows defines the root keys, the error
// codes and TRUE as macros.
#include <windows.h>

#include <sddl.h>

namespace {

using namespace platform::literals;
using platform::AnsiString;
using platform::TRegistry;

// The DACL of a key this user may only read: what a user without
// administrator rights gets on HKEY_LOCAL_MACHINE's keys.
constexpr const char* kReadOnlyDacl = "D:P(A;CI;KR;;;WD)(A;CI;KR;;;BA)(A;CI;KR;;;SY)";

AnsiString ErrorOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const platform::ERegistryException& e) {
        return e.Message();
    }
    return "(no error)";
}

AnsiString WrongType(const AnsiString& name) {
    return "Type de données incorrect pour '"_ansi + name + "'";
}
AnsiString NotSet(const AnsiString& name) {
    return "Echec à la définition des données pour '"_ansi + name + "'";
}

// A key of the real registry, under HKEY_LOCAL_MACHINE (the program's view).
class SystemKey {
  public:
    SystemKey(::HKEY root, const std::string& path, REGSAM access = KEY_ALL_ACCESS) {
        status_ =
            RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, access, nullptr, &key_, nullptr);
    }
    ~SystemKey() {
        if (key_ != nullptr) {
            RegCloseKey(key_);
        }
    }
    SystemKey(const SystemKey&) = delete;
    SystemKey& operator=(const SystemKey&) = delete;
    LONG Status() const { return status_; }
    ::HKEY Get() const { return key_; }
    void Set(const char* name, ::DWORD type, const std::string& data) const {
        ASSERT_EQ(RegSetValueExA(key_, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<::DWORD>(data.size())),
                  ERROR_SUCCESS)
            << name;
    }
    // The security descriptor, in SDDL.
    LONG SetDacl(const char* sddl) const {
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(sddl, SDDL_REVISION_1, &sd,
                                                                  nullptr)) {
            return static_cast<LONG>(GetLastError());
        }
        const LONG status = RegSetKeySecurity(key_, DACL_SECURITY_INFORMATION, sd);
        LocalFree(sd);
        return status;
    }

  private:
    ::HKEY key_ = nullptr;
    LONG status_;
};

// Removes the keys that runs killed before their clean-up left:
// "[.]QuillorantTest-<pid>" of a process that has ended.
void RemoveAbandonedKeys(::HKEY root, const char* parent) {
    ::HKEY key = nullptr;
    if (RegOpenKeyExA(root, parent, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return;
    }
    std::vector<std::string> gone;
    char name[256];
    ::DWORD length = sizeof name;
    for (::DWORD i = 0;
         RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
         ++i, length = sizeof name) {
        const std::string text(name, length);
        const auto at = text.find("QuillorantTest-");
        if (at > 1) {
            continue;
        }
        const ::DWORD pid = std::strtoul(text.c_str() + at + 15, nullptr, 10);
        HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
        if (process == nullptr && GetLastError() == ERROR_INVALID_PARAMETER) {
            gone.push_back(text);
        } else if (process != nullptr) {
            if (WaitForSingleObject(process, 0) == WAIT_OBJECT_0) {
                gone.push_back(text);
            }
            CloseHandle(process);
        }
    }
    for (const std::string& name : gone) {
        RegDeleteTreeA(key, name.c_str());
    }
    RegCloseKey(key);
}

class WindowsRegistry : public testing::Test {
  protected:
    void SetUp() override {
        RemoveAbandonedKeys(HKEY_LOCAL_MACHINE, "SOFTWARE");
        RemoveAbandonedKeys(HKEY_CURRENT_USER, "Software");
        RemoveAbandonedKeys(HKEY_CLASSES_ROOT, "");
        name_ = "QuillorantTest-" + std::to_string(GetCurrentProcessId());
        path_ = "SOFTWARE\\" + name_;
        root_ = std::make_unique<SystemKey>(HKEY_LOCAL_MACHINE, path_);
        ASSERT_EQ(root_->Status(), ERROR_SUCCESS) << "cannot make the test key " << path_;
    }
    void TearDown() override {
        // The handle made with every right may still give them back.
        for (const auto& locked : locked_) {
            locked->SetDacl("D:(A;CI;KA;;;WD)");
        }
        locked_.clear();
        root_.reset();
        EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, path_.c_str()), ERROR_SUCCESS);
    }

    // "\SOFTWARE\QuillorantTest-<pid>\<sub>", as TRegistry takes it.
    AnsiString Abs(const std::string& sub = {}) const {
        return "\\" + path_ + (sub.empty() ? "" : "\\" + sub);
    }
    const SystemKey& Seed(const std::string& sub) {
        seeded_.push_back(std::make_unique<SystemKey>(root_->Get(), sub));
        EXPECT_EQ(seeded_.back()->Status(), ERROR_SUCCESS) << sub;
        return *seeded_.back();
    }
    // A key this user may read but not change, as a user without
    // administrator rights finds HKEY_LOCAL_MACHINE's.
    void Lock(const std::string& sub) {
        locked_.push_back(std::make_unique<SystemKey>(root_->Get(), sub));
        ASSERT_EQ(locked_.back()->SetDacl(kReadOnlyDacl), ERROR_SUCCESS) << sub;
    }
    bool SystemHas(const std::string& sub) const {
        ::HKEY key = nullptr;
        const LONG status = RegOpenKeyExA(root_->Get(), sub.c_str(), 0, KEY_READ, &key);
        if (key != nullptr) {
            RegCloseKey(key);
        }
        return status == ERROR_SUCCESS;
    }
    std::vector<AnsiString> SystemValueNames(const std::string& sub) const {
        std::vector<AnsiString> names;
        ::HKEY key = nullptr;
        EXPECT_EQ(RegOpenKeyExA(root_->Get(), sub.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
        char name[256];
        ::DWORD length = sizeof name;
        for (::DWORD i = 0; RegEnumValueA(key, i, name, &length, nullptr, nullptr, nullptr,
                                          nullptr) == ERROR_SUCCESS;
             ++i, length = sizeof name) {
            names.emplace_back(name, length);
        }
        RegCloseKey(key);
        return names;
    }
    // The value as Windows holds it, read through the Unicode call.
    std::wstring SystemText(const std::string& sub, const wchar_t* name) const {
        wchar_t data[256] = {};
        ::DWORD size = sizeof data - sizeof(wchar_t);
        ::DWORD type = 0;
        const std::wstring wsub(sub.begin(), sub.end());
        EXPECT_EQ(RegGetValueW(root_->Get(), wsub.c_str(), name, RRF_RT_ANY, &type, data, &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<::DWORD>(REG_SZ));
        return data;
    }

    platform::windows::WindowsMachine machine_;
    std::string name_;
    std::string path_;
    std::unique_ptr<SystemKey> root_;
    std::vector<std::unique_ptr<SystemKey>> seeded_;
    std::vector<std::unique_ptr<SystemKey>> locked_;
};

TEST_F(WindowsRegistry, ReadStringOfEachTypeOfValue) {
    const SystemKey& key = Seed("Values");
    struct Row {
        const char* name;
        ::DWORD type;
        std::string data;
        AnsiString read;  // or the error
        bool wrongType;
    };
    const Row rows[] = {
        {"Path", REG_SZ, std::string("C:\\Program Files\\Q\0", 19), "C:\\Program Files\\Q", false},
        {"Accents", REG_SZ,
         std::string("Qu\xE9"
                     "bec \x80\0",
                     11),
         "Qu\xE9"
         "bec \x80",
         false},
        {"Expand", REG_EXPAND_SZ, std::string("%TEMP%\\q\0", 9), "%TEMP%\\q", false},
        {"Cut", REG_SZ, std::string("ab\0cd\0", 6), "ab", false},
        {"NoNul", REG_SZ, "ab", "ab", false},
        {"Empty", REG_SZ, std::string("\0", 1), "", false},
        {"ZeroDword", REG_DWORD, "", "", false},  // no data: no type check
        {"Version", REG_DWORD, std::string("\3\0\0\0", 4), "", true},
        {"Bin", REG_BINARY, "\1\2", "", true},
        {"Multi", REG_MULTI_SZ, std::string("a\0b\0\0", 5), "", true},
    };
    for (const Row& row : rows) {
        key.Set(row.name, row.type, row.data);
    }
    TRegistry reg(machine_, KEY_READ);
    reg.SetRootKey(kLocalMachine);
    EXPECT_EQ(reg.ReadString("Path"), "") << "no key open";
    ASSERT_TRUE(reg.OpenKey(Abs("Values"), false));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_TRUE(reg.ValueExists(row.name));
        if (row.wrongType) {
            EXPECT_EQ(ErrorOf([&] { reg.ReadString(row.name); }), WrongType(row.name));
        } else {
            EXPECT_EQ(reg.ReadString(row.name), row.read);
        }
    }
    EXPECT_EQ(reg.ReadString("PATH"), "C:\\Program Files\\Q") << "names match in any case";
    EXPECT_FALSE(reg.ValueExists("Missing"));
    EXPECT_EQ(reg.ReadString("Missing"), "");
    EXPECT_FALSE(reg.ValueExists("")) << "no default value";
}

TEST_F(WindowsRegistry, WriteStringStoresWindows1252AsAnSz) {
    Seed("Values").Set("Version", REG_DWORD, std::string("\3\0\0\0", 4));
    TRegistry reg(machine_);
    reg.SetRootKey(kLocalMachine);
    ASSERT_TRUE(reg.OpenKey(Abs("Values"), false));
    reg.WriteString("Soci\xE9t\xE9",
                    "Qu\xE9"
                    "bec \x80");
    reg.WriteString("",
                    "d\xE9"
                    "faut");
    reg.WriteString("Version", "4");  // any type becomes an SZ
    ASSERT_EQ(GetACP(), 1252u) << "the ANSI code page the program is written for";
    EXPECT_EQ(SystemText("Values", L"Soci\u00E9t\u00E9"), L"Qu\u00E9bec \u20AC");
    EXPECT_EQ(SystemText("Values", L""), L"d\u00E9faut");
    EXPECT_EQ(SystemText("Values", L"Version"), L"4");

    TRegistry other(machine_, KEY_READ);  // a second accessor sees it at once
    other.SetRootKey(kLocalMachine);
    ASSERT_TRUE(other.OpenKey(Abs("VALUES"), false));
    EXPECT_EQ(other.ReadString("SOCI\xC9T\xC9"),
              "Qu\xE9"
              "bec \x80");
    EXPECT_EQ(other.ReadString(""),
              "d\xE9"
              "faut");
}

TEST_F(WindowsRegistry, AbsoluteAndRelativeOpens) {
    Seed("A\\B\\C");
    TRegistry reg(machine_);
    reg.SetRootKey(kLocalMachine);
    ASSERT_TRUE(reg.OpenKey("software", false)) << "nothing open: relative to the root key";
    EXPECT_EQ(reg.CurrentPath(), "software");
    ASSERT_TRUE(reg.OpenKey(name_ + "\\a", false)) << "relative to the current key";
    EXPECT_EQ(reg.CurrentPath(), "software\\" + name_ + "\\a");
    EXPECT_TRUE(reg.OpenKey("B", false));
    EXPECT_FALSE(reg.OpenKey("B", false)) << "no B below A\\B";
    EXPECT_FALSE(reg.OpenKey(Abs("Nowhere"), false));
    EXPECT_FALSE(reg.OpenKey(Abs("A\\\\B"), false)) << "an empty name";
    EXPECT_EQ(reg.CurrentPath(), "software\\" + name_ + "\\a\\B")
        << "a failed open changes nothing";
    ASSERT_TRUE(reg.OpenKey(Abs("A"), false));
    EXPECT_EQ(reg.CurrentPath(), path_ + "\\A");
    EXPECT_TRUE(reg.KeyExists("B\\C"));
    EXPECT_FALSE(reg.KeyExists("C"));
    EXPECT_TRUE(reg.KeyExists(Abs("A\\B\\")));
    reg.CloseKey();
    EXPECT_FALSE(reg.HasCurrentKey());
    EXPECT_EQ(reg.CurrentPath(), "");
    EXPECT_TRUE(reg.KeyExists(path_ + "\\a\\b\\c"));
    EXPECT_TRUE(reg.OpenKey("", false)) << "the root key itself";
}

TEST_F(WindowsRegistry, OpenKeyCreatesOnlyWhenAllowed) {
    TRegistry reg(machine_);
    reg.SetRootKey(kLocalMachine);
    EXPECT_FALSE(reg.OpenKey(Abs("New\\Deep"), false));
    EXPECT_FALSE(SystemHas("New"));
    ASSERT_TRUE(reg.OpenKey(Abs("New\\Deep"), true));
    EXPECT_TRUE(SystemHas("New\\Deep"));
    ASSERT_TRUE(reg.OpenKey("Child", true)) << "relative create";
    EXPECT_TRUE(SystemHas("new\\deep\\child"));

    TRegistry read(machine_, KEY_READ);
    read.SetRootKey(kLocalMachine);
    ASSERT_TRUE(read.OpenKey(Abs("Made"), true)) << "as RegCreateKeyExA does";
    EXPECT_TRUE(SystemHas("Made"));
    EXPECT_FALSE(read.OpenKey("Sub", true)) << "the current key has no right to create";
    EXPECT_FALSE(SystemHas("Made\\Sub"));
    EXPECT_EQ(ErrorOf([&] { read.WriteString("a", "b"); }), NotSet("a"));
}

TEST_F(WindowsRegistry, RootKeys) {
    // On Windows every predefined root key is the system's own.
    struct Row {
        platform::HKEY root;
        ::HKEY system;
        std::string key;
    };
    const Row rows[] = {
        {kLocalMachine, HKEY_LOCAL_MACHINE, path_ + "\\Root"},
        {kCurrentUser, HKEY_CURRENT_USER, "Software\\" + name_},
        {kClassesRoot, HKEY_CLASSES_ROOT, "." + name_},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        TRegistry reg(machine_);
        reg.SetRootKey(row.root);
        ASSERT_TRUE(reg.OpenKey("\\" + row.key, true));
        reg.WriteString("", "Quill.Document");
        char data[64] = {};
        LONG size = sizeof data;
        EXPECT_EQ(RegQueryValueA(row.system, row.key.c_str(), data, &size), ERROR_SUCCESS);
        EXPECT_STREQ(data, "Quill.Document");
        reg.CloseKey();
        EXPECT_TRUE(reg.DeleteKey("\\" + row.key));
        EXPECT_FALSE(reg.KeyExists("\\" + row.key));
    }
    TRegistry users(machine_);
    users.SetRootKey(kUsers);
    EXPECT_TRUE(users.OpenKeyReadOnly(""));
}

TEST_F(WindowsRegistry, DeletionsAndListings) {
    const SystemKey& key = Seed("Keys");
    Seed("Keys\\Zeta");
    Seed("Keys\\alpha\\Deep\\Deeper");
    Seed("Keys\\Mid");
    key.Set("Second", REG_SZ, std::string("2\0", 2));
    key.Set("First", REG_DWORD, std::string("\1\0\0\0", 4));
    key.Set("Soci\xE9t\xE9", REG_SZ, std::string("3\0", 2));
    TRegistry reg(machine_);
    reg.SetRootKey(kLocalMachine);
    EXPECT_TRUE(reg.GetKeyNames().empty()) << "no key open";
    ASSERT_TRUE(reg.OpenKey(Abs("Keys"), false));
    // In the system's order (subkeys sorted; values as stored, which Wine
    // keeps sorted too), with their case.
    EXPECT_EQ(reg.GetKeyNames(), (std::vector<AnsiString>{"alpha", "Mid", "Zeta"}));
    const std::vector<AnsiString> values = SystemValueNames("Keys");
    EXPECT_EQ(reg.GetValueNames(), values);
    EXPECT_EQ(std::set<AnsiString>(values.begin(), values.end()),
              (std::set<AnsiString>{"First", "Second", "Soci\xE9t\xE9"}));

    EXPECT_TRUE(reg.DeleteValue("SECOND"));
    EXPECT_FALSE(reg.DeleteValue("Second"));
    EXPECT_FALSE(reg.ValueExists("Second"));
    EXPECT_TRUE(reg.DeleteKey("ALPHA")) << "with its subkeys, relative to the current key";
    EXPECT_FALSE(SystemHas("Keys\\alpha"));
    EXPECT_FALSE(reg.DeleteKey("alpha"));
    EXPECT_FALSE(reg.DeleteKey("")) << "never the current key through an empty name";
    EXPECT_EQ(reg.GetKeyNames(), (std::vector<AnsiString>{"Mid", "Zeta"}));
    reg.CloseKey();
    EXPECT_TRUE(reg.DeleteKey(Abs("Keys")));
    EXPECT_FALSE(SystemHas("Keys"));

    TRegistry read(machine_);
    read.SetRootKey(kLocalMachine);
    Seed("Kept").Set("V", REG_SZ, std::string("v\0", 2));
    ASSERT_TRUE(read.OpenKeyReadOnly(Abs("Kept")));
    EXPECT_FALSE(read.DeleteValue("V")) << "opened without the right to set values";
    EXPECT_EQ(ErrorOf([&] { read.WriteString("V", "w"); }), NotSet("V"));
}

TEST_F(WindowsRegistry, AWriteToADeletedKeyFails) {
    Seed("Gone");
    TRegistry reg(machine_);
    reg.SetRootKey(kLocalMachine);
    ASSERT_TRUE(reg.OpenKey(Abs("Gone"), false));
    ASSERT_EQ(RegDeleteKeyA(root_->Get(), "Gone"), ERROR_SUCCESS);
    EXPECT_EQ(ErrorOf([&] { reg.WriteString("x", "y"); }), NotSet("x"));
    EXPECT_FALSE(SystemHas("Gone"));
}

TEST_F(WindowsRegistry, AKeyThisUserMayOnlyReadRefusesAllAccess) {
    Seed("Locked").Set("Path", REG_SZ, std::string("C:\\Prod\\\0", 9));
    Seed("Locked\\Sub");
    Lock("Locked\\Sub");  // as a user finds the keys below it
    Lock("Locked");
    const platform::RegistryStore& store = machine_.Registry();
    const AnsiString locked = path_ + "\\Locked";
    EXPECT_EQ(store.OpenKey(kLocalMachine, locked, KEY_ALL_ACCESS, false), ERROR_ACCESS_DENIED);
    EXPECT_EQ(store.OpenKey(kLocalMachine, locked, KEY_ALL_ACCESS, true), ERROR_ACCESS_DENIED);
    EXPECT_EQ(store.OpenKey(kLocalMachine, locked, KEY_READ, false), ERROR_SUCCESS);

    TRegistry all(machine_);
    all.SetRootKey(kLocalMachine);
    EXPECT_FALSE(all.OpenKey(Abs("Locked"), false));
    EXPECT_FALSE(all.OpenKey(Abs("Locked"), true));
    EXPECT_FALSE(all.HasCurrentKey());
    EXPECT_TRUE(all.KeyExists(Abs("Locked"))) << "asking is allowed";
    EXPECT_EQ(ErrorOf([&] { all.WriteString("", "x"); }), NotSet(""));

    ASSERT_TRUE(all.OpenKeyReadOnly(Abs("Locked")));
    EXPECT_EQ(all.Access(), KEY_READ);
    EXPECT_EQ(all.ReadString("Path"), "C:\\Prod\\");
    EXPECT_EQ(all.GetKeyNames(), std::vector<AnsiString>{"Sub"});
    EXPECT_EQ(ErrorOf([&] { all.WriteString("Path", "x"); }), NotSet("Path"));
    EXPECT_EQ(all.ReadString("Path"), "C:\\Prod\\");
}

// The system's registry and the stores kept whole answer each key-level call
// with the same Windows code, so that TRegistry behaves the same on both.
TEST_F(WindowsRegistry, StoresKeptWholeAnswerAsWindowsDoes) {
    const SystemKey& key = Seed("Same");
    key.Set("Text", REG_SZ,
            std::string("Qu\xE9"
                        "bec\0",
                        7));
    Seed("Same\\Sub");
    platform::testing::RecordingMachine recording;
    recording.ImportRegistry("REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\" + path_ +
                             "\\Same]\r\n\"Text\"=\"Qu\xE9"
                             "bec\"\r\n\r\n[HKEY_LOCAL_MACHINE\\" +
                             path_ + "\\Same\\Sub]\r\n");
    const AnsiString same = path_ + "\\Same";
    const auto check = [&](const platform::RegistryStore& store,
                           const std::function<void()>& lock) {
        platform::RegValue value;
        std::vector<AnsiString> names;
        EXPECT_EQ(store.OpenKey(kLocalMachine, same, KEY_READ, false), ERROR_SUCCESS);
        EXPECT_EQ(store.OpenKey(kLocalMachine, same + "\\No", KEY_READ, false),
                  ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(store.QueryValue(kLocalMachine, same, "TEXT", value), ERROR_SUCCESS);
        EXPECT_EQ(value.type, static_cast<::DWORD>(REG_SZ));
        EXPECT_EQ(value.data, std::string("Qu\xE9"
                                          "bec\0",
                                          7));
        EXPECT_EQ(store.QueryValue(kLocalMachine, same, "No", value), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(store.QueryValue(kLocalMachine, same + "\\No", "Text", value),
                  ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(store.SetValue(kLocalMachine, same + "\\No", platform::RegValue::Dword("D", 1)),
                  ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(store.DeleteValue(kLocalMachine, same, "No"), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(store.DeleteKey(kLocalMachine, same + "\\No"), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(store.KeyNames(kLocalMachine, same + "\\No", names), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(store.KeyNames(kLocalMachine, same, names), ERROR_SUCCESS);
        EXPECT_EQ(names, std::vector<AnsiString>{"Sub"});
        EXPECT_EQ(store.ValueNames(kLocalMachine, same, names), ERROR_SUCCESS);
        EXPECT_EQ(names, std::vector<AnsiString>{"Text"});
        lock();
        EXPECT_EQ(store.OpenKey(kLocalMachine, same, KEY_ALL_ACCESS, false), ERROR_ACCESS_DENIED);
        EXPECT_EQ(store.OpenKey(kLocalMachine, same, KEY_WRITE, true), ERROR_ACCESS_DENIED);
        EXPECT_EQ(store.SetValue(kLocalMachine, same, platform::RegValue::Dword("D", 1)),
                  ERROR_ACCESS_DENIED);
        EXPECT_EQ(store.DeleteValue(kLocalMachine, same, "Text"), ERROR_ACCESS_DENIED);
        EXPECT_EQ(store.OpenKey(kLocalMachine, same, KEY_READ, false), ERROR_SUCCESS);
        EXPECT_EQ(store.QueryValue(kLocalMachine, same, "Text", value), ERROR_SUCCESS);
    };
    {
        SCOPED_TRACE("Windows");
        check(machine_.Registry(), [&] { Lock("Same"); });
    }
    {
        SCOPED_TRACE("kept whole");
        check(recording.Registry(), [&] { recording.SetRegistryWritable(false); });
    }
}

// The start-up checks on the Windows machine, HKEY_LOCAL_MACHINE being the
// test's key for this process (RegOverridePredefKey), so that the checks'
// fixed keys are the test's own: keys this user may only read are refused
// with their French message.
class WindowsStartupChecks : public WindowsRegistry {
  protected:
    static constexpr const char* kProductDir = "C:\\Sorvendale\\Quillorant";
    static constexpr const char* kProduct = "C:\\Sorvendale\\Quillorant\\Quillorant.exe";

    void SetUp() override {
        WindowsRegistry::SetUp();
        ASSERT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, root_->Get()), ERROR_SUCCESS);
        overridden_ = true;
        engine::Session().SetMachine(machine_);
    }
    void TearDown() override {
        engine::Session().SetNetFileDir("");
        engine::Session().SetPrivateDir("");
        if (overridden_) {
            EXPECT_EQ(RegOverridePredefKey(HKEY_LOCAL_MACHINE, nullptr), ERROR_SUCCESS);
        }
        for (auto it = made_.rbegin(); it != made_.rend(); ++it) {
            EXPECT_TRUE(DeleteFileA(it->c_str()) || RemoveDirectoryA(it->c_str())) << *it;
        }
        WindowsRegistry::TearDown();
    }
    // The default product on drive C:, made for the test when missing.
    void PlaceDefaultProduct() {
        for (const char* folder : {"C:\\Sorvendale", kProductDir}) {
            if (CreateDirectoryA(folder, nullptr)) {
                made_.push_back(folder);
            }
        }
        if (!machine_.FileExists(kProduct)) {
            HANDLE file = CreateFileA(kProduct, GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
            ASSERT_NE(file, INVALID_HANDLE_VALUE);
            CloseHandle(file);
            made_.push_back(kProduct);
        }
    }

    bool overridden_ = false;
    std::vector<std::string> made_;
};

TEST_F(WindowsStartupChecks, KeysThisUserMayOnlyReadAreRefused) {
    using platform::testing::Shown;
    struct Row {
        const char* what;
        bool defaultProduct;
        std::vector<Shown> shown;
        const char* programDir;
    };
    const Shown hourGlass{"cursor", "", "crHourGlass"};
    const Row rows[] = {
        {"no default product",
         false,
         {hourGlass,
          {"warning", "Avertissement", "Veuillez réinstaller Quillorant SQL."_ansi},
          {"halt", "", ""}},
         "(unset)"},
        {"the default product present: the registration cannot be written",
         true,
         {hourGlass, {"error-box", "Setup", NotSet("")}},
         "C:\\Sorvendale\\Quillorant\\"},
    };
    Seed("SOFTWARE\\Microsoft\\MSSQLServer\\Setup")
        .Set("SQLPath", REG_SZ, std::string("D:\\SQL\0", 7));
    const std::string appPaths =
        "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Quillorant.exe";
    Seed(appPaths).Set("Path", REG_SZ, std::string("C:\\Prod\\\0", 9));
    Lock("SOFTWARE\\Microsoft\\MSSQLServer\\Setup");
    Lock(appPaths);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.defaultProduct) {
            PlaceDefaultProduct();
        }
        ASSERT_EQ(machine_.FileExists(kProduct), row.defaultProduct)
            << "this prefix has its own " << kProduct;
        platform::testing::RecordingApplication app;
        platform::testing::RecordingFormBuilder builder;
        platform::TForm window{builder};
        platform::TComboBox list{builder.TakeComboBox("CBListe")};
        AnsiString sqlDataDir = "(unset)";
        AnsiString programDir = "(unset)";

        app.Guarded([&] {
            discovery::RunStartupChecks({app, window, list, engine::Session(), machine_},
                                        {sqlDataDir, programDir});
        });

        EXPECT_EQ(app.Log(), row.shown);
        EXPECT_EQ(sqlDataDir, "C:\\Sorvendale\\Base\\") << "the set-up key did not open";
        EXPECT_EQ(programDir, row.programDir);
        EXPECT_EQ(engine::Session().NetFileDir(), "") << "the engine is not reached";
        std::vector<AnsiString> values;
        ASSERT_EQ(machine_.Registry().ValueNames(kLocalMachine, appPaths, values), ERROR_SUCCESS);
        EXPECT_EQ(values, std::vector<AnsiString>{"Path"}) << "nothing written";
    }
}

}  // namespace
