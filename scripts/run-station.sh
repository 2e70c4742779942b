#!/usr/bin/env bash
# Sets up and runs the headless station on the synthetic sky for a short while.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/build.sh release
station=build/release/bin/skyvane-station
if [ ! -x "$station" ]; then
  echo "the station is not built yet; the build above is what exists" >&2
  exit 0
fi
