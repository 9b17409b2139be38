#!/usr/bin/env bash
# A windowed session of a sanitized program on a private X server for SECONDS;
# fails on any AddressSanitizer, LeakSanitizer or UBSan report or a bad exit.
#   sanitized_session.sh PROGRAM SECONDS SUPPRESSIONS
set -euo pipefail
program=$1 seconds=$2 suppressions=$3
work=$(mktemp -d)
trap 'kill "$xvfb" 2>/dev/null || true; rm -rf "$work"' EXIT

exec {fd}<> <(:)
Xvfb -displayfd "$fd" -noreset -nolisten tcp -screen 0 1920x1080x24 &>/dev/null &
xvfb=$!
read -r -t 10 -u "$fd" number
export DISPLAY=":$number" HOME="$work" XDG_RUNTIME_DIR="$work" SDL_AUDIODRIVER=dummy
export DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent" LUMARCH_FRAME_STATS=1
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:exitcode=99"
export LSAN_OPTIONS="suppressions=$suppressions:print_suppressions=0"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

status=0
"$program" --windowed --smoke-seconds "$seconds" --settings "$work/settings.json" 2> "$work/stderr" || status=$?
if grep -E "ERROR: (AddressSanitizer|LeakSanitizer)|runtime error:" "$work/stderr"; then
  cat "$work/stderr" >&2
  exit 1
fi
grep "Frame statistics" "$work/duskline.log" || true
if [ "$status" -ne 0 ]; then
  echo "exit status $status" >&2
  cat "$work/stderr" >&2
  exit 1
fi
grep -q "Started manual session on 1 display(s)" "$work/duskline.log"
