#include "installer/form1.h"

#include "discovery/startup_checks.h"
#include "installer/globals.h"
#include "installer/window_logic.h"
#include "settings/connection_settings.h"

namespace installer {

TForm1::TForm1(platform::ApplicationServices& application, const platform::Machine& machine,
               platform::FormBuilder& builder)
    : TForm(builder), application_(application), machine_(machine) {
    XPThemeAPI1 = new theme::TXPThemeAPI(this, application_);
    XPThemeAPI1->SetName("XPThemeAPI1");
    Query1 = new engine::TQuery(this);
    Query1->SetName("Query1");
    Database1 = new engine::TDatabase(this);
    Database1->SetName("Database1");
    Database1->DriverName = "MSSQL";
    Database1->LoginPrompt = false;
    Database1->SessionName = "Default";

    Label4 = TakeLabel("Label4");
    Label5 = TakeLabel("Label5");
    Label6 = TakeLabel("Label6");
    Label7 = TakeLabel("Label7");
    LState = TakeLabel("LState");
    Panel2 = TakePanel("Panel2");
    BtOK = TakeButton("BtOK");
    BtAnnuler = TakeButton("BtAnnuler");
    Panel1 = TakePanel("Panel1");
    Label2 = TakeLabel("Label2");
    Label3 = TakeLabel("Label3");
    CBListe = TakeComboBox("CBListe");
    EdPWD = TakeEdit("EdPWD");
    EdServerName = TakeEdit("EdServerName");

    BtOK->OnClick = [this](platform::TObject* sender) {
        application_.Guarded([this, sender] { BtOKClick(sender); });
    };
    BtAnnuler->OnClick = [this](platform::TObject* sender) {
        application_.Guarded([this, sender] { BtAnnulerClick(sender); });
    };
    CBListe->OnChange = [this](platform::TObject* sender) {
        application_.Guarded([this, sender] { CBListeChange(sender); });
    };

    application_.Guarded([this] { FormCreate(this); });
}

void TForm1::FormCreate(platform::TObject*) {
    discovery::RunStartupChecks({application_, *this, *CBListe, engine::Session(), machine_},
                                {SqlDataDir, ProgramDir});
}

void TForm1::BtOKClick(platform::TObject*) {
    Valider(*EdServerName, [this] { L1Click(BtOK); });
}

void TForm1::CBListeChange(platform::TObject*) {
    CopyChosenServer(*CBListe, *EdServerName);
}

void TForm1::BtAnnulerClick(platform::TObject*) {
    Close();
}

void TForm1::L1Click(platform::TObject*) {
    installation_.Run({application_, *this, *BtAnnuler, *LState, *Query1, *Database1,
                       [this](const platform::AnsiString& programDir, engine::TDatabase& database) {
                           return ConfigureConnection(programDir, database);
                       },
                       ProgramDir, SqlDataDir, DatabaseAlias, machine_});
}

bool TForm1::ConfigureConnection(const platform::AnsiString& programDir,
                                 engine::TDatabase& database) {
    return settings::ConfigureConnection(machine_, programDir, database, DatabaseAlias,
                                         [this](platform::TIniFile& ini, engine::TDatabase& db) {
                                             return WriteConnectionSettings(ini, db);
                                         });
}

bool TForm1::WriteConnectionSettings(platform::TIniFile& ini, engine::TDatabase& database) {
    return settings::WriteConnectionSettings(ini, database, engine::Session(), EdServerName->Text(),
                                             EdPWD->Text());
}

}  // namespace installer
