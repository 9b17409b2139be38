#!/usr/bin/env bash
# Two builds' live sessions side by side: bench/live_frames.sh for each in
# turn, ROUNDS times (default 5), so that the machine's wander falls on both
# alike; then each build's median paint, battle frame and CPU shares, and the
# second's program CPU share as a share of the first's.
#
# usage: bench/live_compare.sh BEFORE-BUILD AFTER-BUILD [1080p|4k|two-1080p|two-4k] [SECONDS] [ROUNDS]
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,7p' "$0" >&2; exit 2; }
here="$(cd "$(dirname "$0")" && pwd)"
before="$1" after="$2" shape="${3:-4k}" seconds="${4:-30}" rounds="${5:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
for round in $(seq "$rounds"); do
  for which in before after; do
    build="$before"
    [ "$which" = after ] && build="$after"
    "$here/live_frames.sh" "$build" "$shape" "$seconds" >"$work/run" 2>&1
    # paint median, battle frame median, program CPU share, X server's share
    awk '/Frame statistics/ { for (i = 1; i <= NF; ++i) {
                                if ($i == "paint" && $(i+1) == "median") paint = $(i+2)
                                if ($i == "frame" && $(i+1) == "median") frame = $(i+2) } }
         /^program:/ { cpu = $2 } /^X server:/ { x = $3 }
         END { print paint, frame, cpu, x }' "$work/run" >>"$work/$which"
    printf '%s round %d: %s\n' "$which" "$round" "$(tail -n1 "$work/$which" |
      awk '{ printf "paint %s ms, battle frame %s ms, program %s %%, X server %s %%", $1, $2, $3, $4 }')"
  done
done
median() { sort -g | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for which in before after; do
  for column in 1 2 3 4; do
    awk -v c="$column" '{ print $c }' "$work/$which" | median >"$work/$which.$column"
  done
  printf '%-6s median of %d: paint %s ms, battle frame %s ms, program %s %% of one core, X server %s %%\n' \
    "$which" "$rounds" "$(cat "$work/$which.1")" "$(cat "$work/$which.2")" "$(cat "$work/$which.3")" \
    "$(cat "$work/$which.4")"
done
awk -v b="$(cat "$work/before.3")" -v a="$(cat "$work/after.3")" \
  'BEGIN { printf "program CPU share, after / before: %.2f\n", a / b }'
