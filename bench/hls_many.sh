#!/usr/bin/env bash
# HLS benchmark for long playlists: one stream of N segments (the local site repeats a variant's one-second
# MPEG-TS segments, about 37 kB each for v1, with a discontinuity at each repetition), no rate limit,
# fetched by zenbrook-cli download (segments over five connections, joined into an MP4) and by
# ffmpeg -i URL -c copy in one run. Prints both times, the ratio (aim: at most 1) and the segments per second.
# Usage: bench/hls_many.sh [BUILD_DIR] [SEGMENTS] [VARIANT]   (defaults: build, 3000, v1;
#   needs zenbrook-cli and zenbrook-testsite built, and ffmpeg)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=${1:-build}
SEGMENTS=${2:-3000}
VARIANT=${3:-v1}
[[ "$BUILD" = /* ]] || BUILD="$ROOT/$BUILD"
BIN="$BUILD/bin"
command -v ffmpeg >/dev/null || { echo "missing ffmpeg" >&2; exit 1; }

source "$ROOT/bench/site_common.sh"

echo "making the HLS streams ..." >&2
"$ROOT/tools/testsite/make_hls.sh" ffmpeg "$WORK/media/hls" 6
bench_start_site --videos 1 --media "$WORK/media"
mkdir -p "$WORK/home"
printf '[Settings]\nSaveDir=%s/out/\n[Task]\nTimeOut=60\n' "$WORK" >"$WORK/home/config.ini"
MEDIA="$BASE/hls/_repeat=$SEGMENTS/plain/$VARIANT/index.m3u8"

now() { date +%s.%N; }
t0=$(now)
ZENBROOK_HOME="$WORK/home" "$BIN/zenbrook-cli" download "$MEDIA" --name zenbrook.mp4 >/dev/null 2>"$WORK/err" ||
  { tail -5 "$WORK/err" >&2; exit 1; }
t1=$(now)
ffmpeg -v error -y -i "$MEDIA" -c copy "$WORK/ffmpeg.mp4" 2>"$WORK/ffmpeg.err" || { tail -5 "$WORK/ffmpeg.err" >&2; exit 1; }
t2=$(now)
segsize=$(stat -c %s "$WORK/media/hls/plain/$VARIANT/seg001.ts")
awk -v z="$(echo "$t1 - $t0" | bc)" -v f="$(echo "$t2 - $t1" | bc)" -v n="$SEGMENTS" -v s="$segsize" \
    -v zs="$(stat -c %s "$WORK/out/zenbrook.mp4")" -v fs="$(stat -c %s "$WORK/ffmpeg.mp4")" 'BEGIN {
  printf "stream: %d segments of about %d bytes, no rate limit\n", n, s
  printf "zenbrook-cli download   %8.2f s  %7.1f segments/s  MP4 %d bytes\n", z, n / z, zs
  printf "ffmpeg -c copy          %8.2f s  %7.1f segments/s  MP4 %d bytes\n", f, n / f, fs
  printf "ratio                   %8.3f (aim <= 1)\n", z / f
}'
