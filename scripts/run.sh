#!/usr/bin/env bash
# Builds the tool and starts it on the demo albums, served from this machine (scripts/demo.sh), so that it
# works offline; with --live, against the service's own album API instead.
#   bash scripts/run.sh [--live] [window arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "${1:-}" != --live ]; then
    exec bash scripts/demo.sh "$@"
fi
shift
bash scripts/build.sh default
# The service's host, whatever the caller's environment points the album API at.
exec env -u VORTLANE_API_BASE ./build/vortlane "$@"
