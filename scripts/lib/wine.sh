# The Windows leg's Wine: one prefix of its own under build-win/, and one
# wineserver kept alive for the whole run so that each program starts in tens
# of milliseconds rather than 0.7 s. The end-to-end runs make prefixes of
# their own with the same functions (wine-installation.sh).
WINE_PREFIX_DIR="${ROOT:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}/build-win/wineprefix"

# make_wine_prefix DIR [--fresh]: exports WINEPREFIX=DIR, a prefix able to
# run 32-bit programs (wine32 asks for a prefix of its own: a 64-bit-only one
# is never upgraded), made anew with --fresh or when it cannot, with Wine's
# own fonts, so that "MS Sans Serif" is the raster font the window asks for,
# as on Windows, and not whatever fontconfig offers in its place.
make_wine_prefix() {
    export WINEPREFIX="$1" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    if [[ "${2:-}" == --fresh || ! -f "$WINEPREFIX/system.reg" ||
        ! -d "$WINEPREFIX/drive_c/windows/syswow64" ]]; then
        rm -rf "$WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        wineboot -i >/dev/null 2>&1 </dev/null
    fi
    [[ -d "$WINEPREFIX/drive_c/windows/syswow64" ]] || {
        echo "wineboot made no 32-bit prefix in $WINEPREFIX (is wine32:i386 installed?)" >&2
        return 1
    }
    cp -n /usr/share/wine/fonts/*.ttf /usr/share/wine/fonts/*.fon "$WINEPREFIX/drive_c/windows/Fonts/"
}

# keep_wineserver: one wineserver for WINEPREFIX until `wineserver64 -k`.
# Debian's wineserver wrapper always adds -p0, so the server itself is
# started, once the one the prefix's creation left has ended. The display
# must be set before: the desktop process that the first program starts
# stays on the display it was given.
keep_wineserver() {
    /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver64 -w >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver64 -p >/dev/null 2>&1 </dev/null
    # The services the first program starts inherit its output: let that be
    # this one, whose output nobody waits on.
    wine wineboot >/dev/null 2>&1 </dev/null
}

start_wine() {
    export QUILL_WINEPREFIX="$WINE_PREFIX_DIR"
    make_wine_prefix "$WINE_PREFIX_DIR"
    start_wine_display
    keep_wineserver
}

stop_wine() {
    [[ -n "${QUILL_WINEPREFIX:-}" ]] || return 0
    WINEPREFIX="$QUILL_WINEPREFIX" /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true
    stop_wine_display
}

# Wine's desktop process binds the X display it starts on, and every later
# program's windows go through it: the prefix gets an Xvfb of its own before
# its first program, its display number kept beside the prefix for
# scripts/lib/wine-exec.
start_wine_display() {
    local number="$WINEPREFIX.display"
    stop_wine_display
    rm -f "$number"
    setsid Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset \
        3>"$number" >/dev/null 2>&1 </dev/null &
    echo $! >"$WINEPREFIX.xvfb-pid"
    local i
    for i in $(seq 1 100); do
        [[ -s "$number" ]] && break
        sleep 0.1
    done
    [[ -s "$number" ]] || {
        echo "Xvfb did not start for the Wine prefix" >&2
        return 1
    }
    export DISPLAY=":$(tr -d '\n' <"$number")"
}

stop_wine_display() {
    local pidfile="${QUILL_WINEPREFIX:-$WINEPREFIX}.xvfb-pid"
    if [[ -s "$pidfile" ]]; then
        kill "$(cat "$pidfile")" 2>/dev/null || true
        rm -f "$pidfile"
    fi
}
