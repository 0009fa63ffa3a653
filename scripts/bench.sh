#!/usr/bin/env bash
# Builds the benchmarks optimised and without sanitizers, then runs them all.
# Extra arguments go to every benchmark (e.g. --benchmark_filter=Queue).
# With --ratios: each program runs 5 times (VELTAR_BENCH_REPS), its medians
# are kept as JSON in build/bench/results, and one table of ours / baseline
# ratios is printed at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
ratios=0
if [ "${1:-}" = "--ratios" ]; then
  ratios=1
  shift
fi
"$root/scripts/deps.sh" --bench
cmake -S "$root" -B "$root/build/bench" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTAR_TESTS=OFF -DVELTAR_BENCHMARKS=ON >/dev/null
cmake --build "$root/build/bench"
results="$root/build/bench/results"
if ((ratios)); then
  rm -rf "$results" && mkdir -p "$results"
  # Data files go to the real disk: durability is part of their cost.
  export VELTAR_BENCH_DIR="${VELTAR_BENCH_DIR:-$root/build/bench}"
fi
for b in "$root"/build/bench/benchmarks/bench_*; do
  if ((ratios)); then
    (cd "$root/build/bench" && "$b" --benchmark_repetitions="${VELTAR_BENCH_REPS:-5}" \
      --benchmark_report_aggregates_only=true --benchmark_out="$results/$(basename "$b").json" \
      --benchmark_out_format=json "$@")
  else
    "$b" "$@"
  fi
done
if ((ratios)); then
  python3 "$root/scripts/bench_ratios.py" "$results"
fi
