#!/usr/bin/env bash
# Installs the Debian packages that building and testing Veltar need.
# Idempotent and quiet: asks apt only for what is missing.
set -euo pipefail

packages=(
  g++ g++-12 cmake ninja-build pkg-config gettext ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev llvm lld
  libcminpack-dev
  libasound2-dev libjpeg62-turbo-dev libhidapi-dev
  zlib1g-dev libxml2-dev
  qt6-base-dev libfontconfig-dev fonts-liberation libemf-dev
  xvfb xauth libxcb1-dev
  libcurl4-openssl-dev libcrypt-dev openssl
  python3-scipy octave libmatio-dev
  libnetcdf-dev netcdf-bin python3-netcdf4
  poppler-utils
  locales
)

# The benchmarks compare the graph control with QCustomPlot; only they
# need it (the package also brings Qt 5), so it comes with --bench only.
if [ "${1:-}" = "--bench" ]; then
  packages+=(libqcustomplot-dev)
fi

# One question to dpkg for the lot: what of it is installed.
declare -A installed=()
while read -r name status; do
  [ "$status" = "install ok installed" ] && installed[$name]=1
done < <(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null || true)
missing=()
for p in "${packages[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The tests of decimal commas (exports, recordings, the thread's numbers)
# write under a German locale: generate it once if the C library lacks it.
if ! locale -a 2>/dev/null | grep -qix 'de_DE\.utf-\?8'; then
  echo "Generating the locale de_DE.UTF-8"
  if grep -q '^# *de_DE\.UTF-8 UTF-8' /etc/locale.gen; then
    $SUDO sed -i 's/^# *\(de_DE\.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen; then
    echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  fi
  $SUDO locale-gen >/dev/null
fi
