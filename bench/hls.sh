#!/usr/bin/env bash
# HLS benchmark: the same stream from the local test site, every connection limited to RATE bytes/s, fetched
# by zenbrook-cli download (the master playlist: highest variant, segments over five connections, joined
# into an MP4) and by ffmpeg -http_multiple 0 -i URL -c copy (the same variant's playlist, one segment at a
# time), in one run; then ffmpeg as it runs by default (it fetches the next segment while reading one: two
# connections). Prints the times, the ratios (aim: at most 0.3 against one segment at a time) and whether
# the MP4s hold the same packets (timestamps and sizes, as ffprobe -show_packets reads them).
# Usage: bench/hls.sh [BUILD_DIR] [SECONDS] [RATE]   (defaults: build, 60 s of video, 250000 bytes/s;
#   needs zenbrook-cli and zenbrook-testsite built, and ffmpeg and ffprobe)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
SECONDS_OF_VIDEO=${2:-60}
RATE=${3:-250000}
[[ "$BUILD" = /* ]] || BUILD="$ROOT/$BUILD"
BIN="$BUILD/bin"
for c in ffmpeg ffprobe; do command -v "$c" >/dev/null || { echo "missing $c" >&2; exit 1; }; done

source "$ROOT/bench/site_common.sh"

echo "making $SECONDS_OF_VIDEO s of HLS streams ..." >&2
"$ROOT/tools/testsite/make_hls.sh" ffmpeg "$WORK/media/hls" "$SECONDS_OF_VIDEO"
bench_start_site --videos 1 --media "$WORK/media"
mkdir -p "$WORK/home"
printf '[Settings]\nSaveDir=%s/out/\n[Task]\nTimeOut=60\n' "$WORK" >"$WORK/home/config.ini"
MASTER="$BASE/hls/_rate=$RATE/plain/master.m3u8"
MEDIA="$BASE/hls/_rate=$RATE/plain/v2/index.m3u8"

now() { date +%s.%N; }
t0=$(now)
ZENBROOK_HOME="$WORK/home" "$BIN/zenbrook-cli" download "$MASTER" --name zenbrook.mp4 >/dev/null 2>"$WORK/err" ||
  { cat "$WORK/err" >&2; exit 1; }
t1=$(now)
ffmpeg -v error -y -http_multiple 0 -i "$MEDIA" -c copy "$WORK/ffmpeg.mp4"
t2=$(now)
ffmpeg -v error -y -i "$MEDIA" -c copy "$WORK/ffmpeg2.mp4"
t3=$(now)

packets() { ffprobe -v error -show_entries packet=stream_index,pts,dts,duration,size,flags -of csv "$1"; }
same=no
cmp -s <(packets "$WORK/out/zenbrook.mp4") <(packets "$WORK/ffmpeg.mp4") &&
  cmp -s <(packets "$WORK/out/zenbrook.mp4") <(packets "$WORK/ffmpeg2.mp4") && same=yes
count=$(packets "$WORK/ffmpeg.mp4" | wc -l)
size=$(stat -c %s "$WORK/out/zenbrook.mp4")
segments=$(grep -c '^seg' "$WORK/media/hls/plain/v2/index.m3u8")
awk -v z="$(echo "$t1 - $t0" | bc)" -v f="$(echo "$t2 - $t1" | bc)" -v f2="$(echo "$t3 - $t2" | bc)" -v same="$same" -v n="$count" \
    -v size="$size" -v segs="$segments" -v rate="$RATE" 'BEGIN {
  printf "stream: %d segments, MP4 of %d bytes, %d packets; %d bytes/s per connection\n", segs, size, n, rate
  printf "zenbrook-cli download                %7.2f s\n", z
  printf "ffmpeg -http_multiple 0 -c copy      %7.2f s   ratio %.3f (aim <= 0.3)\n", f, z / f
  printf "ffmpeg -c copy (two connections)     %7.2f s   ratio %.3f\n", f2, z / f2
  printf "same packets                         %s\n", same
}'
