#!/usr/bin/env bash
# Builds the tool and runs the whole test suite (widgets offscreen).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/build.sh default
export QT_QPA_PLATFORM=offscreen
ctest --preset default
