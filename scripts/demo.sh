#!/usr/bin/env bash
# Builds everything, serves the demo albums on 127.0.0.1 and starts the tool pointed at them, in demo mode;
# the server stops when the tool exits. The port is a free one the system chooses; DEMO_PORT=<n> names one.
set -euo pipefail
cd "$(dirname "$0")/.."
port=${DEMO_PORT:-0}
bash scripts/build.sh default

log=$(mktemp)
./build/demo/vortlane-demo-server --port "$port" >"$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; rm -f "$log"' EXIT

# The server prints its address and albums once it listens, or exits (for example when the port is taken).
until grep -q "Stop with" "$log"; do
    if ! kill -0 "$server" 2>/dev/null; then
        cat "$log" >&2
        echo "demo: the demo server did not start; try another port with DEMO_PORT=<n>" >&2
        exit 1
    fi
    sleep 0.1
done
cat "$log"
base=$(sed -n 's/^Demo album server at //p' "$log")
VORTLANE_API_BASE=$base ./build/vortlane --demo "$@"
