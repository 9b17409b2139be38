#!/usr/bin/env bash
# What Lumarch costs while it waits in the background: the watch edition
# started with --resident on a private X server, with the GNOME idle services
# faked on a private session bus (so the idle probe runs every 2 s as on a real
# desktop), measured over SECONDS (default 60): CPU time as a share of one
# core, the program's own and its children's.
#
# usage: bench/resident_cost.sh [BUILD-DIR] [SECONDS]
set -euo pipefail
build="$(cd "${1:-build}" && pwd)"
seconds="${2:-60}"
work="$(mktemp -d)"
trap 'kill $(jobs -p) 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT

Xvfb -displayfd 3 -nolisten tcp -screen 0 1280x800x24 3>"$work/display" 2>/dev/null &
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 "$work/display")"
dbus-daemon --session --nofork --print-address=1 >"$work/bus" &
for _ in $(seq 50); do [ -s "$work/bus" ] && break; sleep 0.1; done
export DBUS_SESSION_BUS_ADDRESS="$(head -n1 "$work/bus")"
"$build/tests/fake_gnome_session" --idle-ms 1000 &
sleep 1

echo '{"idle_enabled": true, "idle_seconds": 7200}' >"$work/settings.json"
QT_QPA_PLATFORM=xcb SDL_AUDIODRIVER=dummy "$build/Lumarch-Watch" --resident --settings "$work/settings.json" &
program=$!
sleep 5  # start-up is not what is measured

# User and system time in clock ticks: the program's own, and its reaped children's.
own() { awk '{ print $14 + $15 }' "/proc/$program/stat"; }
children() { awk '{ print $16 + $17 }' "/proc/$program/stat"; }
hz=$(getconf CLK_TCK)
own_before=$(own) children_before=$(children)
sleep "$seconds"
own_after=$(own) children_after=$(children)
awk -v o=$((own_after - own_before)) -v c=$((children_after - children_before)) -v hz="$hz" -v s="$seconds" 'BEGIN {
  printf "resident cost over %d s: %.2f %% of one core (the program %.2f %%, its children %.2f %%)\n",
         s, 100 * (o + c) / hz / s, 100 * o / hz / s, 100 * c / hz / s }'
