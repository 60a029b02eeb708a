#!/usr/bin/env bash
# Pixels of two builds compared on 72 views of the sample map: 3 sizes x
# 4 scales x 6 centres, rendered by `torvanel render` with street names and
# halos off (the picture the map image hashes pin). Prints one line per view
# that differs and a summary; exits 1 when any differs.
# Usage: bench/draw_views.sh OLD_TORVANEL NEW_TORVANEL [SCALES]
set -euo pipefail
old=${1:?old torvanel}
new=${2:?new torvanel}
scales=${3:-0.001 0.002 0.005 0.008}
here=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/cfg" "$tmp/log"
printf 'street_names=0\nlabel_halo=0\n' >"$tmp/cfg/config.txt"
same=0
differ=0
for size in 240x320 480x640 960x1280; do
    for scale in $scales; do
        for centre in "7.4197 43.7374" "7.4250 43.7400" "7.4120 43.7330" "7.4300 43.7450" "7.4050 43.7300" "7.4400 43.7250"; do
            set -- $centre
            for bin in old new; do
                exe=$old
                [ "$bin" = new ] && exe=$new
                "$exe" render --lon "$1" --lat "$2" --scale "$scale" --size "$size" -o "$tmp/$bin.png" \
                    --config-dir "$tmp/cfg" --log-dir "$tmp/log" --data-dir "$here/data/sample" >/dev/null
            done
            if cmp -s "$tmp/old.png" "$tmp/new.png"; then
                same=$((same + 1))
            else
                differ=$((differ + 1))
                echo "differs: --size $size --scale $scale --lon $1 --lat $2"
            fi
        done
    done
done
echo "{\"views\":$((same + differ)),\"same\":$same,\"differ\":$differ}"
[ "$differ" -eq 0 ]
