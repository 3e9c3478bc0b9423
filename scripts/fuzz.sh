#!/usr/bin/env bash
# Builds the fuzzers of fuzz/ with clang and libFuzzer in build-fuzz, then runs each for FUZZ_SECONDS
# (default 60) from its seeds in fuzz/corpus/<name>/. Inputs it finds go to a scratch folder, not into the
# repository; a crash stops the run and leaves its input in build-fuzz/fuzz-crashes/ with the command that
# replays it.
#
#   FUZZERS="urlParser httpDate"   only these fuzzers (default: every fuzz/*Fuzzer.cpp)
#   FUZZ_SECONDS=600               a longer run of each
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz

bash scripts/setup.sh
export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
    -DBUILD_TESTING=OFF -DVORTLANE_FUZZ=ON >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target fuzzers

names=${FUZZERS:-$(for source in fuzz/*Fuzzer.cpp; do basename "$source" Fuzzer.cpp; done)}
crashes=$PWD/$build/fuzz-crashes
mkdir -p "$crashes"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for name in $names; do
    echo "fuzz: $name for $seconds s"
    mkdir -p "$scratch/$name"
    # The first folder takes the new inputs; the seeds are only read.
    if ! "$build/fuzz/${name}Fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
        -artifact_prefix="$crashes/$name-" -print_final_stats=1 "$scratch/$name" "fuzz/corpus/$name" \
        >"$scratch/$name.log" 2>&1; then
        tail -n 60 "$scratch/$name.log"
        echo "fuzz: $name failed; replay with: $build/fuzz/${name}Fuzzer $crashes/$name-<file>" >&2
        exit 1
    fi
    grep -E '^stat::number_of_executed_units|^Done' "$scratch/$name.log" | sed "s/^/fuzz: $name: /" || true
done
echo "fuzz: every fuzzer ran ${seconds} s without a failure"
