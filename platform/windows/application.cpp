#include "platform/windows/application.h"

#include <cstdio>

#include "platform/core/exception.h"
#include "platform/core/process.h"
#include "platform/windows/controls.h"

// After the platform's headers: Windows defines TRUE and MessageBox as macros.
#include <objbase.h>
#include <windows.h>
#undef MessageBox

namespace platform::windows {

using namespace literals;

namespace {

class SystemBoxes final : public MessageBoxes {
  public:
    void Show(const MessageBoxRequest& r) override {
        ::MessageBoxA(r.owner, r.text.c_str(), r.caption.c_str(), r.flags);
    }
};

// The dialog keys (Tab, Enter, Escape, arrows) of a form's window are the
// dialog manager's; everything else is dispatched.
void Dispatch(MSG& msg) {
    const HWND root = msg.hwnd != nullptr ? GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
    if (Form::FromHandle(root) != nullptr && IsDialogMessageA(root, &msg) != 0) {
        return;
    }
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
}

}  // namespace

MessageBoxes& SystemMessageBoxes() {
    static SystemBoxes boxes;
    return boxes;
}

WindowsApplication::WindowsApplication(MessageBoxes& boxes) : boxes_(boxes) {
    // The management objects and the engine need COM on this thread.
    comInitialised_ = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
}

WindowsApplication::~WindowsApplication() {
    if (comInitialised_) {
        CoUninitialize();
    }
}

AnsiString WindowsApplication::ExeName() const {
    std::string path(MAX_PATH, '\0');
    for (;;) {
        const DWORD n = GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

void WindowsApplication::ProcessMessages() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE) != 0) {
        if (msg.message == WM_QUIT) {
            // Left for the loop that owns the run.
            PostQuitMessage(static_cast<int>(msg.wParam));
            return;
        }
        Dispatch(msg);
    }
}

void WindowsApplication::Box(const AnsiString& text, const AnsiString& caption, UINT icon) {
    // Owned by the main form while it is shown, which it then disables;
    // otherwise modal for every window of the program.
    HWND owner = mainWindow_ != nullptr && IsWindowVisible(mainWindow_) ? mainWindow_ : nullptr;
    if (owner == nullptr) {
        owner = GetActiveWindow();
    }
    const UINT modality = owner != nullptr ? MB_APPLMODAL : MB_TASKMODAL;
    boxes_.Show({owner, text, caption, MB_OK | icon | modality});
}

void WindowsApplication::MessageDlg(const AnsiString& text, TMsgDlgType type) {
    UINT icon = MB_ICONINFORMATION;
    if (type == mtWarning) {
        icon = MB_ICONWARNING;
    } else if (type == mtError) {
        icon = MB_ICONERROR;
    }
    Box(text, DialogTitle(type), icon);
}

void WindowsApplication::MessageBox(const AnsiString& text) {
    Box(text, Title(), 0);
}

void WindowsApplication::ShowException(const Exception& e) {
    Box(e.Message(), Title(), MB_ICONSTOP);
}

void WindowsApplication::MessageBeep(UINT type) {
    ::MessageBeep(type);
}

void WindowsApplication::Halt() {
    ReleaseAtProcessEnd();
    std::fflush(nullptr);
    ExitProcess(0);
}

int WindowsApplication::Run(TForm& mainForm) {
    auto* form = dynamic_cast<Form*>(&mainForm.Peer());
    if (form == nullptr) {
        throw Exception("La fiche principale n'a pas de fenêtre Windows"_ansi);
    }
    mainForm.SetMainForm(true);
    mainWindow_ = form->Handle();
    form->Show();
    MSG msg;
    while (!form->Closed()) {
        const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            break;
        }
        Dispatch(msg);
    }
    mainWindow_ = nullptr;
    return 0;
}

}  // namespace platform::windows
