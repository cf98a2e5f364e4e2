#include "installer/installation.h"

#include "platform/core/file_names.h"

namespace installer {

using namespace platform::literals;

namespace {

// One apostrophe inside a quoted SQL text is written twice.
AnsiString QuotedText(const AnsiString& text) {
    AnsiString out;
    out.reserve(text.size());
    for (const char c : text) {
        out += c;
        if (c == '\'') {
            out += '\'';
        }
    }
    return out;
}

// Clears the running mark however the run ends, an escaping error or the
// test double's process stop included.
class RunningMark {
  public:
    explicit RunningMark(bool& running) : running_(running) { running_ = true; }
    ~RunningMark() { running_ = false; }
    RunningMark(const RunningMark&) = delete;
    RunningMark& operator=(const RunningMark&) = delete;

  private:
    bool& running_;
};

// The two failures to reach the server end the same way, each with its own
// warning.
void WarnAndClose(const InstallationParts& p, const AnsiString& warning) {
    p.application.MessageDlg(warning, platform::mtWarning);
    p.stateLabel.SetVisible(false);
    p.cancelButton.SetEnabled(true);
    p.window.Close();
}

void SettingsFailure(const InstallationParts& p) {
    WarnAndClose(p,
                 "Impossible de se connecter à votre serveur SQL. La base MSSQL ne peut pas être "
                 "installée.\rL'application va être fermée."_ansi);
}

void ConnectionFailure(const InstallationParts& p, const AnsiString& message) {
    p.application.MessageBeep(platform::MB_SIMPLEBEEP);
    p.application.MessageBox("Erreur : " + message);
    WarnAndClose(p,
                 "Impossible de se connecter à votre serveur SQL. La base ne peut pas être "
                 "installée.\rL'application va être fermée."_ansi);
}

// Ends the process: nothing after it runs.
void ExecutionFailure(const InstallationParts& p, const AnsiString& message) {
    p.application.MessageBox("Erreur : " + message);
    p.application.ProcessMessages();
    p.application.Halt();
}

void FileCheckFailure(const InstallationParts& p) {
    p.application.MessageDlg(
        "La restauration de la base de données SQL a échoué. Veuillez recommencer.\r\r"
        "Veuillez contacter Sorvendale si le problème persiste."_ansi,
        platform::mtWarning);
}

void Success(const InstallationParts& p) {
    p.cancelButton.SetEnabled(true);
    p.application.SetCursor(p.window, platform::crDefault);
    p.application.ProcessMessages();
    p.application.MessageDlg("La base de données a été installée."_ansi, platform::mtInformation);
    p.window.Close();
}

void Install(const InstallationParts& p) {
    platform::ApplicationServices& app = p.application;

    p.cancelButton.SetEnabled(false);
    app.SetCursor(p.window, platform::crHourGlass);
    app.ProcessMessages();
    p.stateLabel.SetCaption("Préparation de la restauration..."_ansi);
    app.ProcessMessages();

    p.query.Close();
    p.query.SQL.clear();
    p.query.SQL.push_back(RestoreStatement(platform::ExtractFilePath(app.ExeName()), p.sqlDataDir));

    p.stateLabel.SetCaption("Connexion au serveur SQL...");
    app.ProcessMessages();
    if (p.database.Connected()) {
        p.database.SetConnected(false);
    }
    if (!p.configureConnection(p.programDir, p.database)) {
        SettingsFailure(p);
        return;
    }
    app.ProcessMessages();

    // Only the class library's exceptions are the engine's reports; anything
    // else is not a failure of the connection and goes on to the caller.
    try {
        p.database.SetConnected(true);
        p.database.SetConnected(false);
    } catch (const platform::Exception& e) {
        ConnectionFailure(p, e.Message());
        return;
    }

    p.stateLabel.SetCaption("Installation de la base de données MSSQL..."_ansi);
    app.ProcessMessages();
    p.query.SetDatabaseName(p.databaseAlias);
    try {
        p.query.ExecSQL();
    } catch (const platform::Exception& e) {
        ExecutionFailure(p, e.Message());
        return;
    }

    p.stateLabel.SetVisible(false);
    // The server may run on another machine: the files are looked for here.
    if (!p.machine.FileExists(p.sqlDataDir + kDataFileName) ||
        !p.machine.FileExists(p.sqlDataDir + kLogFileName)) {
        FileCheckFailure(p);
        return;
    }
    Success(p);
}

}  // namespace

AnsiString RestoreStatement(const AnsiString& installerDir, const AnsiString& sqlDataDir) {
    const AnsiString dataDir = QuotedText(sqlDataDir);
    return "RESTORE DATABASE Quillorant FROM DISK = '" + QuotedText(installerDir) +
           kBackupFileName + "' WITH MOVE 'Quillorant' to '" + dataDir + kDataFileName + "'," +
           " MOVE 'Quillorant_log' to '" + dataDir + kLogFileName + "'";
}

bool Installation::Run(const InstallationParts& parts) {
    if (running_) {
        return false;
    }
    RunningMark mark(running_);
    Install(parts);
    return true;
}

}  // namespace installer
