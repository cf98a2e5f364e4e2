// The installer's entry on Windows: the machine (this computer), the
// engine's default session, the application object, the main window built
// from form1.ui and its message loop. Exit status 0 on every path.
#include <memory>

#include "engine/engine.h"
#include "installer/form1.h"
#include "installer/form1_win32.h"
#include "platform/core/process.h"
#include "platform/windows/application.h"
#include "platform/windows/machine.h"

// After the platform's headers: Windows defines TRUE and MessageBox as macros.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    const platform::windows::WindowsMachine machine;
    engine::Session().SetMachine(machine);
    {
        platform::windows::WindowsApplication application;
        installer::Form1Win32Builder builder(application);
        auto form = std::make_unique<installer::TForm1>(application, machine, builder);
        application.Run(*form);
    }
    platform::ReleaseAtProcessEnd();
    return 0;
}
