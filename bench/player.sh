#!/usr/bin/env bash
# CPU time of the headless player (zenbrook-cli play --stats) against ffplay, and mpv when it is installed,
# playing the same 720p and 1080p H.264 files with sound, at the same picture size, one run each; prints
# the ratios (ours / peer) and the player's own figures: dropped pictures and the largest distance between
# picture and sound. Aims: no more CPU than ffplay, no dropped pictures at 720p, A/V within 40 ms.
# ffplay and mpv show their pictures on a virtual display (Xvfb), sound goes to silent drivers everywhere.
# Results go to the "Playback" section of docs/benchmarks.md.
#   bench/player.sh [BUILD_DIR]     (default: build)   env: SECONDS_OF_VIDEO (20)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
CLI="$BUILD_DIR/bin/zenbrook-cli"
LEN=${SECONDS_OF_VIDEO:-20}
[ -x "$CLI" ] || { echo "build zenbrook-cli first ($CLI missing)" >&2; exit 1; }

need() {  # installs a Debian package when its command is missing (as root, or through sudo)
  command -v "$1" >/dev/null && return 0
  local sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "$2" >/dev/null 2>&1 || true
  command -v "$1" >/dev/null
}
need ffplay ffmpeg || { echo "ffplay is needed" >&2; exit 1; }
need Xvfb xvfb || { echo "Xvfb is needed" >&2; exit 1; }
need /usr/bin/time time || { echo "/usr/bin/time is needed" >&2; exit 1; }
HAVE_MPV=0; need mpv mpv && HAVE_MPV=1

WORK=$(mktemp -d)
XPID=""
cleanup() { [ -n "$XPID" ] && kill "$XPID" 2>/dev/null; rm -rf "$WORK"; }
trap cleanup EXIT
# A display of its own for the peers' windows.
DISP=:$((90 + RANDOM % 100))
Xvfb "$DISP" -screen 0 1920x1080x24 >/dev/null 2>&1 &
XPID=$!
sleep 1
export SDL_AUDIODRIVER=dummy

cpu() {  # user + system seconds of the command (its output is dropped)
  /usr/bin/time -f "%U %S" -o "$WORK/time" "$@" >"$WORK/out" 2>/dev/null || true
  awk '{ printf "%.2f", $1 + $2 }' "$WORK/time"
}

printf '%-6s %-10s %9s %9s %9s %8s %8s %9s\n' "video" "peer" "ours (s)" "peer (s)" "ratio" "frames" "dropped" "A/V (ms)"
TABLE="| video | peer | zenbrook-cli CPU (s) | peer CPU (s) | ratio | pictures | dropped | max A/V (ms) |\n|---|---|---|---|---|---|---|---|\n"
for size in 1280x720 1920x1080; do
  name=${size#*x}p
  IN="$WORK/$name.mp4"
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$size:rate=25:duration=$LEN" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$LEN" -ac 2 \
    -c:v libx264 -preset medium -b:v 4M -pix_fmt yuv420p -c:a aac -b:a 128k "$IN"
  w=${size%x*}; h=${size#*x}
  ours=$(cpu "$CLI" play "$IN" --stats --size "$size")
  frames=$(sed -n 's/^frames=//p' "$WORK/out"); dropped=$(sed -n 's/^dropped=//p' "$WORK/out")
  offset=$(sed -n 's/^max_av_offset_ms=//p' "$WORK/out")
  peers=("ffplay")
  [ "$HAVE_MPV" = 1 ] && peers+=("mpv")
  for peer in "${peers[@]}"; do
    if [ "$peer" = ffplay ]; then
      theirs=$(DISPLAY=$DISP cpu ffplay -v error -autoexit -x "$w" -y "$h" "$IN")
    else
      theirs=$(DISPLAY=$DISP cpu mpv --no-config --really-quiet --ao=null --vo=x11 --geometry="${w}x${h}" \
        --autofit="${w}x${h}" "$IN")
    fi
    ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", (b > 0 ? a / b : 0) }')
    printf '%-6s %-10s %9s %9s %9s %8s %8s %9s\n' "$name" "$peer" "$ours" "$theirs" "$ratio" "$frames" \
      "$dropped" "$offset"
    TABLE+="| $name | $peer | $ours | $theirs | $ratio | $frames | $dropped | $offset |\n"
  done
done
echo
printf '%b' "$TABLE"
