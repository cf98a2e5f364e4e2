// The Windows application object: the message boxes it asks for (kind,
// icon, title, owner and modality, through a recorder since a box is
// modal), its executable's name, and the main form's run until it closes.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/core/process.h"
#include "platform/windows/application.h"
#include "platform/windows/controls.h"
#include "platform/windows/form_builder.h"

// After the platform's headers: Windows defines TRUE and MessageBox as macros.
#include <windows.h>
#undef MessageBox

namespace {

using namespace platform::literals;
using platform::AnsiString;
using platform::windows::MessageBoxRequest;

class RecordedBoxes final : public platform::windows::MessageBoxes {
  public:
    void Show(const MessageBoxRequest& request) override { shown.push_back(request); }
    std::vector<MessageBoxRequest> shown;
};

std::string ExeFileName() {
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    return path;
}

TEST(WindowsApplication, ExeNameAndTitleAreTheRunningProgramsOwn) {
    RecordedBoxes boxes;
    platform::windows::WindowsApplication app(boxes);
    EXPECT_EQ(app.ExeName(), ExeFileName());
    EXPECT_EQ(app.Title(), "windows_application_test");
}

TEST(WindowsApplication, EachBoxHasItsTitleIconAndOneOkButton) {
    RecordedBoxes boxes;
    platform::windows::WindowsApplication app(boxes);
    const AnsiString text = "Ligne 1\rLigne 2 : données"_ansi;
    struct Case {
        const char* what;
        void (*show)(platform::windows::WindowsApplication&, const AnsiString&);
        AnsiString caption;
        UINT icon;
    };
    const Case cases[] = {
        {"warning", [](auto& a, const AnsiString& t) { a.MessageDlg(t, platform::mtWarning); },
         "Avertissement", MB_ICONWARNING},
        {"error", [](auto& a, const AnsiString& t) { a.MessageDlg(t, platform::mtError); },
         "Erreur", MB_ICONERROR},
        {"information",
         [](auto& a, const AnsiString& t) { a.MessageDlg(t, platform::mtInformation); },
         "Information", MB_ICONINFORMATION},
        {"box", [](auto& a, const AnsiString& t) { a.MessageBox(t); }, "windows_application_test",
         0},
        {"error box", [](auto& a, const AnsiString& t) { a.ShowException(platform::Exception(t)); },
         "windows_application_test", MB_ICONSTOP},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.shown.clear();
        c.show(app, text);
        ASSERT_EQ(boxes.shown.size(), 1u);
        const MessageBoxRequest& r = boxes.shown[0];
        EXPECT_EQ(r.text, text);
        EXPECT_EQ(r.caption, c.caption);
        EXPECT_EQ(r.flags & MB_TYPEMASK, static_cast<UINT>(MB_OK));
        EXPECT_EQ(r.flags & MB_ICONMASK, c.icon);
        // No window shown yet: the box holds every window of the program.
        EXPECT_EQ(r.owner, nullptr);
        EXPECT_EQ(r.flags & MB_MODEMASK, static_cast<UINT>(MB_TASKMODAL));
    }
}

TEST(WindowsApplicationDeathTest, HaltReleasesWhatTheRunBoundAndEndsWithStatusZero) {
    EXPECT_EXIT(
        {
            platform::RegisterProcessEndHook([] { std::fputs("released\n", stderr); });
            RecordedBoxes boxes;
            platform::windows::WindowsApplication app(boxes);
            app.Halt();
        },
        ::testing::ExitedWithCode(0), "released");
}

// A form with one button, built from a table of its own.
const platform::windows::ControlLayout kButton[] = {
    {"Bouton",
     platform::windows::ControlKind::Button,
     100,
     -1,
     8,
     8,
     75,
     25,
     "&Bouton",
     {},
     "",
     "",
     false,
     false,
     true,
     "",
     false,
     false,
     0},
};
const int kZOrder[] = {0};
const platform::windows::FormLayout kLayout{
    "TTestForm", "TestForm", 200,
    100,         "Essai",    {"MS Sans Serif", 8, false},
    "bsDialog",  "",         "poScreenCenter",
    "clBtnFace", 96,         kButton,
    kZOrder,
};

class OneButtonForm : public platform::TForm {
  public:
    explicit OneButtonForm(platform::FormBuilder& builder) : TForm(builder) {
        Button = TakeButton("Bouton");
    }
    HWND Window() { return dynamic_cast<platform::windows::Form&>(Peer()).Handle(); }
    // A click on the button, waiting in the queue as the user's would.
    void PostClick() {
        const HWND button =
            dynamic_cast<platform::windows::ControlWindow&>(Button->Peer()).Handle();
        PostMessageA(Window(), WM_COMMAND, MAKEWPARAM(100, BN_CLICKED),
                     reinterpret_cast<LPARAM>(button));
    }
    platform::TButton* Button = nullptr;
};

TEST(WindowsApplication, RunShowsTheMainFormAndEndsWhenItCloses) {
    RecordedBoxes boxes;
    platform::windows::WindowsApplication app(boxes);
    platform::windows::Win32FormBuilder builder(kLayout, app);
    OneButtonForm form(builder);
    HWND shownOwner = nullptr;
    bool visibleDuringRun = false;
    form.Button->OnClick = [&](platform::TObject*) {
        visibleDuringRun = IsWindowVisible(form.Window()) != 0;
        app.MessageDlg("Fini", platform::mtInformation);
        shownOwner = boxes.shown.empty() ? nullptr : boxes.shown.back().owner;
        form.Close();
    };
    // The user's click, waiting in the queue when the loop starts.
    form.PostClick();
    EXPECT_EQ(app.Run(form), 0);
    EXPECT_TRUE(form.IsMainForm());
    EXPECT_TRUE(visibleDuringRun);
    // While the main form is shown it owns the box, and the box disables it.
    EXPECT_EQ(shownOwner, form.Window());
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].flags & MB_MODEMASK, static_cast<UINT>(MB_APPLMODAL));
    EXPECT_FALSE(IsWindowVisible(form.Window()));
}

TEST(WindowsApplication, ProcessMessagesHandlesWhatIsPendingAndLeavesTheQuit) {
    RecordedBoxes boxes;
    platform::windows::WindowsApplication app(boxes);
    platform::windows::Win32FormBuilder builder(kLayout, app);
    OneButtonForm form(builder);
    int clicks = 0;
    form.Button->OnClick = [&](platform::TObject*) { ++clicks; };
    form.PostClick();
    PostQuitMessage(3);
    app.ProcessMessages();
    EXPECT_EQ(clicks, 1);
    // The quit belongs to the loop that owns the run.
    MSG msg;
    ASSERT_NE(PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE), 0);
    EXPECT_EQ(msg.wParam, 3u);
}

TEST(WindowsApplication, AnEscapingErrorIsShownAndTheLoopGoesOn) {
    RecordedBoxes boxes;
    platform::windows::WindowsApplication app(boxes);
    platform::windows::Win32FormBuilder builder(kLayout, app);
    OneButtonForm form(builder);
    int clicks = 0;
    form.Button->OnClick = [&](platform::TObject*) {
        if (++clicks == 1) {
            throw platform::Exception("Échec"_ansi);
        }
        form.Close();
    };
    form.PostClick();
    form.PostClick();
    EXPECT_EQ(app.Run(form), 0);
    EXPECT_EQ(clicks, 2);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].text, "Échec"_ansi);
    EXPECT_EQ(boxes.shown[0].flags & MB_ICONMASK, static_cast<UINT>(MB_ICONSTOP));
}

}  // namespace
