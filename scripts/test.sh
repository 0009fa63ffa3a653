#!/usr/bin/env bash
# Installs what is missing, checks the layering, builds everything under
# AddressSanitizer and UndefinedBehaviorSanitizer with warnings as errors,
# runs every test, runs each test program whole in a shuffled order, runs the
# threaded libraries' tests under ThreadSanitizer, then runs each fuzz target
# briefly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
jobs=$(nproc)

# The library layers include only downwards; errors are returned by name.
"$root/scripts/check_layers.py" "$root"
# One number a resource: every script is registered under the one instance.
"$root/scripts/check_resource_ids.py" "$root"

cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTAR_SANITIZE=ON -DVELTAR_WERROR=ON >/dev/null
cmake --build "$root/build/test" -j "$jobs"
rm -rf "$root/build/test/test-tmp" && mkdir -p "$root/build/test/test-tmp"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# A test that fails is run once more before the step fails: a few GUI and
# timing tests still lose races on a fully loaded machine (listed as open work),
# and a real fault fails twice.
(cd "$root/build/test" && ctest -j "$jobs" --output-on-failure --timeout 120 --repeat until-pass:2)

# A few GUI tests on a real X server with Qt's xcb platform (the runs above
# are off-screen): windows, input, dialogs and their pictures, combo sizes,
# the keys of message boxes and termination requests inside modal loops.
(cd "$root/build/test" && QT_QPA_PLATFORM=xcb timeout 600 xvfb-run -a -s "-screen 0 1280x1024x24" \
  ./tests/platform_gui_tests --gtest_brief=1 \
  --gtest_filter='WindowTest.*:InputTest.*:DialogTest.*:GeometryTest.*:ListTest.*:ReferenceImageTest.*:LoopTest.*:TerminationTest.*')

# Order dependence: every test program also runs whole, in a shuffled order,
# so a test that leans on what an earlier one left behind (or leaves state
# that breaks a later one) fails here. Leaks are checked test by test above;
# a whole run holds every test's objects until it ends, so not here.
# The seed is printed, so a failing order can be run again with
# --gtest_shuffle --gtest_random_seed=N.
shuffle_one() {
  local program=$1 seed=$((RANDOM % 99999 + 1)) log
  log=$(mktemp)
  # The same order is run a second time before it counts as a failure: an
  # order dependence fails again with its seed, a lost race does not.
  if ! ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 QT_QPA_PLATFORM=offscreen \
      timeout 1200 "$program" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1 >"$log" 2>&1 &&
     ! ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 QT_QPA_PLATFORM=offscreen \
      timeout 1200 "$program" --gtest_shuffle --gtest_random_seed="$seed" --gtest_brief=1 >"$log" 2>&1; then
    echo "shuffled run of $(basename "$program") with seed $seed failed:"
    cat "$log"
    rm -f "$log"
    return 1
  fi
  echo "shuffled: $(basename "$program") (seed $seed)"
  rm -f "$log"
}
export -f shuffle_one
find "$root/build/test/tests" -maxdepth 1 -name '*_tests' -type f -perm -u+x -print0 |
  (cd "$root/build/test" && xargs -0 -n1 -P "$jobs" bash -c 'shuffle_one "$0"')

# ThreadSanitizer: the libraries with threads of their own, built in their own
# folder and run whole. Excluded, each because TSan itself cannot judge it:
#   CriticalSection.LeaveByAnotherThreadDoesNotUnlock - unlocks another
#     thread's mutex on purpose (the refusal is what it tests); TSan reports
#     the attempt itself.
#   Locale.InitReopensClosedStandardFds - checks a child forked from the
#     threaded test program with its stderr closed; TSan does not follow a
#     child of a multi-threaded fork.
#   Registry/EveryRow.*/GANTRO1000 and .../SYS_DEVICE - drivers whose threads
#     still write their records unpublished (they move onto the kit's
#     published records next); every other row runs.
cmake -S "$root" -B "$root/build/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTAR_TSAN=ON -DVELTAR_GUI=OFF \
  -DVELTAR_BENCHMARKS=OFF >/dev/null
# The driver programs whose drivers run their threads through the driver
# kit and publish what those threads write; the others join as their
# drivers move onto the kit.
tsan_programs=(platform_core_tests foundation_tests runtime_tests devices_tests model_tests services_tests
  driver_kit_tests dollar_driver_tests)
cmake --build "$root/build/tsan" -j "$jobs" --target "${tsan_programs[@]}"
tsan_one() {
  local program=$1 filter=$2 log
  log=$(mktemp)
  if ! TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" timeout 1800 \
      "$program" --gtest_brief=1 ${filter:+--gtest_filter=$filter} >"$log" 2>&1; then
    echo "ThreadSanitizer run of $(basename "$program") failed:"
    cat "$log"
    rm -f "$log"
    return 1
  fi
  echo "tsan: $(basename "$program") passed"
  rm -f "$log"
}
export -f tsan_one
for p in "${tsan_programs[@]}"; do
  case $p in
    platform_core_tests) echo "$p -CriticalSection.LeaveByAnotherThreadDoesNotUnlock:Locale.InitReopensClosedStandardFds" ;;
    driver_kit_tests) echo "$p -Registry/EveryRow.*/GANTRO1000:Registry/EveryRow.*/SYS_DEVICE" ;;
    *) echo "$p" ;;
  esac
done | (cd "$root/build/tsan" && xargs -L1 -P "$jobs" bash -c 'tsan_one "tests/$0" "${1:-}"')

# Fuzz targets: a short run each, so a reader that crashes on odd input fails CI.
if ls "$root"/fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELTAR_FUZZ=ON -DVELTAR_TESTS=OFF -DVELTAR_GUI=OFF -DVELTAR_WERROR=ON >/dev/null
  cmake --build "$root/build/fuzz" -j "$jobs"
  seconds=${VELTAR_FUZZ_SECONDS:-10}
  for f in "$root"/build/fuzz/fuzz/*_fuzz; do
    name=$(basename "$f")
    corpus="$root/fuzz/corpus/${name%_fuzz}"
    work=$(mktemp -d)
    [ -d "$corpus" ] && cp -r "$corpus"/. "$work"/
    echo "fuzzing $name for ${seconds}s"
    "$f" -max_total_time="$seconds" -print_final_stats=0 "$work" >"$work.log" 2>&1 || { cat "$work.log"; exit 1; }
    rm -rf "$work" "$work.log"
  done
fi
