#!/usr/bin/env bash
# Installs every Debian package that building, running and testing the tool needs, and the packages given as
# arguments (a benchmark's peers). Quiet and quick when everything is already there.
set -euo pipefail

packages=(
    g++ cmake ninja-build pkgconf ccache
    qt6-base-dev qt6-tools-dev qt6-l10n-tools libcurl4-openssl-dev zlib1g-dev libssl-dev
    googletest libgtest-dev libgmock-dev
    libcpp-httplib-dev nginx python3 python3-pyftpdlib openssl curl
    fonts-noto-cjk fonts-wine qt6-translations-l10n
    clang libclang-rt-14-dev
    xvfb openbox xdotool imagemagick x11-utils
    lintian desktop-file-utils appstream dpkg-dev file man-db
    "$@"
)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "setup: missing packages (${missing[*]}); run as root or install them with apt-get" >&2
    exit 1
fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
