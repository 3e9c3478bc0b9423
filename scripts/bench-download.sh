#!/usr/bin/env bash
# Benchmarks the download controller (bench_download, headless) against aria2c on the same work: files in
# /dev/shm served by a private nginx on a free loopback port, written into a tmpfs folder that is emptied after
# every run. Each case runs both tools RUNS times (default 5), one after the other, with REST seconds (default
# 5) of rest before every timed run; every output is checked by SHA-256. Prints every run, then a table of
# medians: MiB/s, CPU seconds and peak memory of each tool, and ours against aria2c.
#
#   CASES="big-t5-8k files-j5-8k"  only these cases (default: all, names as in the table)
#   RUNS, REST, RUN_LIMIT, BUILD_DIR, JOBS  as in scripts/bench-common.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-common.sh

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

# aria2c is only needed here, so the benchmark installs it rather than the build's setup.
bench_install aria2 time
bench_build bench_download
bench_download=$PWD/$build/bench/bench_download

bench_work bench-download
echo "bench-download: writing the served files"
head -c $((big_mib * 1048576)) /dev/urandom >"$www/1g.bin"
bench_small_files "$small_count" "$small_mib"
chmod -R a+rX "$work"
# Expected sums by output name: both tools write each file under its URL's last segment.
(cd "$www" && sha256sum 1g.bin) >"$work/big.sha256"
nginx_start "$work/nginx" "$www"
base=http://127.0.0.1:$nginx_port
big_urls=("$base/1g.bin")
bench_small_file_urls
printf '%s\n' "${files_urls[@]}" >"$work/files.urls"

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
        record_run "$name run $run ours" ours "$mib"

        timed_run "$files" "$busy" aria2c "${aria2c_options[@]}" \
            -x "$threads" -s "$threads" -j "$at_once" -d "$out" "${aria_input[@]}"
        record_run "$name run $run aria2c" aria "$mib"
    done
    table+=("$(case_row "$row_format" "$name" ours aria)")
done

echo
echo "Medians of $runs runs, $rest s of rest before each; MiB/s over the process's wall time; memory in MiB"
echo "(ours: anonymous memory sampled in the process, and peak RSS; aria2c: peak RSS)."
printf "$row_format\n" case "ours MiB/s" "CPU s" "anon" "RSS" \
    "aria2c MiB/s" "CPU s" "RSS" ratio "every output matched"
printf '%s\n' "${table[@]}"
