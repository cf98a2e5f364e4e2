#!/usr/bin/env bash
# check_dll_exports.sh DLL...: each is a 32-bit PE DLL exporting COM's four
# entry points by their plain names (no stdcall "@n" decoration), as
# regsvr32 and CoCreateInstance look them up, and importing nothing of the
# compiler's runtimes, which a Windows machine does not have.
set -euo pipefail
status=0
for dll in "$@"; do
    kind="$(file -b "$dll")"
    if [[ "$kind" != "PE32 executable (DLL)"*"Intel 80386"* ]]; then
        echo "$dll: not a PE32 DLL: $kind" >&2
        status=1
    fi
    exports="$(i686-w64-mingw32-objdump -p "$dll" |
        sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' | awk 'NF >= 3 {print $3}')"
    for name in DllCanUnloadNow DllGetClassObject DllRegisterServer DllUnregisterServer; do
        if ! grep -qx "$name" <<<"$exports"; then
            echo "$dll: $name is not exported by its plain name; exports:" $exports >&2
            status=1
        fi
    done
    imports="$(i686-w64-mingw32-objdump -p "$dll" | awk '/DLL Name:/ {print $3}')"
    if grep -Eiq '^(libstdc\+\+|libgcc|libwinpthread)' <<<"$imports"; then
        echo "$dll: imports a compiler runtime:" $imports >&2
        status=1
    fi
    if grep -q '@' <<<"$exports"; then
        echo "$dll: decorated exports:" $exports >&2
        status=1
    fi
done
exit "$status"
