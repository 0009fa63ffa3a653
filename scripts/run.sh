#!/usr/bin/env bash
# Installs what is missing, builds Veltar and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
# No test programs. The first start is a whole build, made as CI makes its
# own: precompiled standard and Qt headers (the window layer's files parse
# most of QtWidgets each) and the simulators in unity batches. Later starts
# rebuild only what changed. Warnings stay warnings here (CI fails on any
# of g++ 12's), so that a newer compiler's new ones never stop the program.
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTAR_TESTS=OFF -DVELTAR_UNITY=ON \
  -DVELTAR_PCH=ON -DVELTAR_WERROR=OFF >/dev/null
# The program and the simulated instruments a user can try it with.
cmake --build "$root/build/release" --target veltar veltar_sim
# Without arguments the program opens the demo method shipped beside it.
if [ $# -eq 0 ]; then set -- -m "$root/build/release/veltar/methods/demo.mxl"; fi
exec "$root/build/release/veltar/veltar" "$@"
