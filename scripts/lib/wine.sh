# The Windows leg's Wine: one prefix of its own under build-win/, and one
# wineserver kept alive for the whole run so that each program starts in tens
# of milliseconds rather than 0.7 s.
WINE_PREFIX_DIR="$ROOT/build-win/wineprefix"

start_wine() {
    export QUILL_WINEPREFIX="$WINE_PREFIX_DIR"
    export WINEPREFIX="$WINE_PREFIX_DIR" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
    # wine32 asks for a prefix of its own: a 64-bit-only one is never upgraded.
    if [[ ! -f "$WINEPREFIX/system.reg" || ! -d "$WINEPREFIX/drive_c/windows/syswow64" ]]; then
        rm -rf "$WINEPREFIX"
        mkdir -p "$WINEPREFIX"
        wineboot -i >/dev/null 2>&1
    fi
    # Debian's wineserver wrapper always adds -p0; the server itself keeps
    # running until it is told to stop.
    /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver64 -w >/dev/null 2>&1 || true
    /usr/lib/wine/wineserver64 -p >/dev/null 2>&1 </dev/null
    # The services the first program starts inherit its output: let that be
    # this one, whose output nobody waits on.
    wine wineboot >/dev/null 2>&1 </dev/null
}

stop_wine() {
    [[ -n "${QUILL_WINEPREFIX:-}" ]] || return 0
    WINEPREFIX="$QUILL_WINEPREFIX" /usr/lib/wine/wineserver64 -k >/dev/null 2>&1 || true
}
