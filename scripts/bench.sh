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
nginx_pid=
cleanup() {
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/www" "$work/logs" "$work/temp"
head -c $((1024 * 1024 * 1024)) /dev/urandom >"$work/www/1g.bin"
chmod -R a+rX "$work"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path $work/temp/body;
    proxy_temp_path $work/temp/proxy;
    fastcgi_temp_path $work/temp/fastcgi;
    uwsgi_temp_path $work/temp/uwsgi;
    scgi_temp_path $work/temp/scgi;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
    }
}
CONF
/usr/sbin/nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$port/" && break
    sleep 0.1
done

"$build/bench/bench_inetRead" "http://127.0.0.1:$port/1g.bin" "$runs"
