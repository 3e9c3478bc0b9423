#!/usr/bin/env bash
# Runs the full forms of the soak scenarios (the suite runs their short forms): a hundred downloads against a
# server answering with faults (ten rounds, larger files), a thousand transfer threads at once, downloads
# into a full file system, the window's scenarios (faults, a storm of commands, closing under traffic, a
# thousand threads), and forty interruptions of the command line by every signal at random moments. One
# progress line per scenario, then each scenario's report.
#
#   VORTLANE_SOAK_SEED=<n>   another seed for the faults (each run prints the seeds it used)
#   BUILD_DIR                an already configured build folder (default: the default preset's)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${BUILD_DIR:-}" ]; then
    bash scripts/setup.sh
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
    cmake --preset default >/dev/null
fi
build=${BUILD_DIR:-build}
# Test programs, named as their targets: the engine's scenarios, the window's, and the command line killed
# and run again.
scenarios=(download_soakChaosTest download_soakScaleTest download_soakFullDiskTest app_windowSoakTest
    cli_cliContinueTest)
cmake --build "$build" -j "${JOBS:-2}" --target "${scenarios[@]}"

export VORTLANE_SOAK=full QT_QPA_PLATFORM=offscreen
log=$(mktemp)
trap 'rm -f "$log"' EXIT
failed=0
for scenario in "${scenarios[@]}"; do
    started=$(date +%s)
    echo "soak: $scenario running (full form) ..."
    status=passed
    "$build/tests/$scenario" >"$log" 2>&1 || status=FAILED
    grep -q '^\[  SKIPPED \]' "$log" && status=skipped
    echo "soak: $scenario $status after $(($(date +%s) - started)) s"
    grep -E '^\[ soak     \]|^\[  SKIPPED \]|Failure|^[^[].*(Which is|Expected)' "$log" | sed 's/^/    /' || true
    [ "$status" = FAILED ] && { tail -n 40 "$log" | sed 's/^/    /'; failed=1; }
done
exit "$failed"
