#!/usr/bin/env bash
# Builds the Debian package: a release build without the tests in build-release, with Debian's hardening
# flags, then CPack. Prints the package's path as its last line. JOBS as for scripts/build.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
build=build-release
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$build" -j "${JOBS:-2}"
rm -f "$build"/vortlane_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
package=$(ls "$build"/vortlane_*.deb)
echo "$PWD/$package"
