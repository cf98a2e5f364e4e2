// Times installations from Valider to the information dialog: the real
// window on Qt's offscreen platform, the real engine and the server named on
// the command line; dialogs are answered at once by the recording services.
// Between two runs the restored database is dropped. For scripts/bench-install:
//   MSSQL_SA_PASSWORD=... bench-install SERVER INSTALLER RUNS
// INSTALLER is the installer's Windows path; its folder holds Quillorant.Bak.
#include <QApplication>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "engine/engine.h"
#include "installer/form1.h"
#include "installer/form1_qt.h"
#include "platform/linux/com.h"
#include "platform/linux/workstation_machine.h"
#include "platform/qt/application.h"
#include "platform/qt/widgets.h"
#include "platform/testing/recording_application.h"

namespace {

using Clock = std::chrono::steady_clock;

class TimedApplication : public platform::testing::RecordingApplication {
  public:
    using RecordingApplication::RecordingApplication;
    void MessageDlg(const platform::AnsiString& text, platform::TMsgDlgType type) override {
        if (type == platform::mtInformation && !informed) {
            informed = Clock::now();
        }
        RecordingApplication::MessageDlg(text, type);
    }
    std::optional<Clock::time_point> informed;
};

void DropDatabase(const std::string& server, const std::string& password) {
    engine::TDatabase db(nullptr);
    db.SetDatabaseName("BenchDrop");
    for (const std::string& line :
         engine::TStrings{"USER NAME=sa", "PASSWORD=" + password, "DATABASE NAME=Master",
                          "SERVER NAME=" + server})
        db.AddParam(line);
    db.SetConnected(true);
    db.Execute("DROP DATABASE Quillorant");
}

}  // namespace

int main(int argc, char** argv) {
    const char* password = std::getenv("MSSQL_SA_PASSWORD");
    if (argc != 4 || password == nullptr || std::atoi(argv[3]) < 1) {
        std::fprintf(stderr, "usage: MSSQL_SA_PASSWORD=... bench-install SERVER INSTALLER RUNS\n");
        return 2;
    }
    const std::string server = argv[1];
    const std::string installer = argv[2];
    const int runs = std::atoi(argv[3]);
    setenv("QT_QPA_PLATFORM", "offscreen", 0);

    const platform::linux::WorkstationMachine machine(
        platform::Workstation(platform::Workstation::DefaultRoot()));
    engine::Session().SetMachine(machine);
    int qtArgc = 1;
    QApplication qt(qtArgc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    platform::SubstituteDesignFonts();
    platform::testing::SetWindowPump([] { QCoreApplication::processEvents(); });
    platform::CoInitialize(nullptr);

    for (int run = 1; run <= runs; ++run) {
        TimedApplication app(installer);
        {
            installer::Form1QtBuilder builder;
            installer::TForm1 form(app, machine, builder);
            platform::qt::Widget(form)->show();
            QApplication::processEvents();
            form.EdServerName->SetText(server);
            form.EdPWD->SetText(password);
            app.Clear();
            const Clock::time_point valider = Clock::now();
            platform::qt::Widget(*form.BtOK)->click();
            if (!app.informed) {
                std::fprintf(stderr, "run %d did not install:\n", run);
                for (const auto& shown : app.Dialogs())
                    std::fprintf(stderr, "  %s: %s\n", shown.what.c_str(),
                                 platform::AnsiToUtf8(shown.text).c_str());
                return 1;
            }
            std::printf("valider-to-information %.4f\n",
                        std::chrono::duration<double>(*app.informed - valider).count());
            std::fflush(stdout);
        }
        try {
            DropDatabase(server, password);
        } catch (const platform::Exception& e) {
            std::fprintf(stderr, "cannot drop the restored database: %s\n", e.Message().c_str());
            return 1;
        }
    }
    platform::CoUninitialize();
    return 0;
}
