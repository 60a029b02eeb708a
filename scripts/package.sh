#!/usr/bin/env bash
# Builds torvanel and its Debian package, torvanel_VERSION_ARCH.deb, in
# build/release (run-time dependencies from the program's shared libraries).
# Installs the missing Debian packages first. Install the result with
#     apt install ./build/release/torvanel_VERSION_ARCH.deb
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target torvanel torvanel_manpage
(cd build/release && cpack -G DEB >/dev/null)
ls "$top"/build/release/torvanel_*.deb
