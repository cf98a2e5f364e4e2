#!/usr/bin/env bash
# The Windows program as built: a 32-bit GUI executable that imports only
# Windows' own DLLs (the C++ runtime linked in) and carries its manifest as
# RT_MANIFEST 1 in US English (1033).
set -euo pipefail
exe="$1"
objdump=i686-w64-mingw32-objdump
windres=i686-w64-mingw32-windres
fail() { echo "FAIL: $*" >&2; exit 1; }

headers="$($objdump -p "$exe")"
grep -q "file format pei-i386" <<<"$headers" || fail "not a PE32 i386 file"
grep -qE "^Subsystem[[:space:]]+00000002" <<<"$headers" || fail "not a GUI subsystem program"

windows_dlls='^(kernel32|user32|gdi32|comctl32|ole32|oleaut32|advapi32|msvcrt|odbc32|ws2_32|shell32|shlwapi|uxtheme|version|rpcrt4|bcrypt|crypt32|secur32)\.dll$'
imports="$(sed -n 's/^[[:space:]]*DLL Name: //p' <<<"$headers" | tr 'A-Z' 'a-z')"
[[ -n "$imports" ]] || fail "no imports found"
while read -r dll; do
    [[ "$dll" =~ $windows_dlls ]] || fail "imports $dll, which is not a Windows DLL"
done <<<"$imports"

resources="$($windres -i "$exe" -O rc)"
grep -A3 "Type: 24" <<<"$resources" | grep -q "Name: 1\." || fail "no RT_MANIFEST 1"
awk '/Type: 24/{m=1} m && /^LANGUAGE/{print; exit}' <<<"$resources" | grep -q "LANGUAGE 9, 1" \
    || fail "the manifest is not in language 1033"
grep -q "Microsoft.Windows.Common-Controls" <<<"$resources" || fail "the manifest lacks common controls 6"
echo "ok: $(tr '\n' ' ' <<<"$imports")"
