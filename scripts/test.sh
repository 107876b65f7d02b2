#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under Wine; ends with ctest's
# pass/fail summary and its exit code.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${QAVO_BUILD_DIR:-$top/build}
"$top/scripts/setup.sh"
"$top/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j"${QAVO_TEST_JOBS:-8}" --timeout 600
