#!/usr/bin/env bash
# Installs what is missing, builds and runs the default test run (everything but the slow label).
#   scripts/test.sh            release build, default tests
#   scripts/test.sh asan       the same under address + undefined sanitizers (tsan likewise)
#   scripts/test.sh release -L slow    only the slow tests (soak, files over 1 GB)
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-release}"
shift || true
scripts/install-deps.sh
scripts/build.sh "$preset"
if [ $# -gt 0 ]; then
  # The preset's environment (the sanitizers' options and suppressions) still applies; its label
  # filter gives way to the caller's own.
  ctest --preset "$preset" -j "$(nproc)" --label-exclude '^$' "$@"
else
  ctest --preset "$preset" -j "$(nproc)"
fi
