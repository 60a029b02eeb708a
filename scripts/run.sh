#!/usr/bin/env bash
# Builds torvanel and runs it. Installs the missing Debian packages first.
# Arguments are passed to torvanel; without any it opens the navigator on the
# shipped sample map (Monaco) and replays the sample drive at its recorded pace.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target torvanel
if [ $# -eq 0 ]; then
    set -- --gps "file:$top/data/sample/drive.nmea" gui --data-dir "$top/data/sample"
fi
exec build/release/torvanel "$@"
