#!/usr/bin/env bash
# The management objects' setup (packaging/windows/setup-sqldmo.nsi, built
# here with makensis around the build's sqldmo.dll), run silently (/S) under
# Wine in a fresh prefix, with its uninstaller:
#   fresh     nothing registered: the setup registers its sqldmo.dll as
#             SQLDMO.Application; the uninstaller unregisters it and removes
#             its folder and keys.
#   existing  SQLDMO.Application already registered elsewhere: the setup
#             leaves that registration and installs no library; its
#             uninstaller leaves the registration too.
#   replaced  registered by the setup, then registered elsewhere by someone
#             else: the uninstaller leaves that later registration.
# windows_setup_test.sh WIN_BUILD ARTIFACTS
set -euo pipefail
WIN_BUILD="$(cd "$1" && pwd)"
ARTIFACTS="$2"
here="$(cd "$(dirname "$0")" && pwd)"
lib="$here/../../scripts/lib"
source "$lib/x11.sh"
source "$lib/installation.sh"
source "$lib/wine-installation.sh"

begin_installation_test windows-setup
trap 'stop_wine_workstation; stop_xvfb; rm -rf "$TMP"' EXIT
[[ -f "$WIN_BUILD/lib/sqldmo.dll" ]] || fail "no sqldmo.dll in $WIN_BUILD/lib"
command -v makensis >/dev/null || fail "no makensis (Debian nsis)"

SETUP="$TMP/setup-sqldmo.exe"
build_sqldmo_setup "$WIN_BUILD/lib/sqldmo.dll" "$SETUP" 1.0.0 || fail "makensis failed"

start_xvfb --no-wm
start_wine_workstation "$TMP/prefix" || fail "no Wine prefix"
C="$WINEPREFIX/drive_c"
cp "$SETUP" "$C/setup-sqldmo.exe"
DIR_WIN='C:\Program Files (x86)\Sorvendale\SQLDMO'
DIR="$C/Program Files (x86)/Sorvendale/SQLDMO"
CLSID_KEY="HKCR\\CLSID\\$SQLDMO_CLSID\\InprocServer32"
OTHER='c:\autre\sqldmo.dll'
mkdir -p "$ARTIFACTS"

progid() { wine_reg_query 'HKCR\SQLDMO.Application\CLSID'; }
# Windows paths, compared as Windows compares them.
server() { wine_reg_query "$CLSID_KEY" | tr '[:upper:]' '[:lower:]'; }
state() { wine_reg_query 'HKLM\Software\Sorvendale\SQLDMO Setup' Registered; }

install() {
    local status=0
    wine 'C:\setup-sqldmo.exe' /S >>"$TMP/installer.log" 2>&1 </dev/null || status=$?
    [[ "$status" -eq 0 ]] || fail "$1: the setup ended with status $status"
    [[ -f "$DIR/uninstall.exe" ]] || fail "$1: no uninstaller in $DIR_WIN"
    [[ -n "$(wine_reg_query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillorant SQLDMO' UninstallString)" ]] ||
        fail "$1: no entry in the installed programs"
}

# The uninstaller copies itself away and returns at once: it is done when the
# Sorvendale folder, the last thing it removes, is gone.
uninstall() {
    wine "$DIR_WIN\\uninstall.exe" /S >>"$TMP/installer.log" 2>&1 </dev/null || fail "$1: the uninstaller failed"
    local _
    for _ in $(seq 1 600); do
        [[ -e "$C/Program Files (x86)/Sorvendale" ]] || break
        sleep 0.1
    done
    [[ ! -e "$DIR" ]] || fail "$1: the uninstaller left $(ls -A "$DIR")"
    [[ ! -e "$C/Program Files (x86)/Sorvendale" ]] || fail "$1: the uninstaller left the Sorvendale folder"
    [[ -z "$(state)" ]] || fail "$1: the uninstaller left its state"
    [[ -z "$(wine_reg_query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillorant SQLDMO' UninstallString)" ]] ||
        fail "$1: the uninstaller left its entry in the installed programs"
}

register_elsewhere() {
    wine_reg_import <<REG
REGEDIT4

[HKEY_CLASSES_ROOT\\SQLDMO.Application\\CLSID]
@="$SQLDMO_CLSID"

[HKEY_CLASSES_ROOT\\CLSID\\$SQLDMO_CLSID\\InprocServer32]
@="C:\\\\Autre\\\\sqldmo.dll"
REG
    [[ "$(server)" == "$OTHER" ]] || fail "the other registration could not be made: $(server)"
}

# fresh
[[ -z "$(progid)" ]] || fail "fresh: SQLDMO.Application is registered in a fresh prefix"
install fresh
[[ -f "$DIR/sqldmo.dll" ]] || fail "fresh: sqldmo.dll was not installed"
[[ "$(progid)" == "$SQLDMO_CLSID" ]] || fail "fresh: SQLDMO.Application is not registered: '$(progid)'"
[[ "$(server)" == "${DIR_WIN,,}\\sqldmo.dll" ]] || fail "fresh: the class is served by '$(server)'"
[[ "$(state)" == 0x1 ]] || fail "fresh: the setup did not record its registration: '$(state)'"
uninstall fresh
[[ -z "$(progid)" && -z "$(server)" ]] || fail "fresh: the uninstaller left the registration: '$(progid)' '$(server)'"

# existing
register_elsewhere
install existing
[[ ! -e "$DIR/sqldmo.dll" ]] || fail "existing: a second sqldmo.dll was installed"
[[ "$(progid)" == "$SQLDMO_CLSID" && "$(server)" == "$OTHER" ]] ||
    fail "existing: the registration changed: '$(progid)' '$(server)'"
[[ "$(state)" == 0x0 ]] || fail "existing: the setup recorded a registration: '$(state)'"
uninstall existing
[[ "$(progid)" == "$SQLDMO_CLSID" && "$(server)" == "$OTHER" ]] ||
    fail "existing: the uninstaller changed the registration: '$(progid)' '$(server)'"

# replaced
wine reg delete 'HKCR\SQLDMO.Application' /f >/dev/null 2>&1 </dev/null
wine reg delete "HKCR\\CLSID\\$SQLDMO_CLSID" /f >/dev/null 2>&1 </dev/null
[[ -z "$(progid)" && -z "$(server)" ]] || fail "replaced: the registration could not be removed"
install replaced
[[ "$(server)" == "${DIR_WIN,,}\\sqldmo.dll" ]] || fail "replaced: the class is served by '$(server)'"
register_elsewhere
uninstall replaced
[[ "$(progid)" == "$SQLDMO_CLSID" && "$(server)" == "$OTHER" ]] ||
    fail "replaced: the uninstaller removed a registration it had not made: '$(progid)' '$(server)'"
echo "3 passed, 0 failed"
