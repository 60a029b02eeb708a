#!/usr/bin/env bash
# Checks that every include of the program's own headers points down the
# floors of floors.txt: a file may include headers of its own folder and of
# the folders below it, never of a folder above it. Prints each offending
# line and exits 1 when there is one; a floor without its folder is an error.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t floors < <(grep -E '^[a-z]' floors.txt)
declare -A level
for i in "${!floors[@]}"; do
    level[${floors[$i]}]=$i
    if [ ! -d "${floors[$i]}" ]; then
        echo "floors.txt names '${floors[$i]}', which has no folder" >&2
        exit 1
    fi
done

bad=0
for dir in "${floors[@]}"; do
    while IFS= read -r -d '' file; do
        while IFS= read -r hit; do
            lineno=${hit%%:*}
            target=$(sed -E 's/^[0-9]+:[[:space:]]*#[[:space:]]*include[[:space:]]*"([^/"]+)\/.*/\1/' <<<"$hit")
            [ -n "${level[$target]+x}" ] || continue
            if [ "${level[$target]}" -gt "${level[$dir]}" ]; then
                echo "$file:$lineno: $dir/ may not include $target/ (a higher floor): $(sed -E 's/^[0-9]+://' <<<"$hit")"
                bad=1
            fi
        done < <(grep -nE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^/"]+/' "$file" || true)
    done < <(find "$dir" -type f \( -name '*.cpp' -o -name '*.h' \) -print0)
done
if [ "$bad" -ne 0 ]; then
    echo "layer check failed: see floors.txt for the order of the floors" >&2
    exit 1
fi
echo "layer check passed: every include points to the same or a lower floor" >&2
