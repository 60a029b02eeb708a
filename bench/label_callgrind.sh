#!/usr/bin/env bash
# Instructions of the label pass per full draw_map on the sample map, counted
# by callgrind (machine independent): collection on in the label functions
# only (draw_labels_begin, draw_labels_add, draw_street_add, draw_labels_end),
# for each size and scale of bench_draw, with street names and halos as
# TORVANEL_BENCH_NAMES / TORVANEL_BENCH_HALOS say (on when unset).
# Usage: bench/label_callgrind.sh BUILD_DIR [FILTER]
set -euo pipefail
export CALLGRIND_TOGGLES="--toggle-collect=draw_labels_begin(* --toggle-collect=draw_labels_add(* --toggle-collect=draw_street_add(* --toggle-collect=draw_labels_end()"
export CALLGRIND_KEY=label_instructions_per_draw
exec bash "$(dirname "$0")/draw_callgrind.sh" "$@"
