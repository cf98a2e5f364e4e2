#!/usr/bin/env bash
# The suppressions built into the sanitized programs hide no leak of our
# own: started with no LSAN_OPTIONS, a program that loses its own allocation
# still fails with LeakSanitizer's report; without the leak it ends with 0.
set -uo pipefail
PROBE="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }

out="$(env -u LSAN_OPTIONS -u ASAN_OPTIONS "$PROBE" 2>&1)"
status=$?
[[ "$status" -eq 0 ]] || fail "without a leak: status $status: $out"

out="$(env -u LSAN_OPTIONS -u ASAN_OPTIONS "$PROBE" leak 2>&1)"
status=$?
[[ "$status" -ne 0 ]] || fail "the leak left status 0: $out"
grep -q 'ERROR: LeakSanitizer: detected memory leaks' <<<"$out" || fail "no report: $out"
grep -q 'Direct leak of 4321 byte(s) in 1 object(s)' <<<"$out" || fail "the leak is not reported: $out"
grep -q 'LeakOurOwn' <<<"$out" || fail "the report does not name the allocation: $out"
echo "1 passed, 0 failed"
