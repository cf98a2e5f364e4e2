// The installation procedure and the window's handlers with no window at
// all: TForm1 built by the recording back end, the user's actions played on
// its in-memory controls. Only the outcomes that need no server.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "installer/form1.h"
#include "installer/globals.h"
#include "installer/installation.h"
#include "platform/linux/com.h"
#include "platform/linux/testing/temp_workstation.h"
#include "platform/testing/recording_application.h"
#include "platform/testing/recording_form.h"
#include "tests/discovery/scripted_dmo.h"

namespace {

using namespace platform::literals;
using installer::TForm1;
using platform::AnsiString;
using platform::testing::RecordingApplication;
using platform::testing::RecordingFormBuilder;
using platform::testing::Shown;

const Shown kSettingsWarning = {
    "warning", "Avertissement",
    "Impossible de se connecter à votre serveur SQL. La base MSSQL ne peut pas être "
    "installée.\rL'application va être fermée."_ansi};
const std::vector<std::string> kSettingsSteps = {"cursor crHourGlass", "pump", "pump", "pump",
                                                 "warning"};

std::vector<std::string> Steps(const RecordingApplication& app) {
    std::vector<std::string> steps;
    for (const Shown& s : app.Log()) {
        steps.push_back(s.what == "cursor" || s.what == "beep" ? s.what + " " + s.text : s.what);
    }
    return steps;
}

// This machine with the product in its default folder and scripted
// management objects that report no server: the window's creation passes.
class RecordedWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::CoInitialize(nullptr);
        testsupport::RegisterScriptedDmo(ws.Station());
        ws.WriteFile(ws.Drive('c') / "Sorvendale" / "Quillorant" / "Quillorant.exe", "MZ");
        installer::DatabaseAlias = "";
        engine::Session().SetMachine(ws.Machine());
        form = std::make_unique<TForm1>(app, ws.Machine(), builder);
        ASSERT_TRUE(app.Dialogs().empty());
        app.Clear();
    }
    void TearDown() override {
        form.reset();
        platform::CoUninitialize();
    }

    testsupport::TempWorkstation ws;
    RecordingApplication app{"C:\\Setup\\quillorant-setup"};
    RecordingFormBuilder builder;
    std::unique_ptr<TForm1> form;
};

TEST_F(RecordedWindow, ValiderWithAnEmptyServerBoxOnlyTakesTheFocus) {
    platform::testing::Click(*form->BtOK);
    EXPECT_EQ(platform::testing::FocusRequests(*form->EdServerName), 1);
    EXPECT_TRUE(app.Log().empty());
    EXPECT_FALSE(platform::testing::Closed(*form));
}

TEST_F(RecordedWindow, AChosenServerFillsTheServerBox) {
    form->CBListe->AddItem("SRV1");
    form->CBListe->AddItem("SRV2");
    platform::testing::Choose(*form->CBListe, 1);
    EXPECT_EQ(form->EdServerName->Text(), "SRV2");
    platform::testing::Type(*form->CBListe, "zz");
    EXPECT_EQ(form->CBListe->ItemIndex(), -1);
    EXPECT_EQ(form->EdServerName->Text(), "SRV2");
}

// The server box emptied while the run lets messages through: no alias can
// be made for an empty name, and the window closes with the warning.
TEST_F(RecordedWindow, SettingsFailureWarnsAndClosesTheWindow) {
    form->EdServerName->SetText("SRV-A");
    form->EdPWD->SetText("secret");
    app.OnProcessMessages = [this] { form->EdServerName->SetText(""); };
    platform::testing::Click(*form->BtOK);
    EXPECT_EQ(Steps(app), kSettingsSteps);
    EXPECT_EQ(app.Dialogs(), std::vector<Shown>{kSettingsWarning});
    EXPECT_FALSE(app.Halted());
    EXPECT_EQ(form->Cursor(), platform::crHourGlass);
    EXPECT_TRUE(form->BtAnnuler->Enabled());
    EXPECT_FALSE(form->LState->Visible());
    EXPECT_TRUE(platform::testing::Closed(*form));
}

// The procedure on in-memory controls alone, with a configurer that fails.
TEST(RecordedInstallation, AFailingConfigurerEndsInTheSettingsWarning) {
    testsupport::TempWorkstation ws;
    RecordingApplication app{"C:\\Setup\\quillorant-setup"};
    RecordingFormBuilder builder;
    platform::TForm window{builder};
    platform::TButton cancel{builder.TakeButton("BtAnnuler")};
    platform::TLabel state{builder.TakeLabel("LState")};
    engine::TQuery query(nullptr);
    engine::TDatabase database(nullptr);
    const AnsiString programDir = "C:\\Sorvendale\\Quillorant\\";
    const AnsiString sqlDataDir = "C:\\SQL\\Data\\";
    const AnsiString alias;
    int calls = 0;
    installer::Installation installation;
    const installer::InstallationParts parts{app,
                                             window,
                                             cancel,
                                             state,
                                             query,
                                             database,
                                             [&](const AnsiString& dir, engine::TDatabase& db) {
                                                 ++calls;
                                                 EXPECT_EQ(dir, programDir);
                                                 EXPECT_EQ(&db, &database);
                                                 EXPECT_EQ(state.Caption(),
                                                           "Connexion au serveur SQL...");
                                                 EXPECT_FALSE(cancel.Enabled());
                                                 return false;
                                             },
                                             programDir,
                                             sqlDataDir,
                                             alias,
                                             ws.Machine()};

    EXPECT_TRUE(installation.Run(parts));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(Steps(app), kSettingsSteps);
    EXPECT_EQ(app.Dialogs(), std::vector<Shown>{kSettingsWarning});
    EXPECT_TRUE(cancel.Enabled());
    EXPECT_FALSE(state.Visible());
    EXPECT_EQ(window.Cursor(), platform::crHourGlass);
    EXPECT_TRUE(platform::testing::Closed(window));
    EXPECT_FALSE(installation.Running());
    ASSERT_EQ(query.SQL.size(), 1U);
    EXPECT_EQ(query.SQL[0], installer::RestoreStatement("C:\\Setup\\", sqlDataDir));
}

}  // namespace
