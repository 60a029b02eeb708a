#!/usr/bin/env bash
# Runs every fuzz target in BUILD_DIR/fuzz for SECONDS seconds, starting from
# fuzz/corpus/<target>/ (seeds, and crash inputs kept as regression cases).
# A crash, leak or sanitizer report fails the run.
set -euo pipefail
build=${1:?build directory}
secs=${2:-10}
here=$(cd "$(dirname "$0")" && pwd)
shopt -s nullglob
status=0
for bin in "$build"/fuzz/fuzz_*; do
    [ -x "$bin" ] || continue
    name=$(basename "$bin")
    corpus="$here/corpus/$name"
    work=$(mktemp -d)
    seeds=()
    [ -d "$corpus" ] && seeds+=("$corpus")
    echo "fuzz $name for ${secs}s" >&2
    if ! "$bin" -max_total_time="$secs" -artifact_prefix="$work/" -print_final_stats=0 "$work" "${seeds[@]}" \
        >"$work/log" 2>&1; then
        echo "fuzz target $name failed; input kept in $work" >&2
        tail -40 "$work/log" >&2
        status=1
    fi
done
exit $status
