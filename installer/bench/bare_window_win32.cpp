// The installer's window with nothing behind it, on Windows: the same native
// window and controls of form1.ui, with the same manifest, shown by a plain
// Win32 program with no engine, no theme binding and no discovery. The
// yardstick of scripts/bench's start-up figure under Wine.
#include "installer/form1_win32.h"
#include "platform/windows/application.h"

// After the platform's headers: Windows defines TRUE and MessageBox as macros.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    platform::windows::WindowsApplication application;
    installer::Form1Win32Builder builder(application);
    platform::TForm form(builder);
    return application.Run(form);
}
