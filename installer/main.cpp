// The installer's entry on Qt: the machine (the workstation the environment
// names), the engine's default session, the application object, the main
// window built from form1.ui and its message loop. Exit status 0 on every
// path.
#include <memory>

#include "engine/engine.h"
#include "installer/form1.h"
#include "installer/form1_qt.h"
#include "platform/core/process.h"
#include "platform/linux/workstation_machine.h"
#include "platform/qt/application.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    const platform::linux::WorkstationMachine machine(
        platform::Workstation(platform::Workstation::DefaultRoot()));
    engine::Session().SetMachine(machine);
    {
        platform::QtApplication application(argc, argv, machine);
        installer::Form1QtBuilder builder;
        auto form = std::make_unique<installer::TForm1>(application, machine, builder);
        application.Run(*form);
    }
    platform::ReleaseAtProcessEnd();
#if defined(__SANITIZE_ADDRESS__)
    // The run's own leaks are judged here, once it has released everything:
    // at exit, Qt's D-Bus thread may still be winding down, its last blocks
    // unreachable for a moment, which LeakSanitizer would blame on the run.
    __lsan_do_leak_check();
#endif
    return 0;
}
