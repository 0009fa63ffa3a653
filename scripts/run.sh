#!/usr/bin/env bash
# Installs what is missing, builds Veltar and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
# No test programs; the simulators in unity batches, as CI builds them.
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTAR_TESTS=OFF -DVELTAR_UNITY=ON >/dev/null
# The program and the simulated instruments a user can try it with.
cmake --build "$root/build/release" --target veltar veltar_sim
# Without arguments the program opens the demo method shipped beside it.
if [ $# -eq 0 ]; then set -- -m "$root/build/release/veltar/methods/demo.mxl"; fi
exec "$root/build/release/veltar/veltar" "$@"
