#!/usr/bin/env bash
# Benchmarks the read path of the internet layer: a 1 GiB file in /dev/shm served by a private nginx on a
# free loopback port, read through the connection's actions and with curl (medians of RUNS runs, 5 s of
# rest before each).
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}

bash scripts/setup.sh
# BUILD_DIR: an already configured build folder to use instead of the default preset's.
if [ -z "${BUILD_DIR:-}" ]; then
    cmake --preset default >/dev/null
fi
build=${BUILD_DIR:-build}
cmake --build "$build" -j "${JOBS:-2}" --target bench_inetRead

work=$(mktemp -d /dev/shm/vortlane-bench.XXXXXX)
source scripts/local-nginx.sh
cleanup() {
    nginx_stop
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/www/1g.bin"
chmod -R a+rX "$work"
nginx_start "$work" "$work/www"

"$build/bench/bench_inetRead" "http://127.0.0.1:$nginx_port/1g.bin" "$runs"
