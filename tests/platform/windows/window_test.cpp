// The real TForm1 on native windows, built by the Win32 builder from
// form1.ui's table, checked on the HWNDs themselves: classes, geometry at 96
// pixels per inch, fonts, frame, default button, tab order, stacking, the
// combo box's notifications and the dialog keys. With the recording
// services and a machine held in memory whose management objects list two
// servers.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "installer/form1.h"
#include "installer/form1_win32.h"
#include "platform/testing/recording_application.h"
#include "platform/testing/recording_machine.h"
#include "platform/windows/controls.h"
#include "tests/support/listed_servers.h"

// After the platform's headers: Windows defines TRUE and MessageBox as macros.
#include <windows.h>

#include <commctrl.h>
#undef MessageBox

namespace {

using namespace platform::literals;
using installer::TForm1;
using platform::AnsiString;
using platform::testing::RecordingApplication;

// The system's class name, without the version that version 6 of the
// common controls puts before it.
std::string ClassOf(HWND hwnd) {
    char name[256] = {};
    GetClassNameA(hwnd, name, sizeof name);
    std::string s = name;
    if (const auto bang = s.find('!'); bang != std::string::npos) {
        s.erase(0, bang + 1);
    }
    for (char& c : s) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return s;
}

RECT RectIn(HWND parent, HWND hwnd) {
    RECT r{};
    GetWindowRect(hwnd, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

LOGFONTA FontOf(HWND hwnd) {
    LOGFONTA f{};
    const auto font = reinterpret_cast<HFONT>(SendMessageA(hwnd, WM_GETFONT, 0, 0));
    EXPECT_NE(font, nullptr);
    GetObjectA(font, sizeof f, &f);
    return f;
}

std::string TextOf(HWND hwnd) {
    char text[512] = {};
    GetWindowTextA(hwnd, text, sizeof text);
    return text;
}

int TextWidth(HWND hwnd) {
    const std::string text = TextOf(hwnd);
    const HDC dc = GetDC(hwnd);
    const HGDIOBJ old =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(hwnd, WM_GETFONT, 0, 0)));
    SIZE size{};
    GetTextExtentPoint32A(dc, text.data(), static_cast<int>(text.size()), &size);
    SelectObject(dc, old);
    ReleaseDC(hwnd, dc);
    return size.cx;
}

void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) != 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
}

struct ControlRow {
    const char* name;
    const char* windowClass;
    int left, top, width, height;  // form1.ui at 96 pixels per inch
    int fontHeight;                // -pixels
    bool bold;
};

// form1.ui's controls. Labels size themselves: their width is their text's,
// right-aligned ones keeping their right edge (x = 194).
const ControlRow kControls[] = {
    {"Label4", "static", 127, 64, 67, 13, -11, false},
    {"Label5", "static", 95, 95, 99, 13, -11, false},
    {"Label6", "static", 200, 94, 18, 16, -13, false},
    {"Label7", "static", 57, 124, 137, 13, -11, false},
    {"LState", "static", 8, 182, 3, 13, -11, false},
    {"Panel2", "static", 0, 160, 457, 3, 0, false},  // no text, no font
    {"BtOK", "button", 272, 176, 75, 25, -11, false},
    {"BtAnnuler", "button", 368, 176, 75, 25, -11, false},
    {"Panel1", "static", 0, 0, 457, 49, 0, false},
    {"Label2", "static", 8, 5, 201, 16, -13, true},
    {"Label3", "static", 8, 28, 354, 13, -11, false},
    {"CBListe", "combobox", 200, 60, 225, 21, -11, false},
    {"EdPWD", "edit", 200, 120, 121, 21, -11, false},
    {"EdServerName", "edit", 200, 60, 207, 21, -11, false},
};

class NativeWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        machine.RegisterObject("SQLDMO.Application", [] {
            return testsupport::ListedServers::Make({"SRV1", "SRV2"});
        });
        machine.AddFile("C:\\Sorvendale\\Quillorant\\Quillorant.exe", "MZ");
        engine::Session().SetMachine(machine);
        form = std::make_unique<TForm1>(app, machine, builder);
        ASSERT_TRUE(app.Dialogs().empty());
        // Counts the combo box's notifications on their way to the handler.
        auto handler = form->CBListe->OnChange;
        form->CBListe->OnChange = [this, handler](platform::TObject* sender) {
            ++changes;
            handler(sender);
        };
    }

    platform::windows::Form& Window() const {
        return dynamic_cast<platform::windows::Form&>(form->Peer());
    }
    HWND Form() const { return Window().Handle(); }
    HWND Control(const char* name) const {
        platform::windows::ControlWindow* c = Window().Control(name);
        EXPECT_NE(c, nullptr) << name;
        return c == nullptr ? nullptr : c->Handle();
    }
    int Id(const char* name) const { return GetDlgCtrlID(Control(name)); }
    // A notification as the control sends it to its parent.
    void Notify(const char* name, int code) const {
        SendMessageA(Form(), WM_COMMAND, MAKEWPARAM(Id(name), code),
                     reinterpret_cast<LPARAM>(Control(name)));
    }
    bool KeyToDialog(HWND target, WPARAM key) const {
        MSG msg{target, WM_KEYDOWN, key, 1, 0, {0, 0}};
        return IsDialogMessageA(Form(), &msg) != 0;
    }

    platform::testing::RecordingMachine machine;
    RecordingApplication app{"C:\\Setup\\quillorant-setup.exe"};
    installer::Form1Win32Builder builder{app};
    std::unique_ptr<TForm1> form;
    int changes = 0;
};

TEST_F(NativeWindow, ControlsMatchTheLayout) {
    ASSERT_EQ(Window().PixelsPerInch(), 96) << "the geometry is checked at 96 pixels per inch";
    for (const ControlRow& row : kControls) {
        SCOPED_TRACE(row.name);
        const HWND hwnd = Control(row.name);
        ASSERT_NE(hwnd, nullptr);
        EXPECT_EQ(GetParent(hwnd), Form());
        EXPECT_EQ(ClassOf(hwnd), row.windowClass);
        const RECT r = RectIn(Form(), hwnd);
        EXPECT_EQ(r.top, row.top);
        EXPECT_EQ(r.bottom - r.top, row.height);
        const bool label =
            std::strcmp(row.windowClass, "static") == 0 && std::strncmp(row.name, "Panel", 5) != 0;
        if (label && !TextOf(hwnd).empty()) {
            EXPECT_EQ(r.right - r.left, TextWidth(hwnd));
            if ((GetWindowLongA(hwnd, GWL_STYLE) & SS_TYPEMASK) == SS_RIGHT) {
                EXPECT_EQ(r.right, row.left + row.width);
            } else {
                EXPECT_EQ(r.left, row.left);
            }
        } else {
            EXPECT_EQ(r.left, row.left);
            EXPECT_EQ(r.right - r.left, row.width);
        }
        if (row.fontHeight != 0) {
            const LOGFONTA f = FontOf(hwnd);
            EXPECT_STREQ(f.lfFaceName, "MS Sans Serif");
            EXPECT_EQ(f.lfHeight, row.fontHeight);
            EXPECT_EQ(f.lfWeight, row.bold ? FW_BOLD : FW_NORMAL);
        }
    }
    EXPECT_EQ(GetWindowLongA(Control("Label4"), GWL_STYLE) & SS_TYPEMASK, SS_RIGHT);
    EXPECT_EQ(GetWindowLongA(Control("Panel2"), GWL_STYLE) & SS_TYPEMASK, SS_OWNERDRAW);
    EXPECT_NE(GetWindowLongA(Control("EdPWD"), GWL_STYLE) & ES_PASSWORD, 0);
    EXPECT_EQ(SendMessageA(Control("EdPWD"), EM_GETPASSWORDCHAR, 0, 0), '*');
    EXPECT_EQ(GetWindowLongA(Control("CBListe"), GWL_STYLE) & 3, CBS_DROPDOWN);
    EXPECT_EQ(TextOf(Control("Label3")),
              "Veuillez indiquer les paramètres de connexion au serveur MS SQL à utiliser."_ansi);
}

TEST_F(NativeWindow, FixedDialogFrameWithCaptionOnly) {
    char name[64] = {};
    GetClassNameA(Form(), name, sizeof name);
    EXPECT_STREQ(name, "TForm1");
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    ASSERT_NE(GetClassInfoExA(GetModuleHandleA(nullptr), "TForm1", &wc), 0);
    EXPECT_GE(wc.cbWndExtra, DLGWINDOWEXTRA);
    EXPECT_EQ(TextOf(Form()), "Installation de la base de données Quillorant SQL"_ansi);
    const LONG style = GetWindowLongA(Form(), GWL_STYLE);
    EXPECT_EQ(style & WS_CAPTION, WS_CAPTION);
    EXPECT_EQ(style & (WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX), 0);
    EXPECT_NE(GetWindowLongA(Form(), GWL_EXSTYLE) & WS_EX_DLGMODALFRAME, 0);
    RECT client{};
    GetClientRect(Form(), &client);
    EXPECT_EQ(client.right, 457);
    EXPECT_EQ(client.bottom, 212);
    const LOGFONTA f = FontOf(Form());
    EXPECT_STREQ(f.lfFaceName, "MS Sans Serif");
    EXPECT_EQ(f.lfHeight, -11);
}

TEST_F(NativeWindow, ShownCentredWithTheFocusOnValider) {
    Window().Show();
    RECT area{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &area, 0);
    RECT outer{};
    GetWindowRect(Form(), &outer);
    EXPECT_LE(std::abs((outer.left - area.left) - (area.right - outer.right)), 1);
    EXPECT_LE(std::abs((outer.top - area.top) - (area.bottom - outer.bottom)), 1);
    EXPECT_TRUE(IsWindowVisible(Form()));
    EXPECT_EQ(GetFocus(), Control("BtOK"));
}

TEST_F(NativeWindow, ValiderIsTheDefaultButton) {
    EXPECT_EQ(SendMessageA(Form(), DM_GETDEFID, 0, 0), MAKELONG(Id("BtOK"), DC_HASDEFID));
    EXPECT_EQ(GetWindowLongA(Control("BtOK"), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(GetWindowLongA(Control("BtAnnuler"), GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
    // Enter with no server typed: Valider's handler sends the focus to the
    // server's box.
    Window().Show();
    SetFocus(Control("EdPWD"));
    EXPECT_TRUE(KeyToDialog(Control("EdPWD"), VK_RETURN));
    Pump();
    EXPECT_EQ(GetFocus(), Control("EdServerName"));
    EXPECT_FALSE(Window().Closed());
}

TEST_F(NativeWindow, TabOrderFollowsTheLayout) {
    std::vector<HWND> order;
    HWND h = nullptr;
    for (int i = 0; i < 5; ++i) {
        h = GetNextDlgTabItem(Form(), h, FALSE);
        order.push_back(h);
    }
    const std::vector<HWND> expected = {Control("BtOK"), Control("BtAnnuler"), Control("EdPWD"),
                                        Control("EdServerName"), Control("BtOK")};
    EXPECT_EQ(order, expected);
    // The list takes the focus from the mouse only.
    EXPECT_EQ(GetWindowLongA(Control("CBListe"), GWL_STYLE) & WS_TABSTOP, 0);
}

TEST_F(NativeWindow, ServerBoxCoversTheListButNotItsArrow) {
    // Stacking, top first: EdServerName over CBListe, the labels over their
    // panel.
    const auto above = [](HWND top, HWND bottom) {
        for (HWND h = GetWindow(top, GW_HWNDNEXT); h != nullptr; h = GetWindow(h, GW_HWNDNEXT)) {
            if (h == bottom) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(above(Control("EdServerName"), Control("CBListe")));
    EXPECT_TRUE(above(Control("Label2"), Control("Panel1")));
    EXPECT_TRUE(above(Control("Label3"), Control("Panel1")));
    const auto at = [this](int x, int y) {
        return ChildWindowFromPointEx(Form(), POINT{x, y}, CWP_SKIPINVISIBLE);
    };
    EXPECT_EQ(at(300, 70), Control("EdServerName"));
    // The arrow lies right of the server's box.
    EXPECT_EQ(at(416, 70), Control("CBListe"));
    EXPECT_EQ(at(20, 10), Control("Label2"));
}

TEST_F(NativeWindow, OnlyTheUsersChoiceRunsCBListeChange) {
    auto& list = *form->CBListe;
    ASSERT_EQ(list.ItemCount(), 2);
    EXPECT_EQ(list.Item(1), "SRV2");
    // The program's own changes notify nothing.
    list.SetText("typed by the program");
    list.AddItem("SRV3");
    list.SetItem(2, "SRV4");
    EXPECT_EQ(list.Text(), "typed by the program");
    list.ClearItems();
    EXPECT_EQ(list.Text(), "typed by the program");
    list.AddItem("SRV1");
    list.AddItem("SRV2");
    Pump();
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(form->EdServerName->Text(), "");

    struct Case {
        const char* what;
        std::vector<int> codes;  // as the control sends them for one choice
    };
    const Case cases[] = {
        {"arrow key on the closed box", {CBN_SELCHANGE}},
        {"click in the open list", {CBN_SELENDOK, CBN_CLOSEUP, CBN_SELCHANGE}},
        {"Enter in the open list", {CBN_SELENDOK, CBN_CLOSEUP}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        changes = 0;
        form->EdServerName->SetText("");
        SendMessageA(Control("CBListe"), CB_SETCURSEL, 1, 0);
        for (const int code : c.codes) {
            Notify("CBListe", code);
        }
        Pump();
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(list.ItemIndex(), 1);
        EXPECT_EQ(list.Text(), "SRV2");
        EXPECT_EQ(form->EdServerName->Text(), "SRV2");
    }

    // Typing in the box's own text: no entry stays chosen, nothing copied.
    changes = 0;
    form->EdServerName->SetText("");
    list.SetText("SRV9");
    Notify("CBListe", CBN_EDITCHANGE);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(list.ItemIndex(), -1);
    EXPECT_EQ(form->EdServerName->Text(), "");
    EXPECT_TRUE(app.Dialogs().empty());
}

TEST_F(NativeWindow, ArrowKeysOnTheRealControl) {
    Window().Show();
    auto& list = *form->CBListe;
    list.SetFocus();
    const HWND edit = GetWindow(Control("CBListe"), GW_CHILD);
    ASSERT_NE(edit, nullptr);
    ASSERT_EQ(ClassOf(edit), "edit");
    // Closed: the arrow chooses the next entry at once.
    SendMessageA(edit, WM_KEYDOWN, VK_DOWN, 1);
    Pump();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(list.ItemIndex(), 0);
    EXPECT_EQ(form->EdServerName->Text(), "SRV1");
    // Open: the arrows only move, Enter chooses.
    SendMessageA(Control("CBListe"), CB_SHOWDROPDOWN, TRUE, 0);
    ASSERT_NE(SendMessageA(Control("CBListe"), CB_GETDROPPEDSTATE, 0, 0), 0);
    SendMessageA(edit, WM_KEYDOWN, VK_DOWN, 1);
    Pump();
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(form->EdServerName->Text(), "SRV1");
    // Enter reaches the open list as the character TranslateMessage makes.
    SendMessageA(edit, WM_KEYDOWN, VK_RETURN, 1);
    SendMessageA(edit, WM_CHAR, '\r', 1);
    Pump();
    EXPECT_EQ(SendMessageA(Control("CBListe"), CB_GETDROPPEDSTATE, 0, 0), 0);
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(list.ItemIndex(), 1);
    EXPECT_EQ(form->EdServerName->Text(), "SRV2");
}

TEST_F(NativeWindow, EscapeClosesNothingAndACloseRequestCloses) {
    Window().Show();
    for (const char* name : {"BtOK", "EdPWD", "EdServerName"}) {
        SCOPED_TRACE(name);
        SetFocus(Control(name));
        EXPECT_TRUE(KeyToDialog(Control(name), VK_ESCAPE));
        Pump();
        EXPECT_FALSE(Window().Closed());
        EXPECT_TRUE(IsWindowVisible(Form()));
    }
    // As the Qt build: a request from outside (Alt+F4) closes the window.
    SendMessageA(Form(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(Window().Closed());
    EXPECT_FALSE(IsWindowVisible(Form()));
}

TEST_F(NativeWindow, CommonControls6AreInEffect) {
    // Only version 6 of the buttons reports an ideal size, and the button
    // class's procedure lives in version 6's comctl32.
    SIZE ideal{};
    EXPECT_TRUE(
        SendMessageA(Control("BtOK"), BCM_GETIDEALSIZE, 0, reinterpret_cast<LPARAM>(&ideal)));
    EXPECT_GT(ideal.cx, 0);
    HMODULE owner = nullptr;
    ASSERT_TRUE(GetModuleHandleExA(
        GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
        reinterpret_cast<LPCSTR>(GetClassLongPtrW(Control("BtOK"), GCLP_WNDPROC)), &owner));
    char path[MAX_PATH] = {};
    GetModuleFileNameA(owner, path, MAX_PATH);
    std::string lower = path;
    for (char& ch : lower) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    // The side-by-side assembly's comctl32, not the system folder's.
    EXPECT_NE(lower.find("\\winsxs\\x86_microsoft.windows.common-controls_"), std::string::npos)
        << path;
    EXPECT_NE(lower.find("\\comctl32.dll"), std::string::npos) << path;
}

TEST_F(NativeWindow, HourglassHeldWhileTheFormHasIt) {
    const HWND edit = Control("EdPWD");
    const LPARAM hit = MAKELPARAM(HTCLIENT, WM_MOUSEMOVE);
    form->SetCursor(platform::crHourGlass);
    EXPECT_TRUE(SendMessageA(edit, WM_SETCURSOR, reinterpret_cast<WPARAM>(edit), hit));
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
    form->SetCursor(platform::crDefault);
    SendMessageA(edit, WM_SETCURSOR, reinterpret_cast<WPARAM>(edit), hit);
    EXPECT_EQ(GetCursor(), LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_IBEAM)));
}

TEST_F(NativeWindow, LabelsFollowTheirText) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"LState", "Connexion au serveur..."},
        {"Label4", "Serveur SQL de l'entreprise :"},
        {"LState", "OK"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const HWND hwnd = Control(c.name);
        const RECT before = RectIn(Form(), hwnd);
        auto* label = dynamic_cast<platform::TLabel*>(form->FindControl(c.name));
        ASSERT_NE(label, nullptr);
        label->SetCaption(c.text);
        const RECT after = RectIn(Form(), hwnd);
        EXPECT_EQ(TextOf(hwnd), c.text);
        EXPECT_EQ(after.right - after.left, TextWidth(hwnd));
        EXPECT_EQ(after.top, before.top);
        if (std::strcmp(c.name, "Label4") == 0) {
            EXPECT_EQ(after.right, before.right);
        } else {
            EXPECT_EQ(after.left, before.left);
        }
    }
    // An empty text keeps the width.
    const RECT before = RectIn(Form(), Control("LState"));
    form->LState->SetCaption("");
    const RECT after = RectIn(Form(), Control("LState"));
    EXPECT_EQ(after.right - after.left, before.right - before.left);
}

TEST_F(NativeWindow, DisabledControlsAndButtons) {
    Window().Show();
    SetFocus(Control("BtAnnuler"));
    form->BtAnnuler->SetEnabled(false);
    EXPECT_FALSE(IsWindowEnabled(Control("BtAnnuler")));
    // The focus moved on rather than staying on a disabled window.
    EXPECT_NE(GetFocus(), Control("BtAnnuler"));
    Notify("BtAnnuler", BN_CLICKED);
    EXPECT_FALSE(Window().Closed());
    form->BtAnnuler->SetEnabled(true);
    Notify("BtAnnuler", BN_CLICKED);
    EXPECT_TRUE(Window().Closed());
}

}  // namespace
