#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests, the fuzzers,
# the benchmarks and the package's checks need and this machine lacks (for the
# package: dpkg-dev and file to find its dependencies, groff and man to render
# its manual pages, systemd to verify its units, lintian to judge it). Safe to
# run again: it does nothing when everything is present.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config
    qt6-base-dev qt6-base-dev-tools libgl-dev
    libsqlite3-dev sqlite3
    libpq-dev postgresql
    libcap-dev libacl1-dev libcap2-bin acl
    libssl-dev libsodium-dev
    python3 bc openssl time
    clang-14 libclang-rt-14-dev clang-format-14
    gcc-mingw-w64-i686 gcc-mingw-w64-x86-64 binutils-mingw-w64
    libbenchmark-dev
    xvfb xauth
    dbus at-spi2-core python3-pyatspi
    fonts-dejavu-core
    dpkg-dev file groff-base man-db systemd lintian
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
if [ "$(id -u)" -ne 0 ]; then
    SUDO=sudo
else
    SUDO=
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
