# Sourced by the download benchmarks (bench-download.sh, bench-window.sh), from the repository's root: their
# preparation, timed runs and statistics. Files are served from /dev/shm by the private nginx of
# local-nginx.sh and written into a tmpfs folder that is emptied after every run.
#
#   RUNS=5        timed runs of each program per case
#   REST=5        seconds of rest before every timed run (freed memory goes back to the host meanwhile)
#   RUN_LIMIT=900 seconds after which a run counts as hung and is killed
#   BUILD_DIR     an already configured build folder to use instead of the default preset's; JOBS as for
#                 scripts/bench.sh

runs=${RUNS:-5}
rest=${REST:-5}
run_limit=${RUN_LIMIT:-900}

source scripts/local-nginx.sh

# The build's packages and the given ones, which only the benchmarks need.
#   bench_install PACKAGE...
bench_install() {
    bash scripts/setup.sh "$@"
}

# Builds the given targets; sets build, the build folder relative to the root.
bench_build() {
    if [ -z "${BUILD_DIR:-}" ]; then
        cmake --preset default >/dev/null
    fi
    build=${BUILD_DIR:-build}
    cmake --build "$build" -j "${JOBS:-2}" --target "$@"
}

# Makes the work folder in /dev/shm (www: what nginx serves; out: the programs' output) and removes it, with
# the busy processes and nginx, when the script ends; sets work, www and out.
#   bench_work NAME
bench_work() {
    work=$(mktemp -d "/dev/shm/vortlane-$1.XXXXXX")
    www=$work/www
    out=$work/out
    mkdir -p "$www" "$out"
    trap bench_cleanup EXIT
}

bench_cleanup() {
    stop_busy
    nginx_stop
    rm -rf "$work"
}

# Writes COUNT files of MIB MiB of random bytes as www/files/f001.bin onwards, and their SHA-256 sums into
# $work/files.sha256 by file name: the programs compared write each file under its URL's last segment.
#   bench_small_files COUNT MIB
bench_small_files() {
    local i
    mkdir -p "$www/files"
    for i in $(seq -f '%03g' "$1"); do
        head -c $(($2 * 1048576)) /dev/urandom >"$www/files/f$i.bin"
    done
    (cd "$www/files" && sha256sum f*.bin) >"$work/files.sha256"
}

# Sets files_urls to the URLs of those files on the running nginx, in their order.
bench_small_file_urls() {
    local file
    files_urls=()
    for file in "$www"/files/f*.bin; do
        files_urls+=("http://127.0.0.1:$nginx_port/files/${file##*/}")
    done
}

# The nginx location that serves the album API from the pages bench_album_pages writes: a file per page, the
# query's albumId and page naming it.
album_api_location="location = /m-revision/common/album/queryAlbumTrackRecordsByPage {
            default_type application/json;
            try_files /album/\$arg_albumId-\$arg_page.json =404;
        }"

# Writes the album's pages into www/album for the given track URLs, PAGE_SIZE tracks a page. The titles are
# the files' names without ".bin", so that without numbering the CLI writes the names aria2c writes: title
# plus the play URL's extension.
#   bench_album_pages ALBUM PAGE_SIZE URL...
bench_album_pages() {
    local album=$1 page_size=$2 page i url title tracks
    shift 2
    local urls=("$@") count=$#
    mkdir -p "$www/album"
    # One page: {"ret":0,"data":{"totalCount":...,"trackDetailInfos":[{"trackInfo":{"title":...,"playPath":...}}]}}
    for ((page = 1; page * page_size - page_size < count; ++page)); do
        tracks=()
        for ((i = (page - 1) * page_size; i < page * page_size && i < count; ++i)); do
            url=${urls[i]}
            title=${url##*/}
            tracks+=("{\"trackInfo\":{\"title\":\"${title%.bin}\",\"playPath\":\"$url\"}}")
        done
        (
            IFS=,
            echo "{\"ret\":0,\"data\":{\"totalCount\":$count,\"trackDetailInfos\":[${tracks[*]}]}}"
        ) >"$www/album/$album-$page.json"
    done
    chmod -R a+rX "$www/album"
}

# The aria2c options every comparison uses: no configuration file, quiet, no preallocation, existing files
# replaced. Followed by the threads, the downloads at once, the folder and the URLs.
aria2c_options=(--no-conf --console-log-level=error --summary-interval=0 --download-result=hide
    --file-allocation=none --allow-overwrite=true --auto-file-renaming=false)

# Arithmetic on decimals: calc "1024 / 2.5".
calc() {
    awk "BEGIN { printf \"%.6f\", $1 }"
}

busy_pids=()
start_busy() {
    local i
    for ((i = 0; i < $1; ++i)); do
        sh -c 'while :; do :; done' &
        busy_pids+=($!)
    done
}

stop_busy() {
    stop_processes busy_pids
}

# Stops the processes whose ids the named array holds, and empties it.
#   stop_processes ARRAY
stop_processes() {
    local -n pids=$1
    local pid
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    pids=()
}

# Runs a program once after the rest, beside BUSY CPU-bound processes, and checks its output against
# $work/SUMS.sha256; sets run_seconds, run_cpu, run_rss_kib, run_status ("ok", or what went wrong) and leaves
# its output in $work/run.log.
#   timed_run SUMS BUSY COMMAND...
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

# After a timed_run of MIB MiB: prints the run under LABEL and keeps its figures in the arrays PREFIX_speed
# (MiB/s), PREFIX_cpu (s), PREFIX_anon (MiB, when the program reports its anonymous memory) and PREFIX_rss
# (MiB), or its failure in the array failures.
#   record_run LABEL PREFIX MIB
record_run() {
    local label=$1 mib=$3
    local -n speeds=$2_speed cpus=$2_cpu anons=$2_anon rsses=$2_rss
    local anon_kib anon_text=
    anon_kib=$(grep -o 'anon_peak_kib=[0-9]*' "$work/run.log" | cut -d= -f2 || true)
    [ -n "$anon_kib" ] && anon_text=" anon $anon_kib KiB,"
    echo "$label: $(printf '%.2f' "$run_seconds") s, CPU $(printf '%.2f' "$run_cpu") s,$anon_text" \
        "RSS $run_rss_kib KiB: $run_status"
    if [ "$run_status" != ok ]; then
        failures+=("$label: $run_status")
        sed 's/^/    /' "$work/run.log" | tail -n 20
        return 0
    fi
    speeds+=("$(calc "$mib / $run_seconds")")
    cpus+=("$run_cpu")
    [ -n "$anon_kib" ] && anons+=("$(calc "$anon_kib / 1024")")
    rsses+=("$(calc "$run_rss_kib / 1024")")
    return 0
}

median() {
    [ $# -eq 0 ] && { echo "-"; return; }
    printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%.2f", m }'
}

# The table row of a case: NAME; for FIRST and then SECOND the medians of what record_run kept under that
# prefix (MiB/s, CPU s, anonymous memory where the program reports it, RSS); FIRST's median speed against
# SECOND's; "yes" when every output matched, else the failures.
#   case_row FORMAT NAME FIRST SECOND
case_row() {
    local format=$1 name=$2 first=$3 second=$4
    local prefix kind figures fields=()
    for prefix in "$first" "$second"; do
        for kind in speed cpu anon rss; do
            [ "$kind" = anon ] && ! declare -p "${prefix}_anon" &>/dev/null && continue
            figures="${prefix}_$kind[@]"
            fields+=("$(median "${!figures}")")
        done
    done
    local first_speed="${first}_speed[@]" second_speed="${second}_speed[@]" ratio=- matched=yes
    first_speed=$(median "${!first_speed}")
    second_speed=$(median "${!second_speed}")
    if [ "$first_speed" != - ] && [ "$second_speed" != - ]; then
        ratio=$(printf '%.2f' "$(calc "$first_speed / $second_speed")")
    fi
    [ ${#failures[@]} -gt 0 ] && matched="no: ${failures[*]}"
    printf "$format" "$name" "${fields[@]}" "$ratio" "$matched"
}
