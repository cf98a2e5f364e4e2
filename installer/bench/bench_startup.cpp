// Start-up to the window shown: the installer (its startup checks and a
// discovery of three servers answering on loopback) against the same window
// shown by a bare Qt program (bare_window.cpp), each started RUNS times on
// the X display of $DISPLAY, on the workstation of $WORKSTATION_DIR. "Shown"
// is the X server's MapNotify of the top-level window, watched on the root
// window, so both sides are timed the same way from outside. Run by
// scripts/bench, on a display without a window manager. For the Windows
// build under Wine, INSTALLER and BARE_WINDOW are scripts that start the
// .exe files, and SET_TARGETS a program that writes the browse targets (its
// one argument) into the prefix's registry.
//   bench-startup RUNS INSTALLER BARE_WINDOW [SET_TARGETS]
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "components/sqldmo/testing/udp_responder.h"
#include "platform/linux/hive.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTitle = "Installation de la base";

struct Start {
    double ms = 0;
    long peakKb = 0;  // VmHWM once the window is shown
};

std::string WindowName(Display* d, Window w) {
    const Atom netName = XInternAtom(d, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    std::string name;
    if (XGetWindowProperty(d, w, netName, 0, 1024, False, utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data != nullptr) {
        name.assign(reinterpret_cast<char*>(data), count);
    }
    if (data != nullptr) {
        XFree(data);
    }
    return name;
}

long PeakKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::strtol(line.c_str() + 6, nullptr, 10);
        }
    }
    return 0;
}

// Starts `program` and waits for its top-level window to be mapped.
Start TimeStart(Display* d, const std::string& program) {
    const Window root = DefaultRootWindow(d);
    XSelectInput(d, root, SubstructureNotifyMask);
    XSync(d, True);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const auto t0 = Clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        throw std::runtime_error("cannot start " + program);
    }
    std::optional<Start> shown;
    std::string other;
    while (!shown && Clock::now() - t0 < std::chrono::seconds(30)) {
        if (XPending(d) == 0) {
            pollfd p{ConnectionNumber(d), POLLIN, 0};
            poll(&p, 1, 100);
            continue;
        }
        XEvent e;
        XNextEvent(d, &e);
        if (e.type != MapNotify || e.xmap.override_redirect) {
            continue;
        }
        const auto t1 = Clock::now();
        const std::string name = WindowName(d, e.xmap.window);
        if (name.rfind(kTitle, 0) == 0) {
            shown = Start{std::chrono::duration<double, std::milli>(t1 - t0).count(), PeakKb(pid)};
        } else {
            other = name;
            break;
        }
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    XSelectInput(d, root, NoEventMask);
    if (!shown) {
        throw std::runtime_error(program + (other.empty() ? " showed no window in 30 s"
                                                          : " showed \"" + other + "\" first"));
    }
    return *shown;
}

// The machine whose registry is not a workstation's (a Wine prefix) is given
// the targets by a program of the caller's.
void SetTargets(const std::string& program, const std::string& targets) {
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(targets.c_str()),
                    nullptr};
    pid_t pid = 0;
    if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
        throw std::runtime_error("cannot start " + program);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error(program + " could not record the browse targets");
    }
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: bench-startup RUNS INSTALLER BARE_WINDOW [SET_TARGETS]\n");
        return 2;
    }
    const int runs = std::max(1, std::atoi(argv[1]));
    Display* d = XOpenDisplay(nullptr);
    if (d == nullptr) {
        std::fprintf(stderr, "bench-startup: no X display\n");
        return 1;
    }
    try {
        // Three servers for the installer's discovery, which each new
        // process asks again.
        const testsupport::AnsweringServers answering(3);
        const auto& servers = answering.servers;
        if (argc == 5) {
            SetTargets(argv[4], answering.targets);
        } else {
            platform::Hive(platform::Workstation(platform::Workstation::DefaultRoot()))
                .Import(
                    "REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Quillorant\\SQLDMO]\r\n"
                    "\"BrowseTargets\"=\"" +
                    answering.targets + "\"\r\n");
        }

        std::vector<double> installer;
        std::vector<double> bare;
        long installerPeak = 0;
        long barePeak = 0;
        for (int r = 0; r < runs; ++r) {
            std::vector<int> before;
            for (const auto& s : servers) {
                before.push_back(s->Requests());
            }
            const Start a = TimeStart(d, argv[2]);
            for (std::size_t i = 0; i < servers.size(); ++i) {
                if (servers[i]->Requests() == before[i]) {
                    throw std::runtime_error("the installer did not ask server " +
                                             std::to_string(i + 1));
                }
            }
            installer.push_back(a.ms);
            installerPeak = std::max(installerPeak, a.peakKb);
            const Start b = TimeStart(d, argv[3]);
            bare.push_back(b.ms);
            barePeak = std::max(barePeak, b.peakKb);
        }
        std::printf("startup_installer_ms %.1f\n", Median(installer));
        std::printf("startup_bare_ms %.1f\n", Median(bare));
        std::printf("startup_ratio %.2f\n", Median(installer) / Median(bare));
        std::printf("startup_installer_peak_kb %ld\n", installerPeak);
        std::printf("startup_bare_peak_kb %ld\n", barePeak);
        std::printf("startup_runs %d\n", runs);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench-startup: %s\n", e.what());
        XCloseDisplay(d);
        return 1;
    }
    XCloseDisplay(d);
    return 0;
}
