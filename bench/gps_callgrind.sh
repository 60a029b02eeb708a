#!/usr/bin/env bash
# Instructions per NMEA line, counted by callgrind (machine independent):
# all lines of the real logs, then only their RMC, GGA and GSV lines.
# Usage: bench/gps_callgrind.sh BUILD_DIR   (a -DTORVANEL_BENCH=ON build)
set -euo pipefail
bin=${1:?build directory}/bench/bench_gps
out=$(mktemp -d)
for mode in 1 sentences; do
    lines=$(TORVANEL_BENCH_ONCE=$mode valgrind --tool=callgrind --callgrind-out-file="$out/cg" \
        --toggle-collect=gps_parse_all "$bin" 2>"$out/err" | awk '{print $2}')
    ir=$(awk '/Collected/ {print $4}' "$out/err")
    echo "{\"lines\":\"$mode\",\"count\":$lines,\"instructions\":$ir,\"per_line\":$((ir / lines))}"
done
rm -rf "$out"
