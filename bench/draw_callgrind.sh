#!/usr/bin/env bash
# Instructions per full draw_map on the sample map, counted by callgrind
# (machine independent), for each size and scale of bench_draw, with street
# names and halos as TORVANEL_BENCH_NAMES / TORVANEL_BENCH_HALOS say (on
# when unset). Usage: bench/draw_callgrind.sh BUILD_DIR [FILTER]
# CALLGRIND_TOGGLES (callgrind options, default --toggle-collect='draw_map()')
# and CALLGRIND_KEY (the JSON field, default instructions_per_draw) count a
# part of the draw instead (bench/label_callgrind.sh).
set -euo pipefail
bin=${1:?build directory}/bench/bench_draw
filter=${2:-BM_draw_map/w:480/h:640}
out=$(mktemp -d)
read -r -a toggles <<<"${CALLGRIND_TOGGLES:---toggle-collect=draw_map()}"
key=${CALLGRIND_KEY:-instructions_per_draw}
# Instructions of all draw_map calls of a run with $1 iterations.
count() {
    TORVANEL_BENCH_ITERS=$1 valgrind --tool=callgrind --callgrind-out-file="$out/cg" \
        "${toggles[@]}" "$bin" --benchmark_filter="^$2(/|$)" >/dev/null 2>"$out/err"
    awk '/Collected/ {print $4}' "$out/err"
}
for args in $("$bin" --benchmark_list_tests | grep -E "$filter"); do
    # The first drawing loads the cells and renders the glyphs: the
    # difference of two runs is the cost of the drawings that follow.
    a=$(count 2 "$args")
    b=$(count 6 "$args")
    echo "{\"bench\":\"$args\",\"names\":\"${TORVANEL_BENCH_NAMES:-1}\",\"halos\":\"${TORVANEL_BENCH_HALOS:-1}\",\"$key\":$(((b - a) / 4))}"
done
rm -rf "$out"
