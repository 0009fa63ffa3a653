#!/usr/bin/env bash
# Installs what is missing, builds Veltar and starts it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/deps.sh"
cmake -S "$root" -B "$root/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELTAR_TESTS=OFF >/dev/null
cmake --build "$root/build/release" --target veltar
exec "$root/build/release/veltar/veltar" "$@"
