#!/usr/bin/env bash
# Instructions of the label pass per full draw_map on the sample map, counted
# by callgrind (machine independent): collection on in the label functions
# only (draw_labels_begin, draw_labels_add, draw_street_add, draw_labels_end),
# for each size and scale of bench_draw, with street names and halos as
# TORVANEL_BENCH_NAMES / TORVANEL_BENCH_HALOS say (on when unset).
# Usage: bench/label_callgrind.sh BUILD_DIR [FILTER]
set -euo pipefail
bin=${1:?build directory}/bench/bench_draw
filter=${2:-BM_draw_map/w:480/h:640}
out=$(mktemp -d)
# Instructions of the label functions of a run with $1 iterations.
count() {
    TORVANEL_BENCH_ITERS=$1 valgrind --tool=callgrind --callgrind-out-file="$out/cg" \
        --toggle-collect='draw_labels_begin(*' --toggle-collect='draw_labels_add(*' \
        --toggle-collect='draw_street_add(*' --toggle-collect='draw_labels_end()' \
        "$bin" --benchmark_filter="^$2(/|$)" >/dev/null 2>"$out/err"
    awk '/Collected/ {print $4}' "$out/err"
}
for args in $("$bin" --benchmark_list_tests | grep -E "$filter"); do
    # The first drawing renders the glyphs and lays out the texts: the
    # difference of two runs is the cost of the drawings that follow.
    a=$(count 2 "$args")
    b=$(count 6 "$args")
    echo "{\"bench\":\"$args\",\"names\":\"${TORVANEL_BENCH_NAMES:-1}\",\"halos\":\"${TORVANEL_BENCH_HALOS:-1}\",\"label_instructions_per_draw\":$(((b - a) / 4))}"
done
rm -rf "$out"
