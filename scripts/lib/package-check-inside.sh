#!/usr/bin/env bash
# Run by scripts/package-check inside a fresh Debian 12 chroot, as root:
#   package-check-inside.sh DEB TCP_PORT UDP_PORT OUT
# Installs the package with apt as a user would, then runs the installed
# programs from their installed places: first with nothing but the package
# and what it depends on, then under Xvfb with the window tools installed
# for the check alone. Saves window captures (xwd) in OUT.
set -euo pipefail
DEB="$1" TCP="$2" UDP="$3" OUT="$4"
HERE="$(cd "$(dirname "$0")" && pwd)"
# The workstation and backup helpers, run here with the installed programs.
source "$HERE/installation.sh"
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
mkdir -p "$OUT"

now() { date +%s.%N; }
seconds_since() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.1f", b - a }'; }
step() { printf '\n== %s\n' "$*"; }
fail() {
    echo "FAILED: $*" >&2
    if [[ -n "${APP:-}" ]]; then
        if kill -0 "$APP" 2>/dev/null; then
            echo "(the installer is still running)" >&2
        else
            local status=0
            wait "$APP" || status=$?
            APP=""
            echo "(the installer had ended, status $status)" >&2
        fi
    fi
    exit 1
}

APP="" EMU_PID="" XVFB_PID="" WM_PID=""
cleanup() {
    local pid
    for pid in "$APP" "$EMU_PID" "$WM_PID" "$XVFB_PID"; do
        if [[ -n "$pid" ]]; then kill "$pid" 2>/dev/null || true; fi
    done
    wait 2>/dev/null || true
}
trap cleanup EXIT

step "apt-get update && apt install -y ./$(basename "$DEB")"
t0="$(now)"
apt-get update -qq
cd "$(dirname "$DEB")"
apt install -y "./$(basename "$DEB")" >"$OUT/apt-install.log" 2>&1 ||
    { tail -30 "$OUT/apt-install.log"; fail "apt install"; }
cd /
grep -E '^[0-9]+ upgraded' "$OUT/apt-install.log" || true
echo "installed in $(seconds_since "$t0") s (download included)"
echo "Installed-Size: $(dpkg-query -W -f='${Installed-Size}' quillorant-setup) KiB (the package alone)"
echo "Disk used by the package and its dependencies: $(grep -o 'After this operation, .*' "$OUT/apt-install.log")"
dpkg -L quillorant-setup | grep -E '^/usr/(bin|lib/quillorant|share/applications)/'
echo "odbcinst.ini: $(odbcinst -q -d | tr '\n' ' ')"
odbcinst -q -d -n FreeTDS >/dev/null || fail "FreeTDS is not registered with unixODBC"

step "workstation --help"
workstation --help | head -3
WS=/root/workstation
EMPTY=/root/empty-workstation

# The product's workstation, as the README tells a user to prepare it with
# the installed tools: SQL Server's set-up key, the product in its default
# folder, the management objects registered and browsing the emulator, the
# computer's name taken to the emulator's port.
step "a workstation prepared with the installed workstation tool"
prepare_product_workstation "$WS" workstation /usr/lib/quillorant/sqldmo.dll POSTE-CHROOT "$TCP" "$UDP"
workstation --workstation "$WS" reg query 'HKEY_CLASSES_ROOT\CLSID\{10020100-E260-11CF-AE68-00AA004A34D5}\InprocServer32'

# The emulator answers browsing with the computer name it reads when it
# starts, so it starts once the workstation has one.
step "mssql-emulator on 127.0.0.1:$TCP (SSRP 127.0.0.1:$UDP)"
MSSQL_SA_PASSWORD="Check-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
export MSSQL_SA_PASSWORD
t0="$(now)"
coproc EMU { exec mssql-emulator --workstation "$WS" --listen "127.0.0.1:$TCP" \
    --browser "127.0.0.1:$UDP" 2>>"$OUT/emulator.log"; }
line=""
read -r -t 30 line <&"${EMU[0]}" || true
[[ "$line" == ready ]] || { cat "$OUT/emulator.log"; fail "the emulator did not say ready"; }
echo "mssql-emulator said '$line' after $(seconds_since "$t0") s"

# The product's backup, made by the emulator's own BACKUP through the
# installed run-statement (the password from the environment).
make_backup /usr/lib/quillorant "$WS" "127.0.0.1,$TCP" 'C:\Setup\Quillorant.Bak' ||
    fail "the backup could not be made"
echo "backup made by the emulator: C:\\Setup\\Quillorant.Bak, $(stat -c %s "$WS/drives/c/Setup/Quillorant.Bak") bytes"

# Offscreen, nothing shows what the window holds; what can be seen is that
# the program is still running (in its message loop or a dialog) after the
# time limit, that the loader found uxtheme.dll beside the installed
# executable, and what the start-up checks wrote.
step "quillorant-setup, QT_QPA_PLATFORM=offscreen, empty workstation (workstation init only)"
workstation --workstation "$EMPTY" init >/dev/null
status=0
WORKSTATION_DIR="$EMPTY" QT_QPA_PLATFORM=offscreen QUILL_UXTHEME_TRACE="$OUT/uxtheme-offscreen.trace" \
    timeout 5 quillorant-setup >"$OUT/offscreen-empty.log" 2>&1 || status=$?
echo "exit status $status after 5 s (124: still running when the time limit ended it)"
echo "uxtheme.dll trace: $(tr '\n' ' ' <"$OUT/uxtheme-offscreen.trace")"
sed 's/^/  stderr: /' "$OUT/offscreen-empty.log"
[[ "$status" -eq 124 ]] || fail "the installer did not keep running"

step "quillorant-setup, QT_QPA_PLATFORM=offscreen, prepared workstation"
status=0
WORKSTATION_DIR="$WS" QT_QPA_PLATFORM=offscreen timeout 5 quillorant-setup \
    >"$OUT/offscreen-prepared.log" 2>&1 || status=$?
echo "exit status $status after 5 s"
sed 's/^/  stderr: /' "$OUT/offscreen-prepared.log"
echo "the start-up checks registered the product:"
workstation --workstation "$WS" reg query \
    'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\Quillorant.exe' Path
[[ "$status" -eq 124 ]] || fail "the installer did not keep running"

# The windows themselves: a private X display, a window manager, xdotool,
# xprop and xwininfo to find the list's popup, and xwd for captures.
# Installed now, after the checks above, so that they could not have hidden
# a missing dependency of the package.
step "apt-get install xvfb xauth xdotool openbox x11-apps x11-utils (for this check only)"
t0="$(now)"
apt-get install -y -qq --no-install-recommends xvfb xauth xdotool openbox x11-apps x11-utils \
    >"$OUT/apt-tools.log" 2>&1 || { tail -20 "$OUT/apt-tools.log"; fail "apt-get install"; }
echo "done in $(seconds_since "$t0") s"
source "$HERE/x11.sh"
start_xvfb
echo "DISPLAY=$DISPLAY"
# x11.sh's screenshot wants ImageMagick; xwd is enough here.
screenshot() { xwd -silent -frame -id "$1" -out "${2%.png}.xwd" 2>/dev/null || true; }
# A window of an ended process may be listed a moment longer; the next run
# must not find it.
wait_no_window() {
    for _ in $(seq 1 50); do
        xdotool search --name "$1" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    return 1
}

# On an empty workstation the start-up checks find no product: the warning
# "Veuillez réinstaller Quillorant SQL.", then the program ends.
step "quillorant-setup on Xvfb, empty workstation"
t0="$(now)"
WORKSTATION_DIR="$EMPTY" quillorant-setup >"$OUT/xvfb-empty.log" 2>&1 &
APP=$!
BOX="$(wait_window "^Avertissement$" 30)" || fail "no message box"
echo "message box '$(xdotool getwindowname "$BOX")' after $(seconds_since "$t0") s"
sleep 0.5
screenshot "$BOX" "$OUT/empty-workstation-box.png"
answer_dialog "^Avertissement$" || fail "the box could not be answered"
wait_gone "$APP" 10 || fail "the installer did not end after the box"
status=0
wait "$APP" || status=$?
APP=""
echo "box answered with Enter; the installer ended with status $status"

step "quillorant-setup on Xvfb, prepared workstation"
t0="$(now)"
WORKSTATION_DIR="$WS" quillorant-setup >"$OUT/xvfb-prepared.log" 2>&1 &
APP=$!
WID="$(wait_window "Installation de la base" 30)" || fail "the main window did not appear"
echo "main window after $(seconds_since "$t0") s: '$(xdotool getwindowname "$WID")'"
sleep 0.5
screenshot "$WID" "$OUT/main-window.png"
kill "$APP"
wait "$APP" 2>/dev/null || true
APP=""
wait_no_window "Installation de la base" || fail "the main window outlived its process"

# A whole installation as on the setup media: the installer restores the
# Quillorant.Bak lying beside its executable, so it is copied next to the
# backup in C:\Setup\, with the visual-style library in C:\Windows\System32.
step "a whole installation from C:\\Setup\\ (installer copied beside the backup)"
mkdir -p "$WS/drives/c/Windows/System32"
cp /usr/lib/quillorant/quillorant-setup "$WS/drives/c/Setup/"
cp /usr/lib/quillorant/uxtheme.dll "$WS/drives/c/Windows/System32/"
t0="$(now)"
WORKSTATION_DIR="$WS" "$WS/drives/c/Setup/quillorant-setup" >"$OUT/xvfb-install.log" 2>&1 &
APP=$!
WID="$(wait_window "Installation de la base" 30)" || fail "the main window did not appear"
# A moment for the window manager before the first click, as the demo gives.
sleep 0.5
drive_installation "$WID" "$OUT" || fail "the installation could not be driven"
wait_gone "$APP" 30 || fail "the installer did not end after the information dialog"
status=0
wait "$APP" || status=$?
APP=""
echo "installation done in $(seconds_since "$t0") s, exit status $status"
CONFIG="$WS/drives/c/Sorvendale/Quillorant/Config.ini"
sed 's/\r$//; s/^/  Config.ini: /' "$CONFIG"
grep -qx $'SQLServerName=POSTE-CHROOT\r' "$CONFIG" || fail "Config.ini does not name the server chosen in the list"
if grep -qF "$MSSQL_SA_PASSWORD" "$CONFIG"; then fail "the password is in clear in Config.ini"; fi
ls -l "$WS/drives/c/Program Files/Microsoft SQL Server/MSSQL/Data/" | sed 's/^/  Data: /'
[[ "$status" -eq 0 ]] || fail "exit status $status"
[[ -s "$WS/drives/c/Program Files/Microsoft SQL Server/MSSQL/Data/Quillorant.mdf" ]] ||
    fail "the database files were not restored"
echo
echo "All checks passed."
