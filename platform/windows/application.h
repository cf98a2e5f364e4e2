// The application object of the native Windows build: COM for the run, the
// message loop of the main form with the dialog keys, and the system's
// message boxes through the ANSI calls (Windows-1252 texts).
#pragma once

#include "platform/core/application.h"
#include "platform/core/controls.h"

struct HWND__;

namespace platform::windows {

// One message box as MessageBoxA is asked for it.
struct MessageBoxRequest {
    HWND__* owner = nullptr;
    AnsiString text;
    AnsiString caption;
    UINT flags = 0;
};

// Where the application's message boxes go: the system's, or a test's
// recorder (a box is modal, so a test cannot show one).
class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    virtual void Show(const MessageBoxRequest& request) = 0;
};

// MessageBoxA itself.
MessageBoxes& SystemMessageBoxes();

class WindowsApplication : public ApplicationServices {
  public:
    // COM initialised single-threaded on this thread until the object goes.
    explicit WindowsApplication(MessageBoxes& boxes = SystemMessageBoxes());
    ~WindowsApplication() override;
    WindowsApplication(const WindowsApplication&) = delete;
    WindowsApplication& operator=(const WindowsApplication&) = delete;

    AnsiString ExeName() const override;
    void ProcessMessages() override;
    void MessageDlg(const AnsiString& text, TMsgDlgType type) override;
    void MessageBox(const AnsiString& text) override;
    void ShowException(const Exception& e) override;
    void MessageBeep(UINT type) override;
    [[noreturn]] void Halt() override;

    // Shows the main form centred and runs the message loop until it closes.
    int Run(TForm& mainForm);

  private:
    void Box(const AnsiString& text, const AnsiString& caption, UINT icon);

    MessageBoxes& boxes_;
    HWND__* mainWindow_ = nullptr;
    bool comInitialised_ = false;
};

}  // namespace platform::windows
