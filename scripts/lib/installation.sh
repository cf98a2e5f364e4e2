# A workstation ready for a whole installation against the emulator, the
# emulator itself, and the driving of the installer window with real X
# events. Shared by the demo, the end-to-end tests and the benchmark.
# Its window functions need x11.sh.

# prepare_product_workstation WS WORKSTATION_TOOL SQLDMO_LIBRARY COMPUTER TCP_PORT UDP_PORT
# A fresh workstation: SQL Server's set-up key, the product in its default
# folder with a Config.ini but not yet registered, the computer name, a
# ConnectTo alias taking the computer name to the emulator's TCP port, and
# the management objects registered and browsing the emulator's SSRP port.
# The tool and the library are the build's or the installed package's.
prepare_product_workstation() {
    local ws="$1" computer="$4" tcp="$5" udp="$6"
    local tool=("$2" --workstation "$ws")
    rm -rf "$ws"
    "${tool[@]}" init >/dev/null
    place_product "$ws/drives/c"
    mkdir -p "$ws/drives/c/Windows/System32"
    "${tool[@]}" com register SQLDMO.Application '{10020100-E260-11CF-AE68-00AA004A34D5}' "$3" >/dev/null
    product_registry "$computer" "$tcp" "$udp" | "${tool[@]}" reg import -
}

# place_product DRIVE_C: under the folder that is C:, SQL Server's data
# folder, the product in its default folder with a Config.ini, and C:\Setup.
place_product() {
    local c="$1"
    mkdir -p "$c/Program Files/Microsoft SQL Server/MSSQL/Data" "$c/Sorvendale/Quillorant" "$c/Setup"
    printf 'MZ stand-in for the product\n' >"$c/Sorvendale/Quillorant/Quillorant.exe"
    printf '[Main]\r\nLanguage=FR\r\n' >"$c/Sorvendale/Quillorant/Config.ini"
}

# product_registry COMPUTER TCP_PORT UDP_PORT: as REGEDIT4 text, SQL Server's
# set-up key, the computer name, a ConnectTo alias taking it to the
# emulator's TCP port, and the management objects browsing its SSRP port.
product_registry() {
    sed -e "s/@COMPUTER@/$1/g" -e "s/@TCP@/$2/" -e "s/@UDP@/$3/" <<'REG'
REGEDIT4

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\MSSQLServer\Setup]
"SQLPath"="C:\\Program Files\\Microsoft SQL Server\\MSSQL"

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\ComputerName\ComputerName]
"ComputerName"="@COMPUTER@"

[HKEY_LOCAL_MACHINE\SOFTWARE\Microsoft\MSSQLServer\Client\ConnectTo]
"@COMPUTER@"="DBMSSOCN,127.0.0.1,@TCP@"

[HKEY_LOCAL_MACHINE\SOFTWARE\Quillorant\SQLDMO]
"BrowseTargets"="127.0.0.1:@UDP@"
"TimeoutMs"=dword:000003e8
REG
}

# prepare_install_workstation WS BUILD COMPUTER TCP_PORT UDP_PORT
# The product's workstation from the build, with the visual-style stand-in
# in C:\Windows\System32 and the installer itself copied to C:\Setup\, where
# the backup will lie beside it.
prepare_install_workstation() {
    local ws="$1" build="$2"
    prepare_product_workstation "$ws" "$build/bin/workstation" "$build/lib/sqldmo.dll" "$3" "$4" "$5"
    cp "$build/lib/uxtheme.dll" "$ws/drives/c/Windows/System32/uxtheme.dll"
    cp "$build/bin/quillorant-setup" "$ws/drives/c/Setup/quillorant-setup"
}

# start_emulator BIN_DIR WS TCP_PORT UDP_PORT LOG
# The emulator as this workstation's SQL Server, with the password of
# MSSQL_SA_PASSWORD; sets EMU_PID once it says "ready".
start_emulator() {
    local bin="$1" ws="$2" tcp="$3" udp="$4" log="$5" line=""
    coproc EMU { exec "$bin/mssql-emulator" --workstation "$ws" --listen "127.0.0.1:$tcp" \
        --browser "127.0.0.1:$udp" 2>>"$log"; }
    EMU_PID=$EMU_PID
    read -r -t 30 line <&"${EMU[0]}" || true
    if [[ "$line" != ready ]]; then
        echo "The emulator did not start:" >&2
        cat "$log" >&2
        return 1
    fi
}

stop_emulator() {
    if [[ -n "${EMU_PID:-}" ]]; then
        kill "$EMU_PID" 2>/dev/null || true
        wait "$EMU_PID" 2>/dev/null || true
        EMU_PID=""
    fi
}

# make_backup BIN_DIR WS SERVER WINDOWS_FILE [DATA_MB]
# The product's backup, made by the emulator itself: a database whose logical
# files are Quillorant (DATA_MB, default 1) and Quillorant_log (1 MiB),
# backed up, then dropped.
make_backup() {
    local bin="$1" ws="$2" server="$3" file="$4" size="${5:-1}" sql
    mkdir -p "$ws/drives/c/Source"
    for sql in \
        "CREATE DATABASE Source ON (NAME = Quillorant, FILENAME = 'C:\\Source\\Source.mdf', SIZE = ${size}MB) LOG ON (NAME = Quillorant_log, FILENAME = 'C:\\Source\\Source_log.ldf', SIZE = 1MB)" \
        "BACKUP DATABASE Source TO DISK = '$file'" \
        "DROP DATABASE Source"; do
        WORKSTATION_DIR="$ws" "$bin/run-statement" "$server" <<<"$sql" >/dev/null
    done
}

# Presses Enter on the dialog whose title matches until it is gone (a key
# that arrives before the dialog has the focus is lost).
answer_dialog() {
    local title="$1" id try
    id="$(wait_window "$title" 60)" || return 1
    for try in 1 2 3 4 5 6 7 8 9 10; do
        xdotool windowactivate --sync "$id" 2>/dev/null || true
        xdotool key --window "$id" Return 2>/dev/null || true
        sleep 0.3
        if ! xdotool search --onlyvisible --name "$title" >/dev/null 2>&1; then
            # A program that ends on the press leaves the key held on the
            # display, repeating into the next window.
            xdotool keyup Return 2>/dev/null || true
            return 0
        fi
    done
    return 1
}

# drive_installation WID SHOTS: on the installer window, as a user would:
# opens the server list with the mouse, chooses its first entry, and then
# finish_installation. Saves SHOTS/installer-filled.png and
# SHOTS/installer-information.png.
drive_installation() {
    local wid="$1" shots="$2" list
    xdotool windowactivate --sync "$wid" 2>/dev/null || true
    sleep 0.3
    list="$(open_server_list "$wid")" || { echo "the server list did not open" >&2; return 1; }
    # The first entry, a little below the popup's top edge.
    xdotool mousemove --window "$list" 20 8 click 1
    sleep 0.3
    finish_installation "$wid" "$shots"
}

# open_server_list WID: clicks the list's drop-down button, the 18 pixels of
# CBListe (200,60 225x21) that the server box leaves uncovered, and prints
# the id of the list's popup once it shows.
open_server_list() {
    click_at "$1" 416 70
    wait_popup "$1"
}

# finish_installation WID SHOTS [ANSWER]: types the password (read from
# MSSQL_SA_PASSWORD through standard input, never a command line), presses
# Enter, and answers the information dialog with ANSWER TITLE (default
# answer_dialog; the Windows program under Wine wants answer_wine_dialog).
finish_installation() {
    local wid="$1" shots="$2" answer="${3:-answer_dialog}" info
    # The password box (200,120 121x21).
    click_at "$wid" 260 130
    printf '%s' "$MSSQL_SA_PASSWORD" | xdotool type --delay 20 --file -
    sleep 0.3
    screenshot "$wid" "$shots/installer-filled.png"
    xdotool key Return
    info="$(wait_window "^Information$" 120)" || { echo "no information dialog" >&2; return 1; }
    sleep 0.5
    screenshot "$info" "$shots/installer-information.png"
    "$answer" "^Information$" || { echo "the information dialog could not be answered" >&2; return 1; }
}

# app_popups WID: the visible popups (override-redirect windows) of the
# window's process. xdotool's --pid also matches windows that carry no
# _NET_WM_PID, such as the root and a window manager's frames, so each is
# checked.
app_popups() {
    local pid id
    pid="$(xdotool getwindowpid "$1")" || return 0
    for id in $(xdotool search --onlyvisible --pid "$pid" --name '' 2>/dev/null); do
        [[ "$id" != "$1" ]] || continue
        [[ "$(xprop -id "$id" _NET_WM_PID 2>/dev/null)" == *" = $pid" ]] || continue
        xwininfo -id "$id" 2>/dev/null | grep -q 'Override Redirect State: yes' || continue
        echo "$id"
    done
}

# wait_popup WID: prints the id of the popup of a combo box opened on the
# window, once it shows.
wait_popup() {
    local i id
    for i in $(seq 1 50); do
        id="$(app_popups "$1" | head -n1)"
        if [[ -n "$id" ]]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# wait_popup_gone WID: true once the window's process shows no popup.
wait_popup_gone() {
    local i
    for i in $(seq 1 50); do
        [[ -z "$(app_popups "$1")" ]] && return 0
        sleep 0.1
    done
    return 1
}

# begin_installation_test LABEL: a private folder (TMP) and workstation path
# (WS) for one end-to-end test, removed with the emulator and the display at
# its end; fail MESSAGE then ends the test with the installer's output.
begin_installation_test() {
    INSTALLATION_TEST_LABEL="$1"
    TMP="$(mktemp -d)"
    WS="$TMP/workstation"
    trap 'stop_emulator; stop_xvfb; rm -rf "$TMP"' EXIT
}

fail() {
    echo "FAIL ($INSTALLATION_TEST_LABEL): $*" >&2
    [[ -n "${APP:-}" ]] && kill "$APP" 2>/dev/null
    echo "--- installer output" >&2
    cat "$TMP/installer.log" >&2 2>/dev/null || true
    exit 1
}
