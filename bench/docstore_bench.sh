#!/usr/bin/env bash
# Builds and runs the document store benchmark in its own build tree (release flags).
# Extra arguments go to the benchmark (--entries N --pages P --page-kb KB --reps R FOLDER).
set -euo pipefail
cd "$(dirname "$0")/.."
tree="${ZVMIG_BENCH_TREE:-build-bench}"
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZVMIG_BUILD_TESTS=OFF >/dev/null
cmake --build "$tree" --target docstore_bench
"$tree/bin/docstore_bench" "$@"
