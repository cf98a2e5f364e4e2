#!/usr/bin/env bash
# A whole installation by the real installer on a prepared workstation, with
# the emulator as this workstation's SQL Server, driven with real X events on
# a private display. Modes:
#   success            the server chosen in the list with the mouse, the
#                      password typed, Enter, the information dialog
#                      answered: Config.ini holds the server and the
#                      scrambled password, the files are restored, status 0.
#   execution-failure  no backup beside the installer: the server's error in
#                      the plain message box; once answered the process ends
#                      at once with status 0, with no warning after it.
set -euo pipefail
BIN_DIR="$1"
ARTIFACTS="$2"
MODE="$3"
BUILD="$(cd "$BIN_DIR/.." && pwd)"
source "$(dirname "$0")/../../scripts/lib/x11.sh"
source "$(dirname "$0")/../../scripts/lib/net.sh"
source "$(dirname "$0")/../../scripts/lib/installation.sh"

begin_installation_test "$MODE"

TCP="$(free_loopback_port tcp)"
UDP="$(free_loopback_port udp)"
prepare_install_workstation "$WS" "$BUILD" POSTE-TEST "$TCP" "$UDP"
# Its scrambled form, as Config.ini must hold it, is 6DEF388B64F92F4ACE1A33FF.
export MSSQL_SA_PASSWORD='Quill-Demo-7'
start_emulator "$BIN_DIR" "$WS" "$TCP" "$UDP" "$TMP/emulator.log" || fail "the emulator did not start"
if [[ "$MODE" == success ]]; then
    make_backup "$BIN_DIR" "$WS" "127.0.0.1,$TCP" 'C:\Setup\Quillorant.Bak'
fi
DATA="$WS/drives/c/Program Files/Microsoft SQL Server/MSSQL/Data"
CONFIG="$WS/drives/c/Sorvendale/Quillorant/Config.ini"
SHOTS="$ARTIFACTS/e2e-install-$MODE"
rm -rf "$SHOTS"
mkdir -p "$SHOTS"

start_xvfb
# Started as a user would, with no LeakSanitizer options: the status is the
# program's own.
env -u LSAN_OPTIONS WORKSTATION_DIR="$WS" QUILL_UXTHEME_TRACE="$TMP/uxtheme.trace" \
    "$WS/drives/c/Setup/quillorant-setup" >"$TMP/installer.log" 2>&1 &
APP=$!
WID="$(wait_window "Installation de la base")" || fail "the window did not appear"

case "$MODE" in
success)
    drive_installation "$WID" "$SHOTS" || fail "the installation could not be driven"
    wait_gone "$APP" 30 || fail "the run did not end after the information dialog"
    status=0
    wait "$APP" || status=$?
    [[ "$status" -eq 0 ]] || fail "exit status $status"
    grep -qx $'SQLServerName=POSTE-TEST\r' "$CONFIG" || fail "Config.ini: $(cat -A "$CONFIG")"
    grep -qx $'SAPWD=6DEF388B64F92F4ACE1A33FF\r' "$CONFIG" || fail "Config.ini: $(cat -A "$CONFIG")"
    ! grep -q 'Quill-Demo-7' "$CONFIG" || fail "the password is in clear in Config.ini"
    [[ -s "$DATA/Quillorant.mdf" && -s "$DATA/Quillorant_log.ldf" ]] || fail "the files were not restored"
    ;;
execution-failure)
    xdotool windowactivate --sync "$WID" 2>/dev/null || true
    sleep 0.3
    click_at "$WID" 300 70
    xdotool type --delay 20 "POSTE-TEST"
    click_at "$WID" 260 130
    printf '%s' "$MSSQL_SA_PASSWORD" | xdotool type --delay 20 --file -
    xdotool key Return
    # The plain message box carries the application's title.
    BOX="$(wait_window "^quillorant-setup$" 60)" || fail "no error box"
    sleep 0.5
    screenshot "$BOX" "$SHOTS/installer-error.png"
    answer_dialog "^quillorant-setup$" || fail "the error box could not be answered"
    wait_gone "$APP" 10 || fail "the process did not end at once after the error box"
    status=0
    wait "$APP" || status=$?
    [[ "$status" -eq 0 ]] || fail "exit status $status"
    # The settings were written before the restore failed; nothing was restored.
    grep -qx $'SQLServerName=POSTE-TEST\r' "$CONFIG" || fail "Config.ini: $(cat -A "$CONFIG")"
    [[ ! -e "$DATA/Quillorant.mdf" ]] || fail "a data file appeared"
    # The immediate stop still released the visual-style library.
    grep -qx "unloaded $APP" "$TMP/uxtheme.trace" || fail "uxtheme.dll was not released"
    ;;
*)
    fail "unknown mode"
    ;;
esac
echo "Screenshots: $SHOTS"
echo "1 passed, 0 failed"
