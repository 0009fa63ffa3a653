#!/usr/bin/env bash
# Installs what is missing, builds everything under AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, then runs each fuzz target briefly.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
jobs=$(nproc)

# The library layers include only downwards.
"$root/scripts/check_layers.py" "$root"

cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTAR_SANITIZE=ON >/dev/null
cmake --build "$root/build/test" -j "$jobs"
rm -rf "$root/build/test/test-tmp" && mkdir -p "$root/build/test/test-tmp"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd "$root/build/test" && ctest -j "$jobs" --output-on-failure --timeout 120)

# A few GUI tests on a real X server with Qt's xcb platform (the runs above
# are off-screen): windows, input, dialogs and their pictures, combo sizes.
(cd "$root/build/test" && QT_QPA_PLATFORM=xcb timeout 600 xvfb-run -a -s "-screen 0 1280x1024x24" \
  ./tests/platform_gui_tests --gtest_brief=1 \
  --gtest_filter='WindowTest.*:InputTest.*:DialogTest.*:GeometryTest.*:ListTest.*:ReferenceImageTest.*')

# Fuzz targets: a short run each, so a reader that crashes on odd input fails CI.
if ls "$root"/fuzz/*_fuzz.cpp >/dev/null 2>&1; then
  CC=clang CXX=clang++ cmake -S "$root" -B "$root/build/fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELTAR_FUZZ=ON -DVELTAR_TESTS=OFF -DVELTAR_GUI=OFF >/dev/null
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
