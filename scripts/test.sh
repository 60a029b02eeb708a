#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build and a build with
# AddressSanitizer and UndefinedBehaviorSanitizer, then runs each fuzz target
# for a few seconds. Installs the missing Debian packages first.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
cd "$top"
bash scripts/deps.sh
jobs=$(nproc)

echo "== layer check" >&2
bash scripts/check_layers.sh

echo "== format check" >&2
bash scripts/check_format.sh

echo "== normal build" >&2
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANEL_WERROR=ON >/dev/null
cmake --build build/release -j "$jobs"
(cd build/release && ctest --output-on-failure -j "$jobs")

echo "== sanitizer build (ASan + UBSan)" >&2
cmake -S . -B build/asan -DCMAKE_BUILD_TYPE=Debug -DTORVANEL_SANITIZE=ON -DTORVANEL_WERROR=ON >/dev/null
cmake --build build/asan -j "$jobs"
(cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j "$jobs")

if [ -f fuzz/CMakeLists.txt ]; then
    echo "== fuzz targets (brief)" >&2
    CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTORVANEL_FUZZ=ON \
        -DTORVANEL_TESTS=OFF >/dev/null
    cmake --build build/fuzz -j "$jobs" --target fuzz_all
    bash fuzz/run.sh build/fuzz "${FUZZ_SECONDS:-10}"
fi
echo "all test builds passed" >&2
