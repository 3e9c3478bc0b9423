# Sourced by the benchmark scripts: a private nginx on a free loopback port, serving one folder.
#
#   nginx_start WORK ROOT [SERVER]  config, logs and temporary files under WORK, files served from ROOT,
#                                   SERVER's directives added to the server block; sets nginx_pid and
#                                   nginx_port and returns once nginx answers
#   nginx_stop                      stops it; does nothing when none runs

source "$(dirname "${BASH_SOURCE[0]}")/loopback-port.sh"

nginx_pid=
nginx_port=

nginx_start() {
    local work=$1 root=$2 server=${3:-}
    mkdir -p "$work/logs" "$work/temp"
    nginx_port=$(free_loopback_port)
    cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/logs/error.log;
events { worker_connections 256; }
http {
    access_log off;
    sendfile on;
    client_body_temp_path $work/temp/body;
    proxy_temp_path $work/temp/proxy;
    fastcgi_temp_path $work/temp/fastcgi;
    uwsgi_temp_path $work/temp/uwsgi;
    scgi_temp_path $work/temp/scgi;
    server {
        listen 127.0.0.1:$nginx_port;
        root $root;
        $server
    }
}
CONF
    /usr/sbin/nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
    nginx_pid=$!
    local _
    for _ in $(seq 100); do
        curl -s -o /dev/null "http://127.0.0.1:$nginx_port/" && return 0
        sleep 0.1
    done
    echo "nginx did not answer on port $nginx_port; see $work/logs/error.log" >&2
    return 1
}

nginx_stop() {
    if [ -n "$nginx_pid" ]; then
        kill "$nginx_pid" 2>/dev/null || true
        wait "$nginx_pid" 2>/dev/null || true
        nginx_pid=
    fi
    return 0
}
