#!/usr/bin/env bash
# Download benchmark: the same file from the local test site fetched by zenbrook-cli download (5 ranges),
# by aria2c -x5 -s5 and by curl (one stream), in one run; prints times, CPU and ratios.
#   (a) 200 MB with every connection limited to 2 MB/s   aim: zenbrook time <= aria2c time
#   (b) 1 GB unthrottled on loopback                      aim: zenbrook >= 90% of curl's throughput,
#                                                               zenbrook CPU <= 1.2 x aria2c CPU
#   (c) one straggler: 20 MB at 400 kB/s per connection, the second ranged request ten times slower
#       (zenbrook and aria2c -x5 -s5 -k1M only); prints the ideal time, size / (4 x 400 kB/s + 40 kB/s)
# Usage: bench/download.sh [BUILD_DIR] [CASES]   (default: build and abc; needs zenbrook-cli and
#   zenbrook-testsite built). CASES picks cases by letter: "bench/download.sh c", "bench/download.sh build-dl ab".
#   QUICK=1 skips curl in case (a) (one 2 MB/s stream takes 100 s); ONLY=b is CASES=b.
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=build
CASES=${ONLY:-abc}
for arg in "$@"; do
  if [[ "$arg" =~ ^[abc]+$ ]]; then CASES=$arg; else BUILD=$arg; fi
done
has_case() { [[ "$CASES" == *"$1"* ]]; }
[[ "$BUILD" = /* ]] || BUILD="$ROOT/$BUILD"
BIN="$BUILD/bin"

need() {  # installs a Debian package when its command is missing (reading the package lists if needed)
  command -v "$1" >/dev/null && return
  echo "installing $2 ..." >&2
  local sudo=; [ "$(id -u)" = 0 ] || sudo=sudo
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get install -y -qq "$2" >/dev/null 2>&1 ||
    { $sudo apt-get update -qq >/dev/null && $sudo apt-get install -y -qq "$2" >/dev/null; }
  command -v "$1" >/dev/null || { echo "cannot install $2" >&2; exit 1; }
}
need aria2c aria2
if has_case a || has_case b; then need curl curl; fi
[ -x /usr/bin/time ] || need /usr/bin/time time

source "$ROOT/bench/site_common.sh"

bench_start_site --videos 1
mkdir -p "$WORK/home" "$WORK/out"
printf '[Site]\nBaseURL=%s\n[Task]\nTimeOut=60\n' "$BASE" >"$WORK/home/config.ini"

# run NAME COMMAND...: prints "seconds cpu-seconds" and checks the result byte for byte.
run() {
  local name=$1; shift
  rm -f "$WORK/out/"*
  /usr/bin/time -f "%e %U %S" -o "$WORK/time" "$@" >/dev/null 2>"$WORK/err" || { cat "$WORK/err" >&2; exit 1; }
  local sum; sum=$(sha256sum "$WORK/out/$name" | cut -d' ' -f1)
  if [ -n "${REF:-}" ] && [ "$sum" != "$REF" ]; then echo "$name differs from the reference" >&2; exit 1; fi
  REF=$sum
  awk '{printf "%.2f %.2f\n", $1, $2 + $3}' "$WORK/time"
}

zb()    { ZENBROOK_HOME="$WORK/home" run f.bin "$BIN/zenbrook-cli" download "$1" --dir "$WORK/out" --name f.bin; }
aria()  { run f.bin aria2c -q -x5 -s5 -k1M --file-allocation=none --allow-overwrite=true -d "$WORK/out" -o f.bin "$1"; }
curl1() { run f.bin curl -s -o "$WORK/out/f.bin" "$1"; }

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

bench_case() {  # label url with-curl
  local label=$1 url=$2 withCurl=$3
  REF=
  read -r zt zc < <(zb "$url")
  read -r at ac < <(aria "$url")
  local ct=- cc=-
  if [ "$withCurl" = 1 ]; then read -r ct cc < <(curl1 "$url"); fi
  printf '%-34s zenbrook %7ss cpu %6ss | aria2c %7ss cpu %6ss | curl %7ss cpu %6ss\n' \
    "$label" "$zt" "$zc" "$at" "$ac" "$ct" "$cc"
  printf '%-34s time zenbrook/aria2c %s  cpu zenbrook/aria2c %s' "" "$(ratio "$zt" "$at")" "$(ratio "$zc" "$ac")"
  if [ "$ct" != - ]; then printf '  throughput zenbrook/curl %s' "$(ratio "$ct" "$zt")"; fi
  printf '\n'
}

# Case (c): each program gets its own key, so the site counts its ranged requests from the first.
straggler_case() {  # size rate slowrate
  local size=$1 rate=$2 slow=$3 run="c$$-$RANDOM"
  local q="rate=$rate&slow=2&slowrate=$slow"
  REF=
  read -r zt zc < <(zb "$BASE/bytes/$size?key=$run-zb&$q")
  read -r at ac < <(aria "$BASE/bytes/$size?key=$run-aria&$q")
  local ideal; ideal=$(awk -v s="$size" -v r="$rate" -v w="$slow" 'BEGIN { printf "%.2f", s / (4 * r + w) }')
  printf '%-34s zenbrook %7ss cpu %6ss | aria2c %7ss cpu %6ss | ideal %6ss\n' \
    "(c) 20 MB, one of 5 ranges 10x slow" "$zt" "$zc" "$at" "$ac" "$ideal"
  printf '%-34s time zenbrook/aria2c %s  zenbrook/ideal %s  aria2c/ideal %s\n' "" \
    "$(ratio "$zt" "$at")" "$(ratio "$zt" "$ideal")" "$(ratio "$at" "$ideal")"
}

A=$((200 * 1024 * 1024))
B=$((1024 * 1024 * 1024))
echo "zenbrook-cli download vs aria2c -x5 -s5 vs curl, site $BASE"
if has_case a; then
  bench_case "(a) 200 MB, 2 MB/s per connection" "$BASE/bytes/$A?key=a&rate=2000000" "$([ "${QUICK:-0}" = 1 ] && echo 0 || echo 1)"
fi
if has_case b; then bench_case "(b) 1 GB unthrottled" "$BASE/bytes/$B?key=b" 1; fi
if has_case c; then straggler_case 20000000 400000 40000; fi
