#!/usr/bin/env bash
# What a real session costs on a private X server at 60 fps: the watch
# edition's --watch battle for SECONDS (default 30), then its own frame
# statistics (LUMARCH_FRAME_STATS) from the log, its CPU time over the run as a
# share of one core (from 2 s after the start, when the first frame is long
# drawn), its resident memory at the end, and the X server's CPU share on a
# line of its own. The battles are the same in every run (LUMARCH_BATTLE_SEED,
# default 417), so that runs and builds compare.
#
# usage: bench/live_frames.sh [BUILD-DIR] [1080p|4k|two-1080p|two-4k] [SECONDS]
#   1080p      one 1920×1080 screen
#   4k         one 3840×2160 screen
#   two-1080p  two 1920×1080 screens, the "display" preference "all"
#   two-4k     two 3840×2160 screens, the same
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
shape="${2:-4k}"
seconds="${3:-30}"
case "$shape" in
  1080p) screens=(-screen 0 1920x1080x24) display=primary ;;
  4k) screens=(-screen 0 3840x2160x24) display=primary ;;
  two-1080p) screens=(-screen 0 1920x1080x24 -screen 1 1920x1080x24) display=all ;;
  two-4k) screens=(-screen 0 3840x2160x24 -screen 1 3840x2160x24) display=all ;;
  *) sed -n '2,14p' "$0" >&2; exit 2 ;;
esac
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

Xvfb -displayfd 3 -nolisten tcp "${screens[@]}" 3>"$work/display" 2>/dev/null &
server=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
echo "{\"fps\": 60, \"display\": \"$display\", \"intensity\": 1}" >"$work/settings.json"
LUMARCH_BATTLE_SEED="${LUMARCH_BATTLE_SEED:-417}" LUMARCH_FRAME_STATS=1 QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
  "$build/Lumarch-Watch" --watch --settings "$work/settings.json" >/dev/null 2>&1 &
program=$!

# User and system time of a process, in clock ticks.
ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
hz=$(getconf CLK_TCK)
sleep 2
program_before=$(ticks "$program") server_before=$(ticks "$server")
sleep "$seconds"
program_after=$(ticks "$program") server_after=$(ticks "$server")
rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$program/status")
kill -TERM "$program"
wait "$program" || true
grep -E "Started|Frame statistics" "$work/duskline.log" | sed 's/^INFO:duskline.app://'
awk -v p=$((program_after - program_before)) -v x=$((server_after - server_before)) -v hz="$hz" -v s="$seconds" \
    -v rss="$rss" 'BEGIN {
  printf "program: %.1f %% of one core over %d s, resident memory %.0f MiB\n", 100 * p / hz / s, s, rss / 1024
  printf "X server: %.1f %% of one core\n", 100 * x / hz / s }'
