#!/usr/bin/env bash
# Converts the same FLV with zenbrook-cli transcode and with the ffmpeg command-line tool, for a few
# representative option sets, and prints the time ratio (ours / ffmpeg) of each. Each side runs RUNS times;
# the best time counts. Results go to the "Conversion" section of docs/benchmarks.md.
#   bench/convert.sh [BUILD_DIR]     (default: build)   env: SECONDS_OF_VIDEO (60), RUNS (3)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-build}
CLI="$BUILD_DIR/bin/zenbrook-cli"
LEN=${SECONDS_OF_VIDEO:-60}
RUNS=${RUNS:-3}
[ -x "$CLI" ] || { echo "build zenbrook-cli first ($CLI missing)" >&2; exit 1; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# A downloaded video stand-in: Sorenson Spark 640x360 at 25 fps with MP3 stereo sound.
IN="$WORK/input.flv"
ffmpeg -nostdin -v error -f lavfi -i "testsrc2=size=640x360:rate=25:duration=$LEN" \
  -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=$LEN" -ac 2 \
  -c:v flv -b:v 800k -c:a libmp3lame -b:a 128k "$IN"

best() {  # best wall time in seconds of RUNS runs of the command
  local b=""
  for _ in $(seq "$RUNS"); do
    local s e t
    s=$(date +%s.%N); "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }; e=$(date +%s.%N)
    t=$(awk -v s="$s" -v e="$e" 'BEGIN { printf "%.3f", e - s }')
    if [ -z "$b" ] || awk -v t="$t" -v b="$b" 'BEGIN { exit !(t < b) }'; then b=$t; fi
  done
  echo "$b"
}

declare -a NAMES=("MPEG-4 + AAC 320x240" "x264 + AAC" "MPEG-1 VCD preset" "MP3 audio only")
declare -a OUTS=(a.mp4 b.mp4 c.mpg d.mp3)
declare -a OURS=("-o vcodec=mpeg4 -o acodec=libfaac -o s=320x240"
                 "-o vcodec=libx264 -o acodec=aac"
                 "-o target=vcd"
                 "-i vn=1")
declare -a THEIRS=("-c:v mpeg4 -c:a aac -s 320x240"
                   "-c:v libx264 -c:a aac"
                   "-target pal-vcd"
                   "-vn")

TABLE="| option set | zenbrook-cli (s) | ffmpeg (s) | ratio |\n|---|---|---|---|\n"
printf '%-22s %10s %10s %7s\n' "option set" "ours (s)" "ffmpeg (s)" "ratio"
for i in "${!NAMES[@]}"; do
  # shellcheck disable=SC2086
  ours=$(best "$CLI" transcode "$IN" "$WORK/z_${OUTS[$i]}" ${OURS[$i]})
  # shellcheck disable=SC2086
  theirs=$(best ffmpeg -nostdin -y -v error -i "$IN" ${THEIRS[$i]} "$WORK/f_${OUTS[$i]}")
  ratio=$(awk -v a="$ours" -v b="$theirs" 'BEGIN { printf "%.3f", a / b }')
  printf '%-22s %10.2f %10.2f %7.3f\n' "${NAMES[$i]}" "$ours" "$theirs" "$ratio"
  TABLE+=$(printf '| %s | %.2f | %.2f | %.3f |' "${NAMES[$i]}" "$ours" "$theirs" "$ratio")"\n"
  # Both outputs must decode cleanly.
  ffmpeg -nostdin -v error -i "$WORK/z_${OUTS[$i]}" -f null - || { echo "our ${OUTS[$i]} does not decode" >&2; exit 1; }
done

DOC=docs/benchmarks.md
mkdir -p docs
[ -f "$DOC" ] || printf '# Benchmarks\n' > "$DOC"
SECTION="<!-- convert:begin -->\n## Conversion\n\nCommand: \`bench/convert.sh $BUILD_DIR\` ($LEN s of 640x360 FLV with MP3 sound, best of $RUNS runs, $(nproc) cores, $(date -u +%Y-%m-%d)). Ratio = zenbrook-cli time / ffmpeg time; the aim is at most 1.05.\n\n$TABLE<!-- convert:end -->"
python3 - "$DOC" "$SECTION" <<'PY'
import re, sys
path, section = sys.argv[1], sys.argv[2].replace('\\n', '\n')
text = open(path).read()
pattern = re.compile(r'<!-- convert:begin -->.*?<!-- convert:end -->', re.S)
text = pattern.sub(lambda m: section, text) if pattern.search(text) else text.rstrip('\n') + '\n\n' + section + '\n'
open(path, 'w').write(text)
PY
echo "results written to $DOC"
