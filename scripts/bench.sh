#!/usr/bin/env bash
# Builds the benchmarks optimised and without sanitizers, then runs them all.
# Extra arguments go to every benchmark (e.g. --benchmark_filter=Queue).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh" --bench
cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTAR_TESTS=OFF -DVELTAR_BENCHMARKS=ON >/dev/null
cmake --build "$root/build/bench"
for b in "$root"/build/bench/benchmarks/bench_*; do
  "$b" "$@"
done
