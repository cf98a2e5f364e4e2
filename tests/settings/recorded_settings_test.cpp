// Config.ini and the engine alias on a machine held in memory, so that every
// back end's build runs them: what is written, what stays byte for byte, and
// what a refused file leaves.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "engine/engine.h"
#include "platform/testing/recording_machine.h"
#include "settings/connection_settings.h"
#include "settings/password_scrambling.h"

namespace {

using platform::AnsiString;
using platform::testing::RecordingMachine;

constexpr const char* kProgramDir = "C:\\Sorvendale\\Quillorant\\";
constexpr const char* kConfigIni = "C:\\Sorvendale\\Quillorant\\Config.ini";
constexpr const char* kEngineIni = "C:\\ProgramData\\Quillorant\\Database Engine\\engine.ini";
const std::string kOtherLines = "; réglages\r\n[Main]\r\nLangue=FR\r\n\r\n[Imprimantes]\r\nA=1\r\n";

class RecordedSettings : public ::testing::Test {
  protected:
    void SetUp() override {
        machine.AddFile(kConfigIni, kOtherLines);
        engine::Session().SetMachine(machine);
    }

    bool Configure(const AnsiString& server, const AnsiString& password) {
        return settings::ConfigureConnection(machine, kProgramDir, db, alias,
                                             [&](platform::TIniFile& ini, engine::TDatabase& d) {
                                                 return settings::WriteConnectionSettings(
                                                     ini, d, engine::Session(), server, password);
                                             });
    }

    RecordingMachine machine;
    engine::TDatabase db{nullptr};
    AnsiString alias = "(before)";
};

TEST_F(RecordedSettings, TheConnectionIsRecordedAndTheAliasAddedOnce) {
    ASSERT_TRUE(Configure("POSTE-7\\COMPTA", "Mot de passe"));
    EXPECT_EQ(*machine.File(kConfigIni),
              "; réglages\r\n[Main]\r\nLangue=FR\r\nSQLServerName=POSTE-7\\COMPTA\r\nSAPWD=" +
                  settings::ScramblePassword("Mot de passe") + "\r\n\r\n[Imprimantes]\r\nA=1\r\n");
    EXPECT_EQ(alias, settings::kProductAlias);
    EXPECT_EQ(db.Params(), settings::ConnectionLines("POSTE-7\\COMPTA", "Mot de passe"));
    const auto engineIni = machine.File(kEngineIni);
    ASSERT_TRUE(engineIni) << "the engine's folder is made for its first alias";
    EXPECT_EQ(engineIni->find("Mot de passe"), std::string::npos) << "no password in the alias";

    ASSERT_TRUE(Configure("POSTE-8", "Autre"));
    EXPECT_EQ(machine.File(kEngineIni), engineIni) << "an alias already there is kept";
}

TEST_F(RecordedSettings, TheRegistryNamesTheEnginesFile) {
    machine.AddFolder("D:\\Moteur");
    machine.ImportRegistry(
        "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillorant\\Database Engine]\r\n"
        "\"ConfigFile\"=\"D:\\\\Moteur\\\\moteur.ini\"\r\n");
    ASSERT_TRUE(Configure("POSTE-7", "x"));
    EXPECT_TRUE(machine.File("D:\\Moteur\\moteur.ini"));
    EXPECT_FALSE(machine.File(kEngineIni));
}

TEST_F(RecordedSettings, ARefusedConfigIniChangesNothing) {
    machine.RefuseFile(kConfigIni);
    EXPECT_FALSE(Configure("POSTE-7", "secret"));
    EXPECT_EQ(alias, "(before)");
    EXPECT_TRUE(db.Params().empty());
    EXPECT_TRUE(machine.Writes().empty());
    EXPECT_FALSE(machine.File(kEngineIni));
}

}  // namespace
