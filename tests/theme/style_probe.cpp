// Prints the window style that the application object chose for this
// executable.
#include <QApplication>
#include <QStyle>
#include <cstdio>

#include "platform/linux/workstation_machine.h"
#include "platform/qt/application.h"

int main(int argc, char** argv) {
    const platform::linux::WorkstationMachine machine(
        platform::Workstation(platform::Workstation::DefaultRoot()));
    platform::QtApplication application(argc, argv, machine);
    std::printf("%s\n", qPrintable(QApplication::style()->name()));
    return 0;
}
