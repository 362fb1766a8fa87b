#!/usr/bin/env bash
# Play while downloading: zenbrook-cli download ADDRESS --play --stats against the local test site, every
# connection limited so that the five together carry twice the video's bit rate. Prints, for an MP4 with
# its index at the front (faststart) and one with it at the end: the first picture's time from the
# command's start, the stalls and their length; the time from a start 60% into the video (a region not
# downloaded yet) to its first picture; and the download's time with --play against the same download
# without it (ratio, aim <= 1.05). Aims: first picture within 3 s, no stall, the start in a missing region
# within 3 s, the index at the end no slower than at the front.
#   bench/stream.sh [BUILD_DIR]   (default: build)   env: SECONDS_OF_VIDEO (30), SIZE (1280x720),
#                                                         KBITS (video bit rate, 1500), RUNS (1)
# Results go to the "Play while downloading" section of docs/benchmarks.md.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
BIN="$BUILD_DIR/bin"
LEN=${SECONDS_OF_VIDEO:-30}
SIZE=${SIZE:-1280x720}
KBITS=${KBITS:-1500}
RUNS=${RUNS:-1}
command -v ffmpeg >/dev/null || { echo "ffmpeg is needed" >&2; exit 1; }

source bench/site_common.sh
export SDL_AUDIODRIVER=dummy

for layout in fast tail; do
  flags=(); [ "$layout" = fast ] && flags=(-movflags +faststart)
  ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=$SIZE:rate=25:duration=$LEN" \
    -f lavfi -i "sine=frequency=440:sample_rate=48000:duration=$LEN" -ac 2 \
    -c:v libx264 -preset veryfast -b:v "${KBITS}k" -maxrate "${KBITS}k" -bufsize "$((KBITS * 2))k" -g 50 \
    -pix_fmt yuv420p -c:a aac -b:a 96k "${flags[@]}" "$WORK/$layout.mp4"
done
cat >"$WORK/catalog.json" <<JSON
{"videos": [{"id": "zbstreamfst", "media": "$WORK/fast.mp4"},
            {"id": "zbstreamtal", "media": "$WORK/tail.mp4"}]}
JSON
bench_start_site --catalog "$WORK/catalog.json"
mkdir -p "$WORK/home"
printf '[Site]\nBaseURL=%s\n[Task]\nTimeOut=60\n' "$BASE" >"$WORK/home/config.ini"

BYTES=$(stat -c %s "$WORK/fast.mp4")
# Five connections together at twice the file's mean rate.
RATE=$((BYTES * 2 / LEN / 5))
START=$((LEN * 6 / 10))

# zb ID [ARGS...]: downloads the entry, checks it byte for byte, leaves the --stats lines in $WORK/stats
# and the command's wall time in $WORK/wall.
zb() {
  local id=$1; shift
  local out="$WORK/out"
  rm -rf "$out"
  local t0 t1; t0=$(date +%s.%N)
  ZENBROOK_HOME="$WORK/home" "$BIN/zenbrook-cli" download "$BASE/get_video?video_id=$id&rate=$RATE" \
    --dir "$out" --name v.mp4 "$@" >"$WORK/stats" 2>"$WORK/err" || { cat "$WORK/err" >&2; exit 1; }
  t1=$(date +%s.%N)
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f", b - a }' >"$WORK/wall"
  local src="$WORK/fast.mp4"; [ "$id" = zbstreamtal ] && src="$WORK/tail.mp4"
  cmp -s "$out/v.mp4" "$src" || { echo "$id: the downloaded file differs" >&2; exit 1; }
}
stat_of() { sed -n "s/^$1=//p" "$WORK/stats" | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

echo "zenbrook-cli download --play, $SIZE ${KBITS} kbit/s, $LEN s, $BYTES bytes, $RATE B/s per connection, site $BASE"
printf '%-22s %10s %7s %10s %12s %11s %11s %6s\n' case first_pic stalls stall_s start_pic download_s plain_s ratio
TABLE="| case | first picture (s) | stalls (from ${START} s) | stalled, s (from ${START} s) | first picture from ${START} s (s) | download with --play (s) | without (s) | ratio |\n|---|---|---|---|---|---|---|---|\n"
for run in $(seq "$RUNS"); do
  for id in zbstreamfst zbstreamtal; do
    label=faststart; [ "$id" = zbstreamtal ] && label="index at the end"
    zb "$id" --play --stats
    first=$(stat_of first_picture_s); stalls=$(stat_of stalls); stall=$(stat_of stall_s); dl=$(stat_of download_s)
    zb "$id" --play --stats --start "$START"
    startpic=$(stat_of start_picture_s); stalls2=$(stat_of stalls); stall2=$(stat_of stall_s)
    zb "$id"
    plain=$(cat "$WORK/wall")
    r=$(ratio "$dl" "$plain")
    printf '%-22s %10s %7s %10s %12s %11s %11s %6s\n' "$label" "$first" "$stalls/$stalls2" "$stall/$stall2" \
      "${startpic:-none}" "$dl" "$plain" "$r"
    TABLE+="| $label (run $run) | $first | $stalls ($stalls2) | $stall ($stall2) | ${startpic:-none} | $dl | $plain | $r |\n"
  done
done
echo
printf '%b' "$TABLE"
