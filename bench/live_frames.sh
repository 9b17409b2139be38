#!/usr/bin/env bash
# Frame statistics of a real session on a private X server at 60 fps: the watch
# edition's --watch battle for SECONDS (default 30), then its own frame
# statistics (LUMARCH_FRAME_STATS) from the log.
#
# usage: bench/live_frames.sh [BUILD-DIR] [4k|two-1080p] [SECONDS]
#   4k         one 3840×2160 screen
#   two-1080p  two 1920×1080 screens, the "display" preference "all"
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
shape="${2:-4k}"
seconds="${3:-30}"
case "$shape" in
  4k) screens=(-screen 0 3840x2160x24) display=primary ;;
  two-1080p) screens=(-screen 0 1920x1080x24 -screen 1 1920x1080x24) display=all ;;
  *) sed -n '2,8p' "$0" >&2; exit 2 ;;
esac
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

Xvfb -displayfd 3 -nolisten tcp "${screens[@]}" 3>"$work/display" 2>/dev/null &
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
echo "{\"fps\": 60, \"display\": \"$display\", \"intensity\": 1}" >"$work/settings.json"
LUMARCH_FRAME_STATS=1 QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent \
  "$build/Lumarch-Watch" --watch --settings "$work/settings.json" >/dev/null 2>&1 &
program=$!
sleep "$seconds"
kill -TERM "$program"
wait "$program" || true
grep -E "Started|Frame statistics" "$work/duskline.log" | sed 's/^INFO:duskline.app://'
