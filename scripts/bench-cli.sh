#!/usr/bin/env bash
# Benchmarks vortlane-cli against aria2c on one album: 200 tracks of 2 MiB in /dev/shm, served with the
# album's pages by a private nginx on a free loopback port, written into a tmpfs folder that is emptied after
# every run. The CLI lists the album from those pages and downloads it, five at once; aria2c gets the same
# URLs from a list with -j5. Each runs RUNS times (default 5), one after the other, with REST seconds (default
# 5) of rest before every timed run; every output is checked by SHA-256. Prints every run, then the medians:
# MiB/s over the wall time, CPU seconds and peak RSS of each, and the CLI against aria2c.
#
#   RUNS, REST, RUN_LIMIT, BUILD_DIR, JOBS  as in scripts/bench-common.sh
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/bench-common.sh

count=200
mib=2
at_once=5
album=2000200
page_size=20 # the album API's tracks per page

bench_install aria2 time
bench_build vortlane-cli
cli=$PWD/$build/cli/vortlane-cli

bench_work bench-cli
echo "bench-cli: writing the served files"
bench_small_files "$count" "$mib"
chmod -R a+rX "$work"
# The album API answers from a file per page, the query's albumId and page naming it.
nginx_start "$work/nginx" "$www" "$album_api_location"
bench_small_file_urls
printf '%s\n' "${files_urls[@]}" >"$work/files.urls"

bench_album_pages "$album" "$page_size" "${files_urls[@]}"
export VORTLANE_API_BASE=http://127.0.0.1:$nginx_port
"$cli" list "$album" >"$work/listed"
[ "$(wc -l <"$work/listed")" -eq "$count" ] || {
    echo "bench-cli: vortlane-cli list $album printed $(wc -l <"$work/listed") tracks, not $count" >&2
    exit 1
}

total_mib=$((count * mib))
cli_speed=() cli_cpu=() cli_rss=() aria_speed=() aria_cpu=() aria_rss=()
failures=()
for ((run = 1; run <= runs; ++run)); do
    timed_run files 0 "$cli" get "$album" -o "$out" -j "$at_once" -x 1 --no-number --quiet
    record_run "run $run vortlane-cli" cli "$total_mib"

    timed_run files 0 aria2c "${aria2c_options[@]}" -x 1 -s 1 -j "$at_once" -d "$out" -i "$work/files.urls"
    record_run "run $run aria2c" aria "$total_mib"
done

row_format='%-14s %10s %6s %6s %12s %6s %6s %6s  %s\n'
echo
echo "Medians of $runs runs, $rest s of rest before each: $count files of $mib MiB, $at_once at once, one"
echo "connection each; MiB/s over the process's wall time (${total_mib} MiB / seconds); peak RSS in MiB."
printf "$row_format" case "cli MiB/s" "CPU s" "RSS" "aria2c MiB/s" "CPU s" "RSS" ratio "every output matched"
case_row "$row_format" "album-j$at_once" cli aria
# The medians against aria2c's: wall time (from the median speed, as every run moves the same bytes) and CPU.
cli_speed_median=$(median "${cli_speed[@]}")
aria_speed_median=$(median "${aria_speed[@]}")
cli_cpu_median=$(median "${cli_cpu[@]}")
aria_cpu_median=$(median "${aria_cpu[@]}")
if [ ${#failures[@]} -eq 0 ]; then
    echo "Wall time: vortlane-cli $(printf '%.2f' "$(calc "$total_mib / $cli_speed_median")") s," \
        "aria2c $(printf '%.2f' "$(calc "$total_mib / $aria_speed_median")") s;" \
        "CPU of vortlane-cli against aria2c: $(printf '%.2f' "$(calc "$cli_cpu_median / $aria_cpu_median")")"
fi
