#!/usr/bin/env bash
# Installs what is missing, checks the layering, the writers of whole files
# and that g++ 12 warns of nothing in a user's build, builds everything under
# AddressSanitizer and UndefinedBehaviorSanitizer with warnings as errors,
# runs every test program whole in a shuffled order (each case reported by
# name, a failing program run again case by case), runs a few GUI tests on a
# real X server, runs the threaded libraries' tests under ThreadSanitizer,
# then runs each fuzz target briefly (built with the ASan programs). Each phase's time is printed as it ends
# and again in a table at the end.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

phase_names=()
phase_secs=()
phase_start=$SECONDS
run_start=$SECONDS
# phase NAME: closes the phase before (if any) and opens NAME.
phase() {
  if ((${#phase_names[@]})); then
    local i=$((${#phase_names[@]} - 1))
    phase_secs[i]=$((SECONDS - phase_start))
    echo "== ${phase_names[i]}: ${phase_secs[i]} s (at $((SECONDS - run_start)) s)"
  fi
  phase_start=$SECONDS
  if [ -n "${1:-}" ]; then
    phase_names+=("$1")
    echo "== $1 ($(date +%T))"
  fi
}
phase_table() {
  phase
  echo "== phase times ($jobs cores):"
  local i
  for i in "${!phase_names[@]}"; do
    printf '   %-28s %6d s\n' "${phase_names[i]}" "${phase_secs[i]}"
  done
  printf '   %-28s %6d s\n' "total" "$((SECONDS - run_start))"
}

phase "dependencies and checks"
"$root/scripts/deps.sh"
# The library layers include only downwards; errors are returned by name.
"$root/scripts/check_layers.py" "$root"
# One number a resource: every script is registered under the one instance.
"$root/scripts/check_resource_ids.py" "$root"
# Every routine that makes a file writes it whole through the replacement and
# names the test that holds it, or says why it writes in place; the rules are
# first tried on planted sources, so that one that stopped catching fails.
"$root/scripts/check_whole_files.py" --self-test
"$root/scripts/check_whole_files.py" "$root"

# A user's build (scripts/run.sh) is g++'s, whose warnings the clang builds
# below never see: each unit of that build (the program and the simulated
# instruments, under its flags) through g++ 12's front end, which gives
# those warnings for two or three minutes of two cores where a build takes a
# quarter of an hour; the few that only the optimiser gives (a copy it finds
# too long after inlining) stay for the optimised build to show. Warnings
# are errors only here, on the one compiler named, so that a newer
# compiler's new warnings never stop a user's build.
phase "g++ 12 warnings"
cmake -S "$root" -B "$root/build/gcc12" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTAR_TESTS=OFF -DVELTAR_UNITY=ON \
  -DVELTAR_PCH=OFF -DVELTAR_WERROR=ON -DCMAKE_C_COMPILER=gcc-12 -DCMAKE_CXX_COMPILER=g++-12 >/dev/null
"$root/scripts/check_gcc_warnings.py" "$root/build/gcc12" "$jobs"

# The three builds use clang with precompiled headers, and line tables for
# the sanitizers' stack traces rather than full debug information: a third of
# the build time of g++ with -g. They live in build folders of their own, so
# a developer's build/test (g++, ccache) stays as it is.
# LLVM's linker links a sanitized test program for under half the CPU time
# of the GNU linker, and there are as many links as test programs.
# Unity batches (VELTAR_UNITY) compile each test program's files, and the
# simulators', several to one translation unit: at -O0 under the sanitizers a
# test file's own cases cost less than what every file repeats (GoogleTest's
# and the standard library's templates, instrumented again in each file).
clang_flags=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DVELTAR_PCH=ON -DVELTAR_WERROR=ON -DVELTAR_UNITY=ON
  -DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld)
lines_only=(-DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only)

phase "ASan/UBSan build"
# The fuzz targets come with this build (VELTAR_FUZZ_SMOKE): CI's runs of
# them are short smoke runs, for which a build of their own with fuzzer
# coverage through every library would cost a small machine minutes.
cmake -S "$root" -B "$root/build/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTAR_SANITIZE=ON -DVELTAR_FUZZ_SMOKE=ON \
  "${clang_flags[@]}" "${lines_only[@]}" >/dev/null
cmake --build "$root/build/asan" -j "$jobs"
rm -rf "$root/build/asan/test-tmp" && mkdir -p "$root/build/asan/test-tmp"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# Every test program whole, side by side, each in a shuffled order with its
# seed printed: one pass that runs every case (leaks checked) and catches a
# case that leans on what an earlier one left behind, or leaves state that
# breaks a later one. Every case is reported by name. A program that fails
# runs again case by case (each case alone, once more if it fails alone) to
# name the failing case; if every case passes alone the program runs once
# more with the same seed, and failing again it is an order dependence. A
# failing order is run again by hand with --gtest_shuffle --gtest_random_seed=N.
# Programs that share a resource lock (fixed ports) never overlap, and a
# program marked SERIAL runs alone (tests/CMakeLists.txt).
# Two programs a core: most of the programs' time is spent waiting
# (instruments' silences and time-outs, child processes, GUI settling), and a
# program that waits leaves its core to the other. More side by side on a
# small machine was tried: eight on two cores lost several timing races and
# failed whole programs, whose case-by-case repeats cost more than the
# overlap gained. The longest start first, in a fresh clone by the times kept
# in tests/program_seconds.txt.
side_by_side=$((2 * jobs))
phase "ASan/UBSan tests (shuffled)"
status=0
counts=$(mktemp)
"$root/scripts/run_tests.py" "$root/build/asan/tests/test_programs.tsv" --jobs "$side_by_side" --shuffle \
  --expected "$root/tests/program_seconds.txt" \
  --log-dir "$root/build/asan/test-logs" --label tests --counts "$counts" || status=1

# A few GUI tests on a real X server with Qt's xcb platform (the runs above
# are off-screen): windows, input, dialogs and their pictures, combo sizes,
# the keys of message boxes and termination requests inside modal loops,
# the menu bar reached from the keyboard.
phase "GUI tests on Xvfb (xcb)"
xvfb-run -a -s "-screen 0 1280x1024x24" "$root/scripts/run_tests.py" "$root/build/asan/tests/test_programs.tsv" \
  --jobs 1 --timeout 600 --env QT_QPA_PLATFORM=xcb --log-dir "$root/build/asan/test-logs-xcb" --label xcb \
  --counts "$counts" \
  --only 'platform_gui_tests:WindowTest.*:InputTest.*:DialogTest.*:GeometryTest.*:ListTest.*:ReferenceImageTest.*:LoopTest.*:TerminationTest.*:MenuKeysTest.*' ||
  status=1

# ThreadSanitizer: the programs of the libraries with threads of their own,
# built in their own folder and run whole. One entry a program; after a colon,
# a gtest filter leaving out the cases TSan itself cannot judge:
#   CriticalSection.LeaveByAnotherThreadDoesNotUnlock - unlocks another
#     thread's mutex on purpose (the refusal is what it tests); TSan reports
#     the attempt itself.
#   Locale.InitReopensClosedStandardFds - checks a child forked from the
#     threaded test program with its stderr closed; TSan does not follow a
#     child of a multi-threaded fork.
# The driver programs run whole: the drivers' threads publish what they
# write through the driver kit's records.
tsan_programs=(
  "platform_core_tests:-CriticalSection.LeaveByAnotherThreadDoesNotUnlock:Locale.InitReopensClosedStandardFds"
  foundation_tests
  runtime_tests
  devices_tests
  model_tests
  services_tests
  driver_kit_tests
  dollar_driver_tests
  hash_driver_tests
  acquisition_driver_tests
  starter_driver_tests
  virtual_driver_tests
  frame_driver_tests
  frame_b_driver_tests
  frame_a_driver_tests
  ri_driver_tests
  gauge_driver_tests
  ccd_driver_tests
  meters_driver_tests
  fluidics_driver_tests
  discovery_driver_tests
  modbus_driver_tests
  mixing_driver_tests
  logger_driver_tests
)
phase "TSan build"
cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTAR_TSAN=ON -DVELTAR_GUI=OFF \
  -DVELTAR_BENCHMARKS=OFF "${clang_flags[@]}" "${lines_only[@]}" >/dev/null
cmake --build "$root/build/tsan" -j "$jobs" --target "${tsan_programs[@]%%:*}"
phase "TSan tests"
only=()
for p in "${tsan_programs[@]}"; do only+=(--only "$p"); done
rm -rf "$root/build/tsan/test-tmp" && mkdir -p "$root/build/tsan/test-tmp"
# A report of ThreadSanitizer is a finding, never a lost race: no second try.
# As many side by side as under ASan: the driver programs mostly wait.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$root/scripts/run_tests.py" \
  "$root/build/tsan/tests/test_programs.tsv" --jobs "$side_by_side" --strict --timeout 1800 \
  --expected "$root/tests/program_seconds.txt" \
  --log-dir "$root/build/tsan/test-logs" --label tsan --counts "$counts" "${only[@]}" || status=1

# Fuzz targets: a short run each, side by side up to the core count, so a
# reader that crashes on odd input fails CI. The runs are guided by coverage
# through the libraries the targets call, which this build instruments
# (fuzz/CMakeLists.txt). (One program a target, for long runs by hand:
# -DVELTAR_FUZZ=ON -DVELTAR_TESTS=OFF -DVELTAR_GUI=OFF with clang, target
# veltar_fuzzers.)
smoke="$root/build/asan/fuzz/veltar_fuzz_smoke"
if [ -x "$smoke" ]; then
  phase "fuzz runs"
  fuzz_one() {
    local name=$1 seconds=$2 root=$3 smoke=$4 corpus work
    corpus="$root/fuzz/corpus/${name%_fuzz}"
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    if ! VELTAR_FUZZ_TARGET="$name" "$smoke" -max_total_time="$seconds" -print_final_stats=0 "$work" >"$work.log" 2>&1; then
      echo "fuzzing $name for ${seconds}s failed:"
      cat "$work.log"
      rm -rf "$work" "$work.log"
      return 1
    fi
    echo "fuzzed $name for ${seconds}s"
    rm -rf "$work" "$work.log"
  }
  export -f fuzz_one
  # Ten seconds a target where the cores allow, yet the phase as a whole kept
  # near two minutes as targets arrive with the families: on a small machine
  # each target gets its share of that, never under a second. On two cores
  # that is two seconds, in which a fault a few mutations deep (a sign in a
  # reply's length field) was found in nine runs of ten, against two of three
  # in one second. The runs are a smoke test of every reader on odd input;
  # the long runs are by hand.
  mapfile -t targets < <(VELTAR_FUZZ_TARGET=list "$smoke")
  seconds=${VELTAR_FUZZ_SECONDS:-$(((120 * jobs) / ${#targets[@]}))}
  ((seconds > 10)) && seconds=10
  ((seconds < 1)) && seconds=1
  printf '%s\0' "${targets[@]}" |
    xargs -0 -n1 -P "$jobs" bash -c 'fuzz_one "$3" "$0" "$1" "$2"' "$seconds" "$root" "$smoke" || status=1
fi

phase_table
# The closing count: every case run under the sanitizers, on Xvfb and under
# ThreadSanitizer (a case of two runs counts twice).
[ -s "$counts.names" ] && cat "$counts.names"
awk '{p += $2; f += $3; s += $4} END {printf "ci: %d passed, %d failed, %d skipped\n", p, f, s}' "$counts"
rm -f "$counts" "$counts.names"
exit $status
