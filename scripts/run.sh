#!/usr/bin/env bash
# Builds torvanel and runs it. Installs the missing Debian packages first.
# Arguments are passed to torvanel; without any it shows the shipped sample.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target torvanel
if [ $# -eq 0 ]; then
    set -- config show
fi
exec build/release/torvanel "$@"
