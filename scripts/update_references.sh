#!/usr/bin/env bash
# Rewrites the reference pictures in tests/reference/ from what the tests draw
# now. Extra arguments go to ctest (e.g. -R Dialog to limit the tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$root" -B "$root/build/test" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTAR_SANITIZE=ON >/dev/null
cmake --build "$root/build/test" -j "$(nproc)"
mkdir -p "$root/build/test/test-tmp"
(cd "$root/build/test" && VELTAR_UPDATE_REFERENCES=1 ctest -j "$(nproc)" --timeout 120 "$@")
git -C "$root" status --short tests/reference
