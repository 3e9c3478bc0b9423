#!/usr/bin/env bash
# Benchmarks the download controller (bench_download, headless) against aria2c on the same work: files in
# /dev/shm served by a private nginx on a free loopback port, written into a tmpfs folder that is emptied after
# every run. Each case runs both tools RUNS times (default 5), one after the other, with REST seconds (default
# 5) of rest before every timed run; every output is checked by SHA-256. Prints every run, then a table of
# medians: MiB/s, CPU seconds and peak memory of each tool, and ours against aria2c.
#
#   CASES="big-t5-8k files-j5-8k"  only these cases (default: all, names as in the table)
#   RUN_LIMIT=900                  seconds after which a run counts as hung and is killed
#   BUILD_DIR, JOBS                as for scripts/bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${RUNS:-5}
rest=${REST:-5}
run_limit=${RUN_LIMIT:-900}

# name, files (big: one 1 GiB file; files: 200 of 2 MiB), threads per item, batch size (ours only), items at
# once, CPU-bound processes beside
all_cases=(
    "big-t1-8k big 1 8192 1 0"
    "big-t5-8k big 5 8192 1 0"
    "big-t10-8k big 10 8192 1 0"
    "big-t1-64k big 1 65536 1 0"
    "big-t5-64k big 5 65536 1 0"
    "big-t10-64k big 10 65536 1 0"
    "files-j5-8k files 1 8192 5 0"
    "busy-t5-8k big 5 8192 1 2"
)
big_mib=1024
small_count=200
small_mib=2

bash scripts/setup.sh
# aria2c is only needed here, so the benchmark installs it rather than the build's setup.
missing=()
for package in aria2 time; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "bench-download: missing packages (${missing[*]}); run as root or install them with apt-get" >&2
        exit 1
    fi
    echo "bench-download: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# BUILD_DIR: an already configured build folder to use instead of the default preset's.
if [ -z "${BUILD_DIR:-}" ]; then
    cmake --preset default >/dev/null
fi
build=${BUILD_DIR:-build}
cmake --build "$build" -j "${JOBS:-2}" --target bench_download
bench_download=$PWD/$build/bench/bench_download

work=$(mktemp -d /dev/shm/vortlane-bench-download.XXXXXX)
source scripts/local-nginx.sh
busy_pids=()
stop_busy() {
    local pid
    for pid in "${busy_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    busy_pids=()
}
cleanup() {
    stop_busy
    nginx_stop
    rm -rf "$work"
}
trap cleanup EXIT

www=$work/www
out=$work/out
mkdir -p "$www/files" "$out"
echo "bench-download: writing the served files"
head -c $((big_mib * 1048576)) /dev/urandom >"$www/1g.bin"
for i in $(seq -f '%03g' "$small_count"); do
    head -c $((small_mib * 1048576)) /dev/urandom >"$www/files/f$i.bin"
done
chmod -R a+rX "$work"
# Expected sums by output name: both tools write each file under its URL's last segment.
(cd "$www" && sha256sum 1g.bin) >"$work/big.sha256"
(cd "$www/files" && sha256sum f*.bin) >"$work/files.sha256"
nginx_start "$work/nginx" "$www"
base=http://127.0.0.1:$nginx_port
big_urls=("$base/1g.bin")
files_urls=()
for i in $(seq -f '%03g' "$small_count"); do
    files_urls+=("$base/files/f$i.bin")
done
printf '%s\n' "${files_urls[@]}" >"$work/files.urls"

# Arithmetic on decimals: calc "1024 / 2.5".
calc() {
    awk "BEGIN { printf \"%.6f\", $1 }"
}

start_busy() {
    local i
    for ((i = 0; i < $1; ++i)); do
        sh -c 'while :; do :; done' &
        busy_pids+=($!)
    done
}

# Runs a tool once on a case after the rest, beside the case's busy processes; sets run_seconds, run_cpu,
# run_rss_kib, run_status ("ok", or what went wrong) and leaves its output in $work/run.log.
timed_run() {
    local files=$1 busy=$2
    shift 2
    sleep "$rest"
    start_busy "$busy"
    local started ended code=0
    started=$(date +%s.%N)
    /usr/bin/time -o "$work/time" -f '%U %S %M' timeout -k 10 "$run_limit" "$@" >"$work/run.log" 2>&1 || code=$?
    ended=$(date +%s.%N)
    stop_busy
    local user system
    read -r user system run_rss_kib < <(tail -n 1 "$work/time")
    run_seconds=$(calc "$ended - $started")
    run_cpu=$(calc "$user + $system")
    if [ "$code" -eq 124 ] || [ "$code" -eq 137 ]; then
        run_status="hung (killed after ${run_limit} s)"
    elif [ "$code" -ne 0 ]; then
        run_status="exit code $code"
    elif ! (cd "$out" && sha256sum --quiet -c "$work/$files.sha256" >"$work/check.log" 2>&1); then
        run_status="SHA-256 mismatch: $(grep -v ': OK$' "$work/check.log" | head -n 3 | tr '\n' ' ')"
    else
        run_status=ok
    fi
    rm -rf "$out"
    mkdir "$out"
}

median() {
    [ $# -eq 0 ] && { echo "-"; return; }
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m }'
}

row_format='%-12s %10s %6s %6s %6s %12s %6s %6s %6s  %s'
selected=${CASES:-}
table=()
for case_line in "${all_cases[@]}"; do
    read -r name files threads batch at_once busy <<<"$case_line"
    [ -n "$selected" ] && [[ " $selected " != *" $name "* ]] && continue
    if [ "$files" = big ]; then
        mib=$big_mib
        urls=("${big_urls[@]}")
        aria_input=("$base/1g.bin")
    else
        mib=$((small_count * small_mib))
        urls=("${files_urls[@]}")
        aria_input=(-i "$work/files.urls")
    fi
    ours_speed=() ours_cpu=() ours_anon=() ours_rss=() aria_speed=() aria_cpu=() aria_rss=()
    failures=()
    for ((run = 1; run <= runs; ++run)); do
        timed_run "$files" "$busy" "$bench_download" "$out" "$at_once" "$threads" "$batch" "${urls[@]}"
        anon_kib=$(grep -o 'anon_peak_kib=[0-9]*' "$work/run.log" | cut -d= -f2 || true)
        echo "$name run $run ours: $(printf '%.2f' "$run_seconds") s, CPU $(printf '%.2f' "$run_cpu") s," \
            "anon ${anon_kib:-?} KiB, RSS $run_rss_kib KiB: $run_status"
        if [ "$run_status" = ok ]; then
            ours_speed+=("$(calc "$mib / $run_seconds")")
            ours_cpu+=("$run_cpu")
            ours_anon+=("$(calc "$anon_kib / 1024")")
            ours_rss+=("$(calc "$run_rss_kib / 1024")")
        else
            failures+=("ours run $run: $run_status")
            sed 's/^/    /' "$work/run.log" | tail -n 20
        fi

        timed_run "$files" "$busy" aria2c --no-conf --console-log-level=error --summary-interval=0 \
            --download-result=hide --file-allocation=none --allow-overwrite=true --auto-file-renaming=false \
            -x "$threads" -s "$threads" -j "$at_once" -d "$out" "${aria_input[@]}"
        echo "$name run $run aria2c: $(printf '%.2f' "$run_seconds") s, CPU $(printf '%.2f' "$run_cpu") s," \
            "RSS $run_rss_kib KiB: $run_status"
        if [ "$run_status" = ok ]; then
            aria_speed+=("$(calc "$mib / $run_seconds")")
            aria_cpu+=("$run_cpu")
            aria_rss+=("$(calc "$run_rss_kib / 1024")")
        else
            failures+=("aria2c run $run: $run_status")
            sed 's/^/    /' "$work/run.log" | tail -n 20
        fi
    done
    ours=$(median "${ours_speed[@]}")
    aria=$(median "${aria_speed[@]}")
    ratio=-
    [ "$ours" != - ] && [ "$aria" != - ] && ratio=$(printf '%.2f' "$(calc "$ours / $aria")")
    matched=yes
    [ ${#failures[@]} -gt 0 ] && matched="no: ${failures[*]}"
    table+=("$(printf "$row_format" "$name" "$ours" "$(median "${ours_cpu[@]}")" \
        "$(median "${ours_anon[@]}")" "$(median "${ours_rss[@]}")" "$aria" "$(median "${aria_cpu[@]}")" \
        "$(median "${aria_rss[@]}")" "$ratio" "$matched")")
done

echo
echo "Medians of $runs runs, $rest s of rest before each; MiB/s over the process's wall time; memory in MiB"
echo "(ours: anonymous memory sampled in the process, and peak RSS; aria2c: peak RSS)."
printf "$row_format\n" case "ours MiB/s" "CPU s" "anon" "RSS" \
    "aria2c MiB/s" "CPU s" "RSS" ratio "every output matched"
printf '%s\n' "${table[@]}"
