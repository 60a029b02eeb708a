#!/usr/bin/env bash
# Measures the test command as CI runs it on a small machine: a fresh clone
# of this repository's HEAD, the whole of .ci/run pinned to two cores
# (taskset -c 0,1). Prints the wall time at the end; the clone is removed.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d /tmp/torvanel-ci-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
git clone -q "$top" "$tmp/repo"
cd "$tmp/repo"
start=$(date +%s)
taskset -c 0,1 bash .ci/run
end=$(date +%s)
echo "test command on 2 cores: $((end - start)) s" >&2
