#!/usr/bin/env bash
# Checks that every C++ file of the repository is as .clang-format lays it
# out. Prints the files that differ (run `clang-format -i FILE` on them) and
# exits 1 when there is one.
set -euo pipefail
cd "$(dirname "$0")/.."
fmt=$(command -v clang-format-14 || command -v clang-format)
bad=0
while IFS= read -r -d '' file; do
    if ! "$fmt" --dry-run -Werror "$file" >/dev/null 2>&1; then
        echo "$file: differs from .clang-format (clang-format -i $file)"
        bad=1
    fi
done < <(git ls-files -z '*.cpp' '*.h')
if [ "$bad" -ne 0 ]; then
    echo "format check failed" >&2
    exit 1
fi
echo "format check passed: every C++ file is as .clang-format lays it out" >&2
