#!/usr/bin/env bash
# Sets up and runs the headless station on the synthetic sky for a short while, then shows what it
# recorded.
#
#   scripts/run-station.sh
#
# Installs what is missing, builds the station and the filter module (release preset), registers the filter module into your hive
# (SKYVANE_REGISTRY, else ${XDG_CONFIG_HOME:-~/.config}/skyvane/registry.reg) and runs the station
# for under a minute on a synthetic night with a meteor every eight seconds. The first time, when
# your hive holds no settings yet, it gives the station a clip folder of its own, ~/skyvane-clips,
# with the detection area over the whole view and all three event bitmaps; settings you already
# have are left as they are. SKYVANE_VIDEO_SOURCES chooses another source.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh
# The release preset, as scripts/build.sh configures it; only what the station needs is built here.
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)" --target skyvane-station skyvane-register SkyvaneFilterF

bin=build/release/bin
station="$bin/skyvane-station"
module="$PWD/build/release/lib/SkyvaneFilterF.so"
hive="${SKYVANE_REGISTRY:-${XDG_CONFIG_HOME:-$HOME/.config}/skyvane/registry.reg}"
clips="$HOME/skyvane-clips"
# A finite night: meteors at 8, 16, ... 48 s, and time after the last for its clip to close.
sources="${SKYVANE_VIDEO_SOURCES:-synthetic:sky?meteor-every=8s,length=54s}"

echo "== registering $module into $hive"
"$bin/skyvane-register" "$module"

settings_key='[HKEY_LOCAL_MACHINE\SOFTWARE\Korvell\{E89D0BE4-B36E-425d-9BC5-A2C49A670B71}]'
if ! grep -qF "$settings_key" "$hive" 2>/dev/null || ! grep -q '^"mdt_dir"=' "$hive"; then
  echo "== first run: writing the station's settings (clip folder $clips)"
  mkdir -p "$clips"
  # A moment on an empty sky makes the program write every setting with its default ...
  SKYVANE_VIDEO_SOURCES="synthetic:sky?fast,length=1s" timeout -s INT 30 "$station" 2>/dev/null || true
  # ... then the folder, the area (the whole 640 x 480 video panel, whose left edge is at 152 in
  # the dialog) and the bitmaps (plain, map and detector) are set in the hive's text.
  escaped=$(printf '%s' "$clips" | sed -e 's/[\\"]/\\&/g' -e 's/[&|]/\\&/g')
  sed -i \
    -e "s|^\"mdt_dir\"=.*|\"mdt_dir\"=\"$escaped\"|" \
    -e 's|^"mdt_0left"=.*|"mdt_0left"=dword:00000098|' \
    -e 's|^"mdt_0top"=.*|"mdt_0top"=dword:00000002|' \
    -e 's|^"mdt_0right"=.*|"mdt_0right"=dword:00000318|' \
    -e 's|^"mdt_0bottom"=.*|"mdt_0bottom"=dword:000001e2|' \
    -e 's|^"mdt_store"=.*|"mdt_store"=dword:00000057|' \
    "$hive"
fi
dir=$(sed -n 's/^"mdt_dir"="\(.*\)"$/\1/p' "$hive" | sed -e 's/\\\\/\\/g' -e 's/\\"/"/g' | head -n 1)
mkdir -p "$dir"
started=$(mktemp)

echo "== running the station on $sources (clips go to $dir; Ctrl-C stops it early)"
SKYVANE_VIDEO_SOURCES="$sources" timeout -s INT 90 "$station" || true

echo
echo "== recorded in $dir"
found=0
while IFS= read -r clip; do
  found=1
  frames=$(ffprobe -v error -select_streams v:0 -count_frames -show_entries stream=nb_read_frames \
             -of default=nokey=1:noprint_wrappers=1 "$clip" 2>/dev/null || echo "?")
  printf '%s  %s frames  %s bytes\n' "$(basename "$clip")" "$frames" "$(stat -c %s "$clip")"
  for bmp in "${clip%.avi}.bmp" "${clip%.avi}M.bmp" "${clip%.avi}C.bmp"; do
    [ -f "$bmp" ] && printf '    %s\n' "$(basename "$bmp")"
  done
done < <(find "$dir" -maxdepth 1 -name 'M2*.avi' -newer "$started" | sort)
rm -f "$started"
if [ "$found" = 0 ]; then
  echo "(no new clips: see the station's log above)"
else
  cat <<EOF

Play a clip with   ffplay "$dir/<clip>.avi"   (or any video player: xdg-open "$dir/<clip>.avi").
Each clip has beside it the event's frame (.bmp), its map (M.bmp: red is the trail) and the
detector's view (C.bmp).
EOF
fi
