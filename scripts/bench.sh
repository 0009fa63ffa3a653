#!/usr/bin/env bash
# Builds the benchmarks optimised and without sanitizers, then runs them all.
# Extra arguments go to every benchmark (e.g. --benchmark_filter=Queue).
# With --ratios: each program runs 5 times (VELTAR_BENCH_REPS), ours and the
# baseline interleaved in random order so that a change in the machine's
# load falls on both; every repetition is kept as JSON in
# build/bench/results, and one table of ours / baseline ratios with their
# spread and goals is printed at the end.
# VELTAR_BENCH_CPUS (e.g. 6,7) pins every program to those CPUs;
# VELTAR_BENCH_PROGRAMS (e.g. "bench_graph bench_mat") runs only those.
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
pin=()
if [ -n "${VELTAR_BENCH_CPUS:-}" ]; then pin=(taskset -c "$VELTAR_BENCH_CPUS"); fi
if ((ratios)); then
  rm -rf "$results" && mkdir -p "$results"
  # Data files go to the real disk: durability is part of their cost.
  export VELTAR_BENCH_DIR="${VELTAR_BENCH_DIR:-$root/build/bench}"
  {
    echo "$(date -u +%FT%TZ), $(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?'), ${VELTAR_BENCH_REPS:-5} repetitions interleaved, medians"
    echo "CPUs: ${VELTAR_BENCH_CPUS:-any of $(nproc)}; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
  } >"$results/conditions.txt"
fi
for b in "$root"/build/bench/benchmarks/bench_*; do
  if [ -n "${VELTAR_BENCH_PROGRAMS:-}" ] && [[ " $VELTAR_BENCH_PROGRAMS " != *" $(basename "$b") "* ]]; then
    continue
  fi
  if ((ratios)); then
    (cd "$root/build/bench" && "${pin[@]}" "$b" --benchmark_repetitions="${VELTAR_BENCH_REPS:-5}" \
      --benchmark_enable_random_interleaving=true --benchmark_display_aggregates_only=true \
      --benchmark_out="$results/$(basename "$b").json" --benchmark_out_format=json "$@")
  else
    "${pin[@]}" "$b" "$@"
  fi
done
if ((ratios)); then
  echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)" >>"$results/conditions.txt"
  python3 "$root/scripts/bench_ratios.py" "$results"
fi
