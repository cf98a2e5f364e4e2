#!/usr/bin/env bash
# The native installer under Wine, in a Windows workstation made for this run
# (a prefix of its own), against the Linux emulator sharing its C: drive,
# driven with real X events on a private display without a window manager.
# windows_install_test.sh WIN_BUILD ARTIFACTS MODE; QUILL_LINUX_BIN_DIR
# names the Linux build's programs (the emulator). Modes:
#   success     the management objects registered with regsvr32; the server
#               chosen in the list with the mouse, the password typed, Enter,
#               the information dialog answered: Config.ini holds the server
#               and the scrambled password, both files are restored in SQL
#               Server's data folder, status 0.
#   media       the same, with the management objects registered by their
#               setup (setup-sqldmo.exe /S), as the media's user does.
#   discovery   sqldmo.dll not registered: the discovery warning, and once it
#               is answered the process ends with status 0 and no window.
#   annuler     Escape and Enter with an empty server box leave the window
#               open; Annuler ends the run with status 0 and the product's
#               folder as it was.
set -euo pipefail
WIN_BUILD="$(cd "$1" && pwd)"
ARTIFACTS="$2"
MODE="$3"
LINUX_BIN="${QUILL_LINUX_BIN_DIR:?set QUILL_LINUX_BIN_DIR to the bin folder of the Linux build}"
lib="$(dirname "$0")/../../scripts/lib"
source "$lib/x11.sh"
source "$lib/net.sh"
source "$lib/installation.sh"
source "$lib/wine-installation.sh"

begin_installation_test "windows-$MODE"
trap 'stop_emulator; stop_wine_workstation; stop_xvfb; rm -rf "$TMP"' EXIT
# A failure also tells what was on the screen and how the program ended.
fail_installation() {
    local id status
    if [[ -n "${DISPLAY:-}" ]]; then
        for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
            echo "window on the screen: '$(xdotool getwindowname "$id" 2>/dev/null)'" >&2
        done
        [[ -n "${SHOTS:-}" ]] && import -silent -window root "$SHOTS/screen-at-failure.png" 2>/dev/null || true
    fi
    if [[ -n "${APP:-}" ]] && ! kill -0 "$APP" 2>/dev/null; then
        status=0
        wait "$APP" || status=$?
        echo "the installer had ended with status $status" >&2
        APP=""
    fi
    fail "$@"
}

windows_media "$WIN_BUILD" "$TMP/media" || fail "no setup media"
[[ -x "$LINUX_BIN/mssql-emulator" ]] || fail "no mssql-emulator in $LINUX_BIN"

COMPUTER=POSTE-WINE
TCP="$(free_loopback_port tcp)"
UDP="$(free_loopback_port udp)"
start_xvfb --no-wm
start_wine_workstation "$TMP/prefix" || fail "no Wine prefix"
prepare_windows_workstation "$TMP/media" "$COMPUTER" "$TCP" "$UDP"
use_windows_odbc_drivers "$TMP/odbc" || fail "no ODBC driver"
C="$WINEPREFIX/drive_c"
DATA="$C/Program Files/Microsoft SQL Server/MSSQL/Data"
CONFIG="$C/Sorvendale/Quillorant/Config.ini"
# Its scrambled form, as Config.ini must hold it, is 6DEF388B64F92F4ACE1A33FF.
export MSSQL_SA_PASSWORD='Quill-Demo-7'
SHOTS="$ARTIFACTS/e2e-windows-$MODE"
rm -rf "$SHOTS"
mkdir -p "$SHOTS"

case "$MODE" in
success | media)
    if [[ "$MODE" == media ]]; then
        build_sqldmo_setup "$TMP/media/sqldmo.dll" "$C/Setup/setup-sqldmo.exe" 1.0.0 || fail "makensis failed"
        wine 'C:\Setup\setup-sqldmo.exe' /S >>"$TMP/installer.log" 2>&1 </dev/null ||
            fail "the SQLDMO setup failed"
        [[ -n "$(wine_reg_query 'HKCR\SQLDMO.Application\CLSID')" ]] || fail "the SQLDMO setup registered nothing"
    else
        register_sqldmo || fail "sqldmo.dll could not be registered"
    fi
    start_windows_emulator "$LINUX_BIN" "$TMP/server" "$COMPUTER" "$TCP" "$UDP" "$TMP/emulator.log" ||
        fail "the emulator did not start"
    make_backup "$LINUX_BIN" "$TMP/server" "127.0.0.1,$TCP" 'C:\Setup\Quillorant.Bak' ||
        fail "the emulator made no backup"
    [[ -s "$C/Setup/Quillorant.Bak" ]] || fail "the backup is not beside the installer"
    ;;
annuler)
    register_sqldmo || fail "sqldmo.dll could not be registered"
    # The product registered where it lies, so that the start-up only reads.
    wine_reg_import <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\Quillorant.exe]
@="C:\\Sorvendale\\Quillorant\\Quillorant.exe"
"Path"="C:\\Sorvendale\\Quillorant\\"
REG
    printf '[Main]\r\nSQLServerName=ANCIEN\r\n' >"$C/Sorvendale/Quillorant/Config.ini"
    ;;
discovery) ;;
*) fail "unknown mode" ;;
esac
# What the program may write on its own drive: the product, SQL Server's
# folders, the engine's configuration under ProgramData.
snapshot() { (cd "$C" && find Sorvendale "Program Files/Microsoft SQL Server" ProgramData -printf '%p %s %T@\n' | sort &&
    find Sorvendale ProgramData -type f -exec sha1sum {} + | sort); }
before="$(snapshot)"

start_windows_installer "$TMP/installer.log"

case "$MODE" in
success | media)
    WID="$(wait_window "^Installation de la base de données Quillorant SQL$" 60)" ||
        fail_installation "the window did not appear"
    sleep 0.5
    screenshot "$WID" "$SHOTS/installer-window.png"
    drive_windows_installation "$WID" "$SHOTS" || fail_installation "the installation could not be driven"
    wait_gone "$APP" 60 || fail_installation "the run did not end after the information dialog"
    status=0
    wait "$APP" || status=$?
    [[ "$status" -eq 0 ]] || fail_installation "exit status $status"
    grep -qx "SQLServerName=$COMPUTER"$'\r' "$CONFIG" || fail_installation "Config.ini: $(cat -A "$CONFIG")"
    grep -qx $'SAPWD=6DEF388B64F92F4ACE1A33FF\r' "$CONFIG" || fail_installation "Config.ini: $(cat -A "$CONFIG")"
    ! grep -q "$MSSQL_SA_PASSWORD" "$CONFIG" || fail_installation "the password is in clear in Config.ini"
    # Nor anywhere else the program writes: its files, the registry, its output.
    clear="$(grep -rlF --exclude-dir=windows -e "$MSSQL_SA_PASSWORD" "$C" "$WINEPREFIX"/*.reg "$TMP/installer.log" || true)"
    [[ -z "$clear" ]] || fail_installation "the password is in clear in: $clear"
    [[ -s "$DATA/Quillorant.mdf" && -s "$DATA/Quillorant_log.ldf" ]] || fail_installation "the files were not restored"
    # The engine's alias, for the product to find the database.
    engine="$(tr -d '\r' <"$C/ProgramData/Quillorant/Database Engine/engine.ini" 2>&1)" || true
    grep -qx '\[Aliases\\Quillorant_SQL\]' <<<"$engine" && grep -qx 'DRIVER=MSSQL' <<<"$engine" ||
        fail_installation "the engine has no alias Quillorant_SQL: $engine"
    # The product is registered where the start-up found it.
    [[ "$(wine_reg_query 'HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\Quillorant.exe' Path)" == 'C:\Sorvendale\Quillorant\' ]] ||
        fail_installation "the product was not registered under App Paths"
    ;;
discovery)
    BOX="$(wait_window "^Avertissement$" 60)" || fail_installation "no discovery warning"
    sleep 0.5
    screenshot "$BOX" "$SHOTS/installer-warning.png"
    xdotool search --onlyvisible --name "Installation de la base" >/dev/null 2>&1 &&
        fail_installation "the main window showed before the warning was answered"
    answer_wine_dialog "^Avertissement$" || fail_installation "the warning could not be answered"
    wait_gone "$APP" 60 || fail_installation "the process did not end after the warning"
    status=0
    wait "$APP" || status=$?
    [[ "$status" -eq 0 ]] || fail_installation "exit status $status"
    [[ ! -e "$DATA/Quillorant.mdf" ]] || fail_installation "a data file appeared"
    ;;
annuler)
    WID="$(wait_window "^Installation de la base de données Quillorant SQL$" 60)" ||
        fail_installation "the window did not appear"
    sleep 0.5
    screenshot "$WID" "$SHOTS/installer-window.png"
    focus_window "$WID"
    xdotool key Escape
    sleep 0.5
    kill -0 "$APP" 2>/dev/null || fail_installation "Escape closed the window"
    xdotool key Return
    sleep 0.5
    kill -0 "$APP" 2>/dev/null || fail_installation "Enter with an empty server box ended the run"
    # Annuler (368,176 75x25).
    click_at "$WID" 405 188
    wait_gone "$APP" 60 || fail_installation "Annuler did not end the run"
    status=0
    wait "$APP" || status=$?
    [[ "$status" -eq 0 ]] || fail_installation "exit status $status"
    [[ "$(snapshot)" == "$before" ]] || fail_installation "the product's folder or SQL Server's changed"
    ;;
esac
echo "Screenshots: $SHOTS"
echo "1 passed, 0 failed"
