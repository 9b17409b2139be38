#!/usr/bin/env bash
# Instructions per frame of the pinned reference renderer and of today's (one
# thread), counted by callgrind, which does not drift with the machine's load:
#
#   bench/instructions.sh [BUILD] SCENE WIDTH HEIGHT [ASPECT [four]]
#
# Prints both counts and today's as a share of the reference's. Today's
# renderer shades eight pixels at a time where the processor can; "four" counts
# it shading four at a time, as on a processor without AVX2.
set -euo pipefail
build=${1:-build}
scene=${2:?scene}
width=${3:?width}
height=${4:?height}
aspect=${5:-1.7777777777777777}
lanes=${6:-}
case "$lanes" in
  "") current=current_one_core ;;
  four) current=current_one_core_four_lanes ;;
  *) echo "the sixth argument may only be \"four\"" >&2; exit 2 ;;
esac
frames=2
tool="$build/bench/scene_cost"
[ -x "$tool" ] || { echo "no $tool: build the scene_cost target" >&2; exit 2; }
command -v valgrind >/dev/null || { echo "valgrind is needed (apt-get install valgrind)" >&2; exit 2; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count() {
  valgrind --tool=callgrind --callgrind-out-file="$work/$1.out" --collect-atstart=no \
    --toggle-collect='*measured_frames*' "$tool" "$1" "$scene" "$width" "$height" "$aspect" "$frames" \
    > /dev/null 2> "$work/$1.log" || { cat "$work/$1.log" >&2; exit 1; }
  # The summary line holds the total over the collected functions.
  awk -v f="$frames" '/^summary:/ { printf "%.0f\n", $2 / f }' "$work/$1.out"
}
reference=$(count reference)
current=$(count "$current")
awk -v s="$scene" -v w="$width" -v h="$height" -v r="$reference" -v c="$current" 'BEGIN {
  printf "%s %dx%d: reference %.1f M, current %.1f M instructions per frame, ratio %.3f\n",
         s, w, h, r / 1e6, c / 1e6, c / r }'
