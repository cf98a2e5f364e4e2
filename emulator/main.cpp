// mssql-emulator: a SQL Server stand-in speaking TDS (and SSRP) on loopback,
// whose files live on a workstation of its own. Run `mssql-emulator --help`.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "emulator/connection.h"
#include "emulator/engine.h"
#include "emulator/journal.h"
#include "emulator/server.h"
#include "emulator/tls.h"
#include "platform/core/exception.h"
#include "platform/core/text.h"
#include "platform/linux/computer_name.h"
#include "platform/linux/hive.h"
#include "platform/linux/workstation.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kHelp = R"(usage: mssql-emulator [OPTIONS]

A SQL Server stand-in for tests and demonstrations: TDS 7.x over TCP with SQL
Server authentication, RESTORE / BACKUP / CREATE / DROP DATABASE on the Windows
paths of its own workstation, and optionally the SQL Server Browser's SSRP.

Options:
  --listen HOST:PORT   TCP address (default 127.0.0.1:1433; ":PORT" or "PORT"
                       mean 127.0.0.1)
  --workstation DIR    its workstation folder (default $WORKSTATION_DIR, else
                       $XDG_DATA_HOME/quillorant/workstation)
  --data DIR           the folder of its catalogue (default
                       <workstation>/mssql-emulator/<INSTANCE>)
  --browser HOST:PORT  also answer SSRP requests on this UDP address
  --instance NAME      instance name (default MSSQLSERVER)
  --cert FILE          TLS certificate (PEM), with --key FILE its private key;
                       default: a self-signed pair made at the first start
                       in the data folder (tls-cert.pem, tls-key.pem)
  --force-encryption   encrypt every session; refuse clients without TLS
  --no-encryption      answer that encryption is not supported
  --login-deadline S   seconds from the connection to the end of the login,
                       TLS handshake included (default 5, 1 to 600)
  --verbose            log logins (with their encryption) and statements on
                       stderr
  --help               this text

The sa password is read from the environment variable MSSQL_SA_PASSWORD, never
from the command line. Once listening it prints one line "ready" on stdout.
SIGTERM or SIGINT stops it (exit status 0). Usage errors, and a journal of
an interrupted statement that can be neither finished nor undone: exit status
2; failure to start: exit status 1.
)";

struct Usage {
    std::string message;
};

struct Settings {
    std::string listen = "127.0.0.1:1433";
    std::optional<fs::path> workstation;
    std::optional<fs::path> data;
    std::optional<std::string> browser;
    std::string instance = "MSSQLSERVER";
    bool verbose = false;
    std::optional<fs::path> cert;
    std::optional<fs::path> key;
    bool forceEncryption = false;
    bool noEncryption = false;
    int loginDeadline = 5;
};

Settings ParseArguments(const std::vector<std::string>& args) {
    Settings s;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= args.size() || args[i + 1].empty()) {
                throw Usage{a + " needs a value"};
            }
            return args[++i];
        };
        if (a == "--listen") {
            s.listen = value();
        } else if (a == "--workstation") {
            s.workstation = value();
        } else if (a == "--data") {
            s.data = value();
        } else if (a == "--browser") {
            s.browser = value();
        } else if (a == "--instance") {
            s.instance = value();
            if (s.instance.size() > 16 ||
                s.instance.find_first_of(";\\/:,'\" ") != std::string::npos) {
                throw Usage{"--instance: '" + s.instance +
                            "' is not an instance name (at most 16 characters, no separators)"};
            }
        } else if (a == "--verbose") {
            s.verbose = true;
        } else if (a == "--cert") {
            s.cert = value();
        } else if (a == "--key") {
            s.key = value();
        } else if (a == "--force-encryption") {
            s.forceEncryption = true;
        } else if (a == "--no-encryption") {
            s.noEncryption = true;
        } else if (a == "--login-deadline") {
            const std::string v = value();
            if (v.size() > 3 || v.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(v) < 1 || std::stoi(v) > 600) {
                throw Usage{"--login-deadline: '" + v +
                            "' is not a number of seconds from 1 to 600"};
            }
            s.loginDeadline = std::stoi(v);
        } else {
            throw Usage{"unknown argument '" + a + "'"};
        }
    }
    if (s.cert.has_value() != s.key.has_value()) {
        throw Usage{"--cert and --key go together"};
    }
    if (s.forceEncryption && s.noEncryption) {
        throw Usage{"--force-encryption and --no-encryption contradict each other"};
    }
    if (s.noEncryption && s.cert) {
        throw Usage{"--no-encryption takes no certificate"};
    }
    return s;
}

int Run(const std::vector<std::string>& args) {
    for (const auto& a : args) {
        if (a == "--help" || a == "-h") {
            std::cout << kHelp;
            return 0;
        }
    }
    Settings settings;
    sockaddr_in tcpAddress{};
    std::optional<sockaddr_in> udpAddress;
    try {
        settings = ParseArguments(args);
        tcpAddress = emulator::ParseEndpoint(settings.listen);
        if (settings.browser) {
            udpAddress = emulator::ParseEndpoint(*settings.browser);
        }
    } catch (const Usage& u) {
        std::cerr << "mssql-emulator: " << u.message << " (see --help)\n";
        return 2;
    } catch (const std::invalid_argument& e) {
        std::cerr << "mssql-emulator: " << e.what() << "\n";
        return 2;
    }
    const char* password = std::getenv("MSSQL_SA_PASSWORD");
    if (password == nullptr) {
        std::cerr << "mssql-emulator: MSSQL_SA_PASSWORD is not set; it gives the sa login's "
                     "password\n";
        return 2;
    }
    // Only tests set it; a name that is no step would let such a test pass
    // without its kill.
    std::string failpoint;
    if (const char* step = std::getenv("QUILL_EMULATOR_FAILPOINT");
        step != nullptr && *step != '\0') {
        failpoint = step;
        if (std::find(std::begin(emulator::kFailpoints), std::end(emulator::kFailpoints),
                      failpoint) == std::end(emulator::kFailpoints)) {
            std::cerr << "mssql-emulator: QUILL_EMULATOR_FAILPOINT names no step: " << failpoint
                      << "\n";
            return 2;
        }
    }
    const fs::path workstation = settings.workstation ? fs::absolute(*settings.workstation)
                                                      : platform::Workstation::DefaultRoot();
    std::error_code ec;
    if (!fs::is_directory(workstation, ec)) {
        std::cerr << "mssql-emulator: the workstation folder " << workstation
                  << " does not exist (make one with `workstation init`)\n";
        return 2;
    }
    const fs::path data = settings.data ? fs::absolute(*settings.data)
                                        : workstation / "mssql-emulator" / settings.instance;

    // The signals are taken by sigwait below, in every thread started after.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    try {
        fs::create_directories(data);
        // One emulator per catalogue: a second one would lose the first's changes.
        const int lock =
            open((data / "catalogue.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
        if (lock < 0 || flock(lock, LOCK_EX | LOCK_NB) != 0) {
            std::cerr << "mssql-emulator: the catalogue in " << data
                      << " is in use by another mssql-emulator\n";
            return 1;
        }
        char name[64] = {};
        platform::DWORD size = sizeof name;
        const platform::AnsiString computer =
            platform::GetComputerNameA(name, &size,
                                       platform::Hive(platform::Workstation(workstation)))
                ? platform::AnsiString(name, size)
                : "LOCALHOST";

        emulator::EngineOptions options;
        options.workstation = workstation;
        options.dataDir = data;
        options.serverName = computer;
        options.instance = settings.instance;
        options.failpoint = failpoint;
        if (platform::AsciiUpperCase(settings.instance) != "MSSQLSERVER") {
            options.defaultDataPath =
                "C:\\Program Files\\Microsoft SQL Server\\MSSQL$" + settings.instance + "\\Data\\";
        }
        std::optional<emulator::Engine> engine;
        try {
            engine.emplace(options);
        } catch (const emulator::JournalError& e) {
            // Guessing could lose a database or register a broken one.
            std::cerr << "mssql-emulator: " << e.what()
                      << "; not starting (see the journal in emulator/README.md)\n";
            return 2;
        }
        for (const auto& line : engine->Recovered()) {
            std::cerr << "mssql-emulator: " << line << "\n";
        }

        std::unique_ptr<emulator::TlsContext> tls;
        if (settings.cert) {
            tls = emulator::TlsContext::Load(fs::absolute(*settings.cert),
                                             fs::absolute(*settings.key));
        } else if (!settings.noEncryption) {
            bool created = false;
            tls = emulator::TlsContext::LoadOrCreate(data, created);
            if (created) {
                std::cerr << "mssql-emulator: made a self-signed certificate "
                          << data / "tls-cert.pem"
                          << "\n";
            }
        }

        std::atomic<bool> stopping{false};
        emulator::ServerContext context{*engine, password, stopping};
        context.verbose = settings.verbose;
        context.tls = tls.get();
        context.forceEncryption = settings.forceEncryption;
        context.loginDeadline = std::chrono::seconds(settings.loginDeadline);
        emulator::TcpServer server(emulator::BindSocket(tcpAddress, SOCK_STREAM), context);
        std::unique_ptr<emulator::SsrpResponder> browser;
        if (udpAddress) {
            browser = std::make_unique<emulator::SsrpResponder>(
                emulator::BindSocket(*udpAddress, SOCK_DGRAM),
                emulator::BrowserInfo{computer, settings.instance, ntohs(tcpAddress.sin_port)});
        }
        server.Start();
        if (browser) {
            browser->Start();
        }
        std::cout << "ready" << std::endl;

        int signal = 0;
        while (sigwait(&stopSignals, &signal) != 0) {
        }
        if (browser) {
            browser->Stop();
        }
        server.Stop();
        return 0;
    } catch (const platform::Exception& e) {
        std::cerr << "mssql-emulator: " << e.what() << "\n";
    } catch (const std::exception& e) {
        std::cerr << "mssql-emulator: " << e.what() << "\n";
    }
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
}
