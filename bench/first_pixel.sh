#!/usr/bin/env bash
# From start to the first battle pixel: the watch edition's --watch on a
# private X server with a black root window, timed by bench/first_pixel from
# the program's start to the first lit pixel on the screen, RUNS times
# (default 5) on the same server; prints each time and their median.
#
# usage: bench/first_pixel.sh [BUILD-DIR] [1080p|4k] [RUNS] [PROGRAM]
#   PROGRAM  another build's Lumarch-Watch to time with this build's tool
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
shape="${2:-4k}"
runs="${3:-5}"
program="${4:-$build/Lumarch-Watch}"
case "$shape" in
  1080p) screen=1920x1080x24 ;;
  4k) screen=3840x2160x24 ;;
  *) sed -n '2,9p' "$0" >&2; exit 2 ;;
esac
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

Xvfb -displayfd 3 -nolisten tcp -br -screen 0 "$screen" 3>"$work/display" 2>/dev/null &
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
export QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent
export LUMARCH_BATTLE_SEED="${LUMARCH_BATTLE_SEED:-417}"  # the same battle every run
times=()
for run in $(seq "$runs"); do
  rm -rf "$work/home" && mkdir -p "$work/home"
  echo '{"display": "primary"}' >"$work/home/settings.json"
  times+=("$(HOME="$work/home" "$build/bench/first_pixel" -- "$program" --watch --settings "$work/home/settings.json")")
  sleep 1  # the window gone, the screen black again
done
printf '%s\n' "${times[@]}" | sort -n | awk -v shape="$shape" '{ t[NR] = $1; all = all " " $1 }
  END { printf "first battle pixel at %s: median %.1f ms of%s\n", shape, t[int((NR + 1) / 2)], all }'
