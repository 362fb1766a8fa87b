#!/usr/bin/env bash
# Runs every libFuzzer target of tests/fuzz for SECONDS each (default 20) on a scratch copy of its seeds.
# Fails on a crash, a leak, or an input slower than 5 s; the input that failed is kept in the scratch folder
# and its path printed (copy it into tests/fuzz/corpus/<target>/ once the fault is mended).
#   scripts/fuzz.sh [SECONDS] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_EACH=${1:-20}
BUILD_DIR=${2:-build-fuzz}
WORK=$(mktemp -d)
export QT_QPA_PLATFORM=offscreen
failed=()
for bin in "$BUILD_DIR"/fuzz/fuzz_*; do
  name=$(basename "$bin")
  mkdir -p "$WORK/$name"
  cp -r "tests/fuzz/corpus/$name/." "$WORK/$name/" 2>/dev/null || true
  if { [ "$name" = fuzz_probe ] || [ "$name" = fuzz_container_sniff ]; } && command -v ffmpeg >/dev/null; then
    # Media seeds are made here, never committed: a fraction of a second in each container.
    for ext in flv mp4 mkv mp3 wav ts; do
      ffmpeg -v error -y -f lavfi -i testsrc=size=32x24:rate=5:duration=0.4 -f lavfi \
        -i sine=frequency=440:duration=0.4 -shortest "$WORK/$name/seed.$ext" 2>/dev/null || true
    done
  fi
  start=$(date +%s)
  if "$bin" -max_total_time="$SECONDS_EACH" -timeout=5 -rss_limit_mb=2048 -max_len=65536 \
       -artifact_prefix="$WORK/$name-" "$WORK/$name" > "$WORK/$name.log" 2>&1; then
    echo "fuzz: $name ok ($(grep -o 'Done [0-9]* runs' "$WORK/$name.log" | tail -1), $(( $(date +%s) - start )) s)"
  else
    echo "fuzz: $name FAILED; log and input in $WORK" >&2
    tail -30 "$WORK/$name.log" >&2
    failed+=("$name")
  fi
done
[ ${#failed[@]} -eq 0 ] || { echo "fuzz: failed: ${failed[*]}" >&2; exit 1; }
rm -rf "$WORK"
