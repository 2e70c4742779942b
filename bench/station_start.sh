#!/usr/bin/env bash
# What a start of the station costs: CPU time, minor page faults and peak memory of a station that
# starts, watches one second of video and closes, on the synthetic sky and on a one-second Y4M
# night (neither needs FFmpeg's libraries), and on the same night as an H.264 file when ffmpeg is
# there to make it (the one that loads them).
#
#   bench/station_start.sh [BUILD_DIR [BASELINE_BUILD_DIR]]     (default build/release)
#
# With a baseline build the two run in turns (build, baseline, build, ...) and each line gives the
# ratio of their means. ROUNDS sets the runs of each build on each source (default 5). CPU time is
# the process's user + system time from wait4, to the microsecond.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
baseline="${2:-}"
rounds="${ROUNDS:-5}"
work=$(mktemp -d /tmp/skyvane-start-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# One hive per build with its module registered and the clip folder in the work folder. Each build
# runs on its own libraries, also when it has been copied away from where it was built.
prepare() {
  local b="$1" hive="$2"
  LD_LIBRARY_PATH="$b/lib" SKYVANE_REGISTRY="$hive" "$b/bin/skyvane-register" -s "$b/lib/SkyvaneFilterF.so"
  LD_LIBRARY_PATH="$b/lib" SKYVANE_REGISTRY="$hive" SKYVANE_VIDEO_SOURCES="synthetic:sky?fast,length=1s" \
    "$b/bin/skyvane-station" 2>/dev/null
  sed -i -e "s|^\"mdt_dir\"=.*|\"mdt_dir\"=\"$work/clips\"|" "$hive"
}
mkdir -p "$work/clips"
prepare "$build" "$work/build.reg"
[ -z "$baseline" ] || prepare "$baseline" "$work/baseline.reg"
"$build/bin/make_night" "$work/night.y4m" 30 1000
sources=("synthetic sky|synthetic:sky?length=1s" "Y4M night|y4m:$work/night.y4m")
if command -v ffmpeg >/dev/null; then
  ffmpeg -v error -y -i "$work/night.y4m" -c:v libx264 -pix_fmt yuv420p "$work/night.mp4"
  sources+=("H.264 file|file:$work/night.mp4")
fi

# Runs one station to its end and prints "cpu_seconds minor_faults peak_kib".
run_once() {
  local b="$1" hive="$2" source="$3"
  LD_LIBRARY_PATH="$b/lib" SKYVANE_REGISTRY="$hive" SKYVANE_VIDEO_SOURCES="$source" \
    python3 - "$b/bin/skyvane-station" <<'EOF'
import os, subprocess, sys
child = subprocess.Popen([sys.argv[1]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, _, usage = os.wait4(child.pid, 0)
print(f"{usage.ru_utime + usage.ru_stime:.6f} {usage.ru_minflt} {usage.ru_maxrss}")
EOF
  rm -f "$work"/clips/M2*
}

for entry in "${sources[@]}"; do
  name="${entry%%|*}" source="${entry#*|}"
  results=()
  for ((r = 1; r <= rounds; r++)); do
    results+=("build $(run_once "$build" "$work/build.reg" "$source")")
    [ -z "$baseline" ] || results+=("baseline $(run_once "$baseline" "$work/baseline.reg" "$source")")
  done
  printf '%s\n' "${results[@]}" | awk -v name="$name" -v rounds="$rounds" '
    { cpu[$1] += $2; faults[$1] += $3; rss[$1] += $4; runs[$1]++ }
    END {
      printf "station start and 1 s of video, %s (%d round(s))\n", name, rounds
      for (who in cpu) {
        m[who] = cpu[who] / runs[who]; f[who] = faults[who] / runs[who]; r[who] = rss[who] / runs[who]
        printf "  %-8s CPU %.1f ms, %.0f minor page faults, peak memory %.1f MiB\n", who, m[who] * 1000, f[who], r[who] / 1024
      }
      if ("baseline" in m)
        printf "  build / baseline: CPU %.2fx, page faults %.2fx, peak memory %.2fx\n",
               m["build"] / m["baseline"], f["build"] / f["baseline"], r["build"] / r["baseline"]
    }'
done
