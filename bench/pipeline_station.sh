#!/usr/bin/env bash
# The station in real time: CPU time per second of video and peak memory, on the station's own
# synthetic sky and on a recorded Y4M night played in real time, a meteor every 8 s in both (so
# that graphs are rebuilt and clips written as on a real night).
#
#   bench/pipeline_station.sh [BUILD_DIR [BASELINE_BUILD_DIR]]     (default build/release)
#
# With a baseline build the two run in turns (build, baseline, build, ...) on the same nights and
# each line gives the ratio of their means. Settings through the environment:
#   SECONDS_OF_VIDEO  length of each night (default 60)
#   ROUNDS            runs of each build on each night (default 1)
#   SIZE              capture size WIDTHxHEIGHT (default 320x240); other sizes need a build that
#                     reads the capture_width and capture_height extension settings
# CPU time is the process's user + system time from wait4, to the microsecond.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build/release}"
baseline="${2:-}"
seconds="${SECONDS_OF_VIDEO:-60}"
rounds="${ROUNDS:-1}"
size="${SIZE:-320x240}"
width="${size%x*}" height="${size#*x}"
work=$(mktemp -d /tmp/skyvane-station-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT

# One hive per build, its module registered, the clip folder in the work folder and the area over
# the whole view.
prepare() {
  local b="$1" hive="$2"
  SKYVANE_REGISTRY="$hive" "$b/bin/skyvane-register" -s "$b/lib/SkyvaneFilterF.so"
  SKYVANE_REGISTRY="$hive" SKYVANE_VIDEO_SOURCES="synthetic:sky?fast,length=1s" "$b/bin/skyvane-station" 2>/dev/null
  sed -i -e "s|^\"mdt_dir\"=.*|\"mdt_dir\"=\"$work/clips\"|" \
         -e 's|^"mdt_0left"=.*|"mdt_0left"=dword:00000098|' -e 's|^"mdt_0top"=.*|"mdt_0top"=dword:00000002|' \
         -e 's|^"mdt_0right"=.*|"mdt_0right"=dword:00000318|' -e 's|^"mdt_0bottom"=.*|"mdt_0bottom"=dword:000001e2|' \
         "$hive"
  if [ "$size" != 320x240 ]; then
    printf '\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Skyvane\\Extensions]\n"capture_width"=dword:%08x\n"capture_height"=dword:%08x\n' \
      "$width" "$height" >>"$hive"
  fi
}
mkdir -p "$work/clips"
prepare "$build" "$work/build.reg"
[ -z "$baseline" ] || prepare "$baseline" "$work/baseline.reg"
"$build/bin/make_night" "$work/night.y4m" $((seconds * 30)) 240 "$width" "$height"

# Runs one station to its end and prints "cpu_seconds peak_kib clips".
run_once() {
  local b="$1" hive="$2" source="$3"
  rm -rf "$work/clips" && mkdir -p "$work/clips"
  SKYVANE_REGISTRY="$hive" SKYVANE_VIDEO_SOURCES="$source" python3 - "$b/bin/skyvane-station" <<'EOF'
import os, subprocess, sys
child = subprocess.Popen([sys.argv[1]], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
_, _, usage = os.wait4(child.pid, 0)
print(f"{usage.ru_utime + usage.ru_stime:.6f} {usage.ru_maxrss}", end=" ")
EOF
  find "$work/clips" -name 'M2*.avi' | wc -l
}

measure() {
  local name="$1" source="$2"
  local results=()
  for ((r = 1; r <= rounds; r++)); do
    results+=("build $(run_once "$build" "$work/build.reg" "$source")")
    [ -z "$baseline" ] || results+=("baseline $(run_once "$baseline" "$work/baseline.reg" "$source")")
  done
  printf '%s\n' "${results[@]}" | awk -v name="$name" -v n="$seconds" -v size="$size" -v rounds="$rounds" '
    { cpu[$1] += $2; if ($3 > rss[$1]) rss[$1] = $3; clips[$1] = $4; runs[$1]++ }
    END {
      printf "station, real time, %d s of %s video, %s (%d round(s))\n", n, size, name, rounds
      for (who in cpu) {
        mean[who] = cpu[who] / runs[who]
        printf "  %-8s CPU %.1f ms per second of video (%.2f%% of one core), peak memory %.1f MiB, %d clips\n",
               who, mean[who] * 1000 / n, mean[who] * 100 / n, rss[who] / 1024, clips[who]
      }
      if ("baseline" in mean) printf "  build / baseline CPU: %.2fx\n", mean["build"] / mean["baseline"]
    }'
}
measure "synthetic sky, a meteor every 8 s" "synthetic:sky?meteor-every=8s,length=${seconds}s"
measure "Y4M night, a meteor every 8 s" "y4m:$work/night.y4m"
