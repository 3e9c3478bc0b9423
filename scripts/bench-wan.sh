#!/usr/bin/env bash
# Benchmarks the engine against aria2c over a far link: a relay on loopback (scripts/wan-relay.py) that adds
# a round trip and caps each connection's rate, in front of a private nginx that serves the files from
# /dev/shm over HTTP and HTTPS (TLS 1.2 and 1.3, with a certificate authority made for the run, which both
# tools are told to trust: aria2c with --ca-certificate, ours through SSL_CERT_FILE). Outputs go into a tmpfs
# folder emptied after every run, and every output is checked by SHA-256.
#
# Cases: one 16 MiB file over 1, 5 and 10 connections (the headless controller, bench_download, against
# aria2c -x/-s), and an album of 40 tracks of 1 MiB with 5 and 10 at once, one connection each (vortlane-cli
# get against aria2c -i LIST -j), each plain and over HTTPS; then the same over a lossy link, where every
# connection stalls now and then. The album's pages are served by nginx directly: the listing is not part of
# the link under test. The tools alternate, RUNS times each (default 3), with REST seconds (default 5) of rest
# before every run. Prints every run, then a table of medians: seconds and CPU seconds of each tool, ours
# against aria2c (aria2c's time over ours), the connections each opened through the relay, and the link's
# limit (the bytes at the capped rate over the connections used).
#
#   RTT_MS=40          the link's round trip
#   RATE_MIB=2         each connection's cap, MiB/s
#   STALL_EVERY_MIB=4  the lossy link: a stall on average once in this many MiB of a direction
#   STALL_MS=200       the lossy link: how long a stall lasts
#   CASES="album-j5-tls file-x10"  only these cases (default: all, names as in the table)
#   RUNS, REST, RUN_LIMIT, BUILD_DIR, JOBS  as in scripts/bench-common.sh
set -euo pipefail
cd "$(dirname "$0")/.."
RUNS=${RUNS:-3}
source scripts/bench-common.sh

rtt_ms=${RTT_MS:-40}
rate_mib=${RATE_MIB:-2}
stall_every_mib=${STALL_EVERY_MIB:-4}
stall_ms=${STALL_MS:-200}
big_mib=16
album_count=40
album_mib=1
album=2000040
page_size=20

# name, what (file or album), connections per file or files at once, link (plain, tls or lossy)
all_cases=(
    "file-x1 file 1 plain"
    "file-x5 file 5 plain"
    "file-x10 file 10 plain"
    "file-x1-tls file 1 tls"
    "file-x5-tls file 5 tls"
    "file-x10-tls file 10 tls"
    "album-j5 album 5 plain"
    "album-j10 album 10 plain"
    "album-j5-tls album 5 tls"
    "album-j10-tls album 10 tls"
    "file-x5-lossy file 5 lossy"
    "album-j5-lossy album 5 lossy"
)

bench_install aria2 time
bench_build bench_download vortlane-cli
bench_download=$PWD/$build/bench/bench_download
cli=$PWD/$build/cli/vortlane-cli

relay_pids=()
wan_cleanup() {
    stop_processes relay_pids
    bench_cleanup
}

bench_work bench-wan
trap wan_cleanup EXIT
echo "bench-wan: writing the served files and the run's certificates"
head -c $((big_mib * 1048576)) /dev/urandom >"$www/big.bin"
(cd "$www" && sha256sum big.bin) >"$work/file.sha256"
bench_small_files "$album_count" "$album_mib"
mv "$work/files.sha256" "$work/album.sha256"

# A certificate authority for this run only, and the server's certificate for 127.0.0.1 signed by it.
tls=$work/tls
mkdir -p "$tls"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=bench-wan authority" \
    -keyout "$tls/ca.key" -out "$tls/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" -keyout "$tls/server.key" \
    -out "$tls/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' >"$tls/server.ext"
openssl x509 -req -in "$tls/server.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" -CAcreateserial -days 2 \
    -extfile "$tls/server.ext" -out "$tls/server.pem" 2>/dev/null
chmod -R a+rX "$work"

tls_port=$(free_loopback_port)
nginx_start "$work/nginx" "$www" "listen 127.0.0.1:$tls_port ssl;
        ssl_certificate $tls/server.pem;
        ssl_certificate_key $tls/server.key;
        ssl_session_cache shared:bench:4m;
        # As nginx from 1.23.4 on and the CDNs: this nginx would offer TLS 1.2 at most by default.
        ssl_protocols TLSv1.2 TLSv1.3;
        keepalive_requests 10000;
        $album_api_location"

# Starts a relay to PORT with the given options; sets relay_port.
#   start_relay PORT LOG [OPTION...]
start_relay() {
    local target=$1 log=$2
    shift 2
    relay_port=$(free_loopback_port)
    # Ahead of the tools measured and of everything else on the machine: the link must not be what is slow.
    nice -n -10 /usr/bin/python3 scripts/wan-relay.py "$relay_port" "$target" --rtt-ms "$rtt_ms" --rate-mib "$rate_mib" \
        --log "$log" "$@" >"$log.out" 2>&1 &
    relay_pids+=($!)
    local _
    for _ in $(seq 100); do
        grep -qx ready "$log.out" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "bench-wan: the relay to port $target did not start: $(cat "$log.out")" >&2
    exit 1
}

declare -A link_port link_scheme link_log
start_relay "$nginx_port" "$work/relay-plain.log"
link_port[plain]=$relay_port link_scheme[plain]=http link_log[plain]=$work/relay-plain.log
start_relay "$tls_port" "$work/relay-tls.log"
link_port[tls]=$relay_port link_scheme[tls]=https link_log[tls]=$work/relay-tls.log
start_relay "$nginx_port" "$work/relay-lossy.log" --stall-every-mib "$stall_every_mib" --stall-ms "$stall_ms"
link_port[lossy]=$relay_port link_scheme[lossy]=http link_log[lossy]=$work/relay-lossy.log

# The album's pages for each link: the same tracks, their play URLs on that link.
declare -A link_album
link_number=0
for link in plain tls lossy; do
    link_album[$link]=$((album + link_number++))
    urls=()
    for file in "$www"/files/f*.bin; do
        urls+=("${link_scheme[$link]}://127.0.0.1:${link_port[$link]}/files/${file##*/}")
    done
    printf '%s\n' "${urls[@]}" >"$work/album-$link.urls"
    bench_album_pages "${link_album[$link]}" "$page_size" "${urls[@]}"
done
export VORTLANE_API_BASE=http://127.0.0.1:$nginx_port
export SSL_CERT_FILE=$tls/ca.pem
for link in plain tls; do
    "$cli" list "${link_album[$link]}" >"$work/listed"
    [ "$(wc -l <"$work/listed")" -eq "$album_count" ] || {
        echo "bench-wan: vortlane-cli list printed $(wc -l <"$work/listed") tracks, not $album_count" >&2
        exit 1
    }
done

# The connections the relay of LINK has opened so far.
opened() {
    grep -c '^open' "${link_log[$1]}" 2>/dev/null || echo 0
}

# After a timed_run through LINK that began when the relay had opened BEFORE connections: prints the run
# under LABEL and keeps its seconds, CPU seconds and connections in PREFIX_secs, PREFIX_cpu and PREFIX_conns,
# or its failure in failures.
#   record_wan_run LABEL PREFIX LINK BEFORE
record_wan_run() {
    local label=$1 link=$3 before=$4
    local -n secs=$2_secs cpus=$2_cpu conns=$2_conns
    local connections=$(($(opened "$link") - before))
    echo "$label: $(printf '%.2f' "$run_seconds") s, CPU $(printf '%.2f' "$run_cpu") s," \
        "$connections connections: $run_status"
    if [ "$run_status" != ok ]; then
        failures+=("$label: $run_status")
        sed 's/^/    /' "$work/run.log" | tail -n 20
        return 0
    fi
    secs+=("$run_seconds")
    cpus+=("$run_cpu")
    conns+=("$connections")
}

row_format='%-16s %8s %6s %6s %10s %6s %6s %8s %8s %8s  %s\n'
selected=${CASES:-}
table=()
for case_line in "${all_cases[@]}"; do
    read -r name what count link <<<"$case_line"
    [ -n "$selected" ] && [[ " $selected " != *" $name "* ]] && continue
    base=${link_scheme[$link]}://127.0.0.1:${link_port[$link]}
    if [ "$what" = file ]; then
        mib=$big_mib
        ours=("$bench_download" "$out" 1 "$count" 8192 "$base/big.bin")
        # -k 1M: aria2c splits a file only into pieces of at least 20 MiB by default.
        aria=(-x "$count" -s "$count" -k 1M -j 1 "$base/big.bin")
    else
        mib=$((album_count * album_mib))
        ours=("$cli" get "${link_album[$link]}" -o "$out" -j "$count" -x 1 --no-number --quiet)
        aria=(-x 1 -s 1 -j "$count" -i "$work/album-$link.urls")
    fi
    limit=$(calc "$mib / ($count * $rate_mib)")
    ours_secs=() ours_cpu=() ours_conns=() aria_secs=() aria_cpu=() aria_conns=()
    failures=()
    for ((run = 1; run <= runs; ++run)); do
        before=$(opened "$link")
        timed_run "$what" 0 "${ours[@]}"
        record_wan_run "$name run $run ours" ours "$link" "$before"

        before=$(opened "$link")
        timed_run "$what" 0 aria2c "${aria2c_options[@]}" --ca-certificate="$tls/ca.pem" -d "$out" "${aria[@]}"
        record_wan_run "$name run $run aria2c" aria "$link" "$before"
    done
    ours_median=$(median "${ours_secs[@]}")
    aria_median=$(median "${aria_secs[@]}")
    ratio=- against_limit=-
    if [ "$ours_median" != - ] && [ "$aria_median" != - ]; then
        ratio=$(printf '%.2f' "$(calc "$aria_median / $ours_median")")
        against_limit=$(printf '%.2f' "$(calc "$ours_median / $limit")")
    fi
    matched=yes
    [ ${#failures[@]} -gt 0 ] && matched="no: ${failures[*]}"
    table+=("$(printf "$row_format" "$name" "$ours_median" "$(median "${ours_cpu[@]}")" \
        "$(median "${ours_conns[@]}")" "$aria_median" "$(median "${aria_cpu[@]}")" \
        "$(median "${aria_conns[@]}")" "$ratio" "$(printf '%.2f' "$limit")" "$against_limit" "$matched")")
done

echo
echo "Medians of $runs runs, $rest s of rest before each; a link of $rtt_ms ms round trip and $rate_mib MiB/s per"
echo "connection (lossy: a stall of $stall_ms ms on average once in $stall_every_mib MiB per direction); seconds of"
echo "wall time; conns: connections opened through the relay; ratio: aria2c's time over ours; limit: the"
echo "bytes at the capped rate over the connections; vs limit: ours over the limit."
printf "$row_format" case "ours s" "CPU s" conns "aria2c s" "CPU s" conns ratio "limit s" "vs limit" \
    "every output matched"
printf '%s\n' "${table[@]}"
