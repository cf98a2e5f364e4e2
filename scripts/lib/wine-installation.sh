# A Windows workstation inside a Wine prefix, for one run of the native
# installer against the Linux emulator: the prefix and its one wineserver,
# the registry as the 32-bit program sees it, the setup media in C:\Setup,
# the ODBC driver names mapped to the host's 32-bit FreeTDS, and the emulator
# sharing the prefix's C: drive. Needs net.sh and installation.sh (the
# emulator, the backup, the window driving); its window functions x11.sh.

source "$(dirname "${BASH_SOURCE[0]}")/wine.sh"

# The 32-bit FreeTDS driver (Debian tdsodbc:i386), reached through Wine's
# odbc32 and the host's unixODBC.
WINE_FREETDS_DRIVER="${WINE_FREETDS_DRIVER:-/usr/lib/i386-linux-gnu/odbc/libtdsodbc.so}"
SQLDMO_CLSID='{10020100-E260-11CF-AE68-00AA004A34D5}'

# start_wine_workstation PREFIX: a fresh prefix with one wineserver kept
# alive until stop_wine_workstation (wine.sh). Exports WINEPREFIX. The
# caller's display comes first.
start_wine_workstation() {
    make_wine_prefix "$1" --fresh
    keep_wineserver
}

stop_wine_workstation() {
    [[ -n "${WINEPREFIX:-}" && -d "$WINEPREFIX" ]] || return 0
    /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver64 -w >/dev/null 2>&1 || true
}

# wine_reg_import: REGEDIT4 text on standard input (Windows-1252, as regedit
# reads it) into the registry, through the 32-bit regedit, so SOFTWARE keys
# land in the view the 32-bit program reads.
wine_reg_import() {
    local file
    file="$(mktemp --suffix=.reg -p "$WINEPREFIX/drive_c")"
    sed 's/\r*$/\r/' >"$file"
    wine regedit /S "C:\\$(basename "$file")" >/dev/null 2>&1 </dev/null
    rm -f "$file"
}

# wine_reg_query KEY [VALUE]: a value's data (the key's default value
# without VALUE) as the 32-bit view shows it, or nothing when it is absent.
wine_reg_query() {
    local key="$1" value="${2:-}" which=(/ve) label='(Default)'
    [[ -z "$value" ]] || which=(/v "$value") label="$value"
    wine reg query "$key" "${which[@]}" 2>/dev/null </dev/null | tr -d '\r' |
        awk -v name="$label" 'index($0, "    " name "    ") == 1 { sub(/^    [^ ].*    REG_[A-Z_]+    /, ""); print }'
}

# windows_media BUILD DIR: the setup media of a Windows build folder in DIR:
# quillorant-setup.exe (bin/) and sqldmo.dll (lib/, where the build puts
# modules).
windows_media() {
    local build="$1" dir="$2" f d found
    mkdir -p "$dir"
    for f in quillorant-setup.exe sqldmo.dll; do
        found=""
        for d in bin lib; do
            [[ -f "$build/$d/$f" ]] && found="$build/$d/$f" && break
        done
        [[ -n "$found" ]] || {
            echo "the Windows build in $build made no $f" >&2
            return 1
        }
        cp "$found" "$dir/$f"
    done
}

# build_sqldmo_setup SQLDMO_DLL OUTFILE VERSION: the management objects'
# setup (packaging/windows/setup-sqldmo.nsi, NSIS's 32-bit stub) around that
# library.
build_sqldmo_setup() {
    local nsi log
    nsi="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/packaging/windows/setup-sqldmo.nsi"
    log="$(mktemp)"
    if ! makensis -V2 -INPUTCHARSET UTF8 -DSQLDMO_DLL="$1" -DOUTFILE="$2" -DVERSION="$3" "$nsi" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        return 1
    fi
    rm -f "$log"
}

# prepare_windows_workstation MEDIA COMPUTER TCP_PORT UDP_PORT
# In the started prefix: SQL Server's set-up key, the product in its default
# folder with a Config.ini but not yet registered, the computer name, a
# ConnectTo alias taking it to the emulator's TCP port, the management
# objects' configuration browsing the emulator's SSRP port alone (never a
# broadcast), and the setup
# media (quillorant-setup.exe and sqldmo.dll of the folder MEDIA) in
# C:\Setup. The management objects are not registered (register_sqldmo).
prepare_windows_workstation() {
    local media="$1" computer="$2" tcp="$3" udp="$4" c="$WINEPREFIX/drive_c"
    place_product "$c"
    cp "$media/quillorant-setup.exe" "$media/sqldmo.dll" "$c/Setup/"
    # GetComputerNameA reads ActiveComputerName, which wineboot sets from the
    # host's name whenever a wineserver starts; this prefix keeps its one
    # server for the run. ComputerName is where a renamed Windows keeps it.
    {
        product_registry "$computer" "$tcp" "$udp"
        sed -e "s/@COMPUTER@/$computer/g" <<'REG'

[HKEY_LOCAL_MACHINE\SYSTEM\CurrentControlSet\Control\ComputerName\ActiveComputerName]
"ComputerName"="@COMPUTER@"

[HKEY_LOCAL_MACHINE\SOFTWARE\Quillorant\SQLDMO]
"Broadcast"=dword:00000000
REG
    } | wine_reg_import
}

# register_sqldmo: the management objects of C:\Setup registered as their
# setup does, through regsvr32 (32-bit).
register_sqldmo() {
    wine regsvr32 /s 'C:\Setup\sqldmo.dll' >/dev/null 2>&1 </dev/null || {
        echo "regsvr32 could not register C:\\Setup\\sqldmo.dll" >&2
        return 1
    }
}

# use_windows_odbc_drivers DIR: an odbcinst.ini of its own in DIR, mapping
# "SQL Server", the driver every Windows has, to the 32-bit FreeTDS library; start_windows_installer names it in ODBCSYSINI
# (which passes through Wine to the host's unixODBC). /etc is left alone,
# and the Linux programs of the run keep the host's 64-bit driver.
use_windows_odbc_drivers() {
    local dir="$1"
    [[ -f "$WINE_FREETDS_DRIVER" ]] || {
        echo "no 32-bit FreeTDS driver at $WINE_FREETDS_DRIVER (Debian tdsodbc:i386)" >&2
        return 1
    }
    mkdir -p "$dir"
    printf '[SQL Server]\nDescription=FreeTDS (i386) under Windows'"'"' own driver name\nDriver=%s\n' \
        "$WINE_FREETDS_DRIVER" >"$dir/odbcinst.ini"
    : >"$dir/odbc.ini"
    WINE_ODBCSYSINI="$dir"
}

# start_windows_emulator BIN_DIR WS COMPUTER TCP_PORT UDP_PORT LOG
# The Linux emulator as the prefix's SQL Server: its own workstation WS,
# whose C: drive is the prefix's drive_c, so that the backup beside the
# installer and the restored files are the same files for both; it answers
# SSRP under the prefix's computer name. Sets EMU_PID (stop_emulator).
start_windows_emulator() {
    local bin="$1" ws="$2" computer="$3"
    rm -rf "$ws"
    "$bin/workstation" --workstation "$ws" init >/dev/null
    rm -rf "$ws/drives/c"
    ln -s "$WINEPREFIX/drive_c" "$ws/drives/c"
    printf 'REGEDIT4\r\n\r\n[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName]\r\n"ComputerName"="%s"\r\n' \
        "$computer" | "$bin/workstation" --workstation "$ws" reg import - >/dev/null
    start_emulator "$bin" "$ws" "$4" "$5" "$6"
}

# start_windows_installer LOG: quillorant-setup.exe from C:\Setup, as a user
# double-clicking it would; sets APP to the process (the Wine loader execs
# into the program, so its status is the program's).
start_windows_installer() {
    (cd "$WINEPREFIX/drive_c/Setup" && ODBCSYSINI="${WINE_ODBCSYSINI:?use_windows_odbc_drivers first}" \
        exec wine 'C:\Setup\quillorant-setup.exe') >"$1" 2>&1 </dev/null &
    APP=$!
}

# focus_window WID: the keyboard focus on a Wine window, which has no window
# manager to activate it; keys typed at once are sometimes lost.
focus_window() {
    xdotool windowfocus --sync "$1" 2>/dev/null || true
    sleep 0.2
}

# answer_wine_dialog TITLE: presses Enter on the visible dialog whose title
# matches until it is gone.
answer_wine_dialog() {
    local title="$1" id _
    id="$(wait_window "$title" 60)" || return 1
    for _ in 1 2 3 4 5 6 7 8 9 10; do
        focus_window "$id"
        xdotool key --clearmodifiers Return 2>/dev/null || true
        sleep 0.3
        xdotool search --onlyvisible --name "$title" >/dev/null 2>&1 || return 0
    done
    return 1
}

# drive_windows_installation WID SHOTS: on the installer window, as a user
# would: the first server of the list chosen with the mouse, the password
# (read from MSSQL_SA_PASSWORD through standard input, never a command line)
# typed, Enter, and the information dialog answered. Saves
# installer-list.png, installer-filled.png and installer-information.png.
drive_windows_installation() {
    local wid="$1" shots="$2" list
    focus_window "$wid"
    list="$(open_server_list "$wid")" || { echo "the server list did not open" >&2; return 1; }
    screenshot "$list" "$shots/installer-list.png"
    # The first entry, a little below the popup's top edge.
    xdotool mousemove --window "$list" 20 8 click 1
    sleep 0.3
    wait_popup_gone "$wid" || { echo "the server list did not close" >&2; return 1; }
    # Without a window manager the keys go where the X focus is: the window.
    focus_window "$wid"
    finish_installation "$wid" "$shots" answer_wine_dialog
}
