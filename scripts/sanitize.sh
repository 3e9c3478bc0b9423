#!/usr/bin/env bash
# Builds and runs the test suite under AddressSanitizer with UndefinedBehaviorSanitizer, then ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
for preset in asan tsan; do
    bash scripts/build.sh "$preset"
    QT_QPA_PLATFORM=offscreen ctest --preset "$preset"
done
