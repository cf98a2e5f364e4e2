// The installer's one window. Its layout is form1.ui, made by the back end's
// form builder; its handlers keep the names they have always had and hand
// their work to the subsystems.
#pragma once

#include "engine/engine.h"
#include "installer/installation.h"
#include "platform/core/application.h"
#include "platform/core/controls.h"
#include "platform/core/machine.h"
#include "platform/core/profile.h"
#include "theme/xp_theme_api.h"

namespace installer {

class TForm1 : public platform::TForm {
  public:
    // Creating the window runs FormCreate; an error escaping it goes to the
    // application-level handler and the window is created all the same.
    // The builder is used only while the window is created; the machine
    // outlives the window.
    TForm1(platform::ApplicationServices& application, const platform::Machine& machine,
           platform::FormBuilder& builder);

    // Owned components, in the order the class declares them.
    theme::TXPThemeAPI* XPThemeAPI1 = nullptr;
    engine::TQuery* Query1 = nullptr;
    engine::TDatabase* Database1 = nullptr;

    // The controls of form1.ui, in its order.
    platform::TLabel* Label4 = nullptr;
    platform::TLabel* Label5 = nullptr;
    platform::TLabel* Label6 = nullptr;
    platform::TLabel* Label7 = nullptr;
    platform::TLabel* LState = nullptr;
    platform::TPanel* Panel2 = nullptr;
    platform::TButton* BtOK = nullptr;
    platform::TButton* BtAnnuler = nullptr;
    platform::TPanel* Panel1 = nullptr;
    platform::TLabel* Label2 = nullptr;
    platform::TLabel* Label3 = nullptr;
    platform::TComboBox* CBListe = nullptr;
    platform::TEdit* EdPWD = nullptr;
    platform::TEdit* EdServerName = nullptr;

    void FormCreate(platform::TObject* Sender);
    void BtOKClick(platform::TObject* Sender);
    void CBListeChange(platform::TObject* Sender);
    void BtAnnulerClick(platform::TObject* Sender);
    void L1Click(platform::TObject* Sender);

    // The connection to the server typed in EdServerName, with the password
    // of EdPWD: recorded in <programDir>Config.ini and prepared on the
    // component. False on any error; on success DatabaseAlias names it.
    bool ConfigureConnection(const platform::AnsiString& programDir, engine::TDatabase& database);
    bool WriteConnectionSettings(platform::TIniFile& ini, engine::TDatabase& database);

  private:
    platform::ApplicationServices& application_;
    const platform::Machine& machine_;
    Installation installation_;
};

}  // namespace installer
