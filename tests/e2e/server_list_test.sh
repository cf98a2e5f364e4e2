#!/usr/bin/env bash
# The real installer on a private X display with a window manager, driven
# with real X events: a server name typed in the server box survives the
# server list being opened and closed without a choice (Escape, a second
# click on its button, a click elsewhere, after the pointer went over its
# entries), and the installation goes to the typed server: Config.ini
# records it.
set -euo pipefail
BIN_DIR="$1"
ARTIFACTS="$2"
BUILD="$(cd "$BIN_DIR/.." && pwd)"
source "$(dirname "$0")/../../scripts/lib/x11.sh"
source "$(dirname "$0")/../../scripts/lib/net.sh"
source "$(dirname "$0")/../../scripts/lib/installation.sh"

begin_installation_test server-list

TCP="$(free_loopback_port tcp)"
UDP="$(free_loopback_port udp)"
prepare_install_workstation "$WS" "$BUILD" POSTE-LISTE "$TCP" "$UDP"
# A second name for the same server, which the list does not show: the one
# the user types.
printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\MSSQLServer\\Client\\ConnectTo]\r\n"SAISI"="DBMSSOCN,127.0.0.1,%s"\r\n' "$TCP" |
    "$BIN_DIR/workstation" --workstation "$WS" reg import -
export MSSQL_SA_PASSWORD='Quill-Demo-7'
start_emulator "$BIN_DIR" "$WS" "$TCP" "$UDP" "$TMP/emulator.log" || fail "the emulator did not start"
make_backup "$BIN_DIR" "$WS" "127.0.0.1,$TCP" 'C:\Setup\Quillorant.Bak'
CONFIG="$WS/drives/c/Sorvendale/Quillorant/Config.ini"
SHOTS="$ARTIFACTS/e2e-server-list"
rm -rf "$SHOTS"
mkdir -p "$SHOTS"

start_xvfb
[[ -n "${WM_PID:-}" ]] || fail "no window manager"
env -u LSAN_OPTIONS WORKSTATION_DIR="$WS" "$WS/drives/c/Setup/quillorant-setup" >"$TMP/installer.log" 2>&1 &
APP=$!
WID="$(wait_window "Installation de la base")" || fail "the window did not appear"
xdotool windowactivate --sync "$WID" 2>/dev/null || true
sleep 0.3

# The server box (200,60 207x21).
click_at "$WID" 300 70
xdotool type --delay 20 "SAISI"

# open_and_close HOW KEYS...: opens the list with the mouse, waits longer
# than a double click, and closes it as told.
open_and_close() {
    local how="$1" list
    list="$(open_server_list "$WID")" || fail "the server list did not open ($how)"
    sleep 0.6
    case "$how" in
    escape) xdotool key Escape ;;
    arrow) click_at "$WID" 416 70 ;;
    elsewhere) click_at "$WID" 100 140 ;;
    hover-escape)
        # Over the first entry, then away, without a click.
        xdotool mousemove --window "$list" 20 8
        sleep 0.3
        xdotool key Escape
        ;;
    esac
    wait_popup_gone "$WID" || fail "the server list did not close ($how)"
    sleep 0.3
}
for how in escape arrow elsewhere hover-escape; do
    open_and_close "$how"
    screenshot "$WID" "$SHOTS/after-$how.png"
done

finish_installation "$WID" "$SHOTS" || fail "the installation could not be driven"
wait_gone "$APP" 30 || fail "the run did not end after the information dialog"
status=0
wait "$APP" || status=$?
[[ "$status" -eq 0 ]] || fail "exit status $status"
grep -qx $'SQLServerName=SAISI\r' "$CONFIG" || fail "Config.ini: $(cat -A "$CONFIG")"
echo "Screenshots: $SHOTS"
echo "1 passed, 0 failed"
