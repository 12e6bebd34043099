#!/usr/bin/env bash
# Builds and runs the client file rewriting benchmark in its own build tree (release flags).
# Extra arguments go to the benchmark (--table-mb N --ini-mb N --runs N --dir DIR).
set -euo pipefail
cd "$(dirname "$0")/.."
tree="${ZVMIG_BENCH_TREE:-build-bench}"
cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZVMIG_BUILD_TESTS=OFF >/dev/null
cmake --build "$tree" --target rewrite_bench
"$tree/bin/rewrite_bench" "$@"
