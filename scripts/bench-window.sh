#!/usr/bin/env bash
# Benchmarks the window's downloads (bench_window: the window driven offscreen like a user) against the
# headless download controller (bench_download) on the same work: files in /dev/shm served by a private
# nginx on a free loopback port, written into a tmpfs folder that is emptied after every run. Each case runs
# both programs RUNS times (default 5), one after the other, with REST seconds (default 5) of rest before
# every timed run, at the controller's default batch size; every output is checked by SHA-256. Prints every
# run, then a table of medians: MiB/s, CPU seconds and peak memory of each, and the window against headless.
#
#   CASES="big-t5"                          only these cases (default: all, names as in the table)
#   RUNS, REST, RUN_LIMIT, BUILD_DIR, JOBS  as in scripts/bench-common.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-common.sh

# name, files (big: one 1 GiB file; files: 20 of 50 MiB), threads per item, items at once
all_cases=(
    "big-t5 big 5 1"
    "files-j5 files 1 5"
)
big_mib=1024
small_count=20
small_mib=50
# The controller's default, which the window keeps.
batch=8192

bench_install time
bench_build bench_download bench_window
bench_download=$PWD/$build/bench/bench_download
bench_window=$PWD/$build/bench/bench_window

bench_work bench-window
mkdir -p "$www/files"
echo "bench-window: writing the served files"
head -c $((big_mib * 1048576)) /dev/urandom >"$www/1g.bin"
# Numbered as the window numbers its rows, so that file N is also row N.
small_numbers=$(seq -f "%0${#small_count}g" "$small_count")
for i in $small_numbers; do
    head -c $((small_mib * 1048576)) /dev/urandom >"$www/files/f$i.bin"
done
chmod -R a+rX "$work"
# Expected sums by output name: headless writes each file under its URL's last segment; the window under its
# row's number and title (the URL's file name without extension), "1 1g.bin", "01 f01.bin".
(cd "$www" && sha256sum 1g.bin) >"$work/big.sha256"
(cd "$www/files" && sha256sum f*.bin) >"$work/files.sha256"
sed -E 's/  1g\.bin$/  1 1g.bin/' "$work/big.sha256" >"$work/big-window.sha256"
sed -E 's/  f([0-9]+)\.bin$/  \1 f\1.bin/' "$work/files.sha256" >"$work/files-window.sha256"
nginx_start "$work/nginx" "$www"
base=http://127.0.0.1:$nginx_port
big_urls=("$base/1g.bin")
files_urls=()
for i in $small_numbers; do
    files_urls+=("$base/files/f$i.bin")
done

row_format='%-10s %12s %6s %6s %6s %14s %6s %6s %6s %7s  %s'
selected=${CASES:-}
table=()
for case_line in "${all_cases[@]}"; do
    read -r name files threads at_once <<<"$case_line"
    [ -n "$selected" ] && [[ " $selected " != *" $name "* ]] && continue
    if [ "$files" = big ]; then
        mib=$big_mib
        urls=("${big_urls[@]}")
    else
        mib=$((small_count * small_mib))
        urls=("${files_urls[@]}")
    fi
    window_speed=() window_cpu=() window_anon=() window_rss=()
    headless_speed=() headless_cpu=() headless_anon=() headless_rss=()
    failures=()
    for ((run = 1; run <= runs; ++run)); do
        timed_run "$files-window" 0 "$bench_window" "$out" "$at_once" "$threads" "${urls[@]}"
        record_run "$name run $run window" window "$mib"
        timed_run "$files" 0 "$bench_download" "$out" "$at_once" "$threads" "$batch" "${urls[@]}"
        record_run "$name run $run headless" headless "$mib"
    done
    table+=("$(case_row "$row_format" "$name" window headless)")
done

echo
echo "Medians of $runs runs, $rest s of rest before each; MiB/s over the process's wall time; memory in MiB"
echo "(anonymous memory sampled in the process, and peak RSS)."
printf "$row_format\n" case "window MiB/s" "CPU s" "anon" "RSS" "headless MiB/s" "CPU s" "anon" "RSS" \
    "ratio" "every output matched"
printf '%s\n' "${table[@]}"
