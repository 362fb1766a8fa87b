#!/usr/bin/env bash
# Installs what is missing, builds, and starts Zenbrook against the local video site (zenbrook-testsite,
# with its generated demo catalog). On a machine without a display it runs a short terminal demo with
# zenbrook-cli instead.
#
# The demo keeps its settings, lists and downloads under build/demo-home, whose config.ini is pointed at
# the local site on every run (other settings are kept). With ZENBROOK_HOME set, that program folder and
# its own settings are used as they are, and no local site is started.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh >/dev/null
BUILD=${BUILD_DIR:-build}
BIN=$BUILD/bin

# Sets key=value in [section] of an INI file, keeping every other line; sections and keys are matched
# without regard to case, as the program reads them.
ini_set() {
  local file=$1 section=$2 key=$3 value=$4 tmp
  tmp=$(mktemp "$file.XXXXXX")
  [ -f "$file" ] || : >"$file"
  awk -v sec="$section" -v key="$key" -v val="$value" '
    function flush() { if (insec && !done) { print key "=" val; done = 1 } }
    function blanks() { for (; held > 0; held--) print "" }
    /^[ \t]*\[.*\][ \t]*$/ {
      name = $0; gsub(/^[ \t]*\[|\][ \t]*$/, "", name)
      flush(); blanks()
      insec = (tolower(name) == tolower(sec)); if (insec) seen = 1
      print; next
    }
    /^[ \t]*$/ { held++; next }
    insec {
      k = $0; sub(/=.*/, "", k); gsub(/^[ \t]+|[ \t]+$/, "", k)
      if (index($0, "=") && tolower(k) == tolower(key)) { blanks(); if (!done) { print key "=" val; done = 1 }; next }
    }
    { blanks(); print }
    END { flush(); blanks(); if (!seen) { print "[" sec "]"; print key "=" val } }
  ' "$file" >"$tmp"
  mv "$tmp" "$file"
}

SITE_PID=
stop_site() { if [ -n "$SITE_PID" ]; then kill "$SITE_PID" 2>/dev/null || true; wait "$SITE_PID" 2>/dev/null || true; fi; }

if [ -z "${ZENBROOK_HOME:-}" ]; then
  export ZENBROOK_HOME=$PWD/$BUILD/demo-home
  mkdir -p "$ZENBROOK_HOME"
  # The local site on a free loopback port; its first line on stdout is its address.
  SITE_OUT=$ZENBROOK_HOME/site.out
  : >"$SITE_OUT"
  # It announces a build one newer than this one, so the update icon shows.
  NEWER_BUILD=$(( $("$BIN/zenbrook-cli" --version | sed -n 's/.*\.\([0-9][0-9]*\)$/\1/p') + 1 ))
  "$BIN/zenbrook-testsite" --port 0 --videos 24 --per-page 8 --log "$ZENBROOK_HOME/site-requests.log" \
    --build "$NEWER_BUILD" >"$SITE_OUT" 2>&1 &
  SITE_PID=$!
  trap stop_site EXIT
  SITE=
  for _ in $(seq 100); do
    SITE=$(head -n 1 "$SITE_OUT")
    case $SITE in http://*) break ;; esac
    SITE=
    kill -0 "$SITE_PID" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$SITE" ]; then
    echo "The local video site did not start:" >&2
    cat "$SITE_OUT" >&2
    exit 1
  fi
  ini_set "$ZENBROOK_HOME/config.ini" Site BaseURL "$SITE"
  ini_set "$ZENBROOK_HOME/config.ini" Site UpdateHost "$SITE"
  echo "Local video site: $SITE (program folder $ZENBROOK_HOME)"
  echo "Try the keywords: sample, flv, mp4, test"
fi
mkdir -p "$ZENBROOK_HOME"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  status=0
  "$BIN/zenbrook" "$@" || status=$?
  exit "$status"
fi

echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): running the terminal demo instead."
echo
"$BIN/zenbrook-cli" --version
echo
echo "The program folder of this demo is $ZENBROOK_HOME; its settings:"
"$BIN/zenbrook-cli" settings
echo
if [ -n "$SITE_PID" ]; then
  echo "Searching the local site for \"sample\" (2 result pages):"
  echo "\$ zenbrook-cli search sample --pages 2"
  "$BIN/zenbrook-cli" search sample --pages 2
  echo
  FIRST=$("$BIN/zenbrook-cli" search sample --pages 1 --json 2>/dev/null | sed -n '1s/.*"url":"\([^"]*\)".*/\1/p')
  if [ -n "$FIRST" ]; then
    echo "Downloading the first result and playing it while it arrives (pictures are not shown here):"
    echo "\$ zenbrook-cli download $FIRST --dir $ZENBROOK_HOME/Downloads --play --stats"
    SDL_AUDIODRIVER=${SDL_AUDIODRIVER:-dummy} "$BIN/zenbrook-cli" download "$FIRST" \
      --dir "$ZENBROOK_HOME/Downloads" --play --stats || true
    echo
  fi
fi
echo "The site profiles (the page layouts the search and the address lookup read):"
echo "\$ zenbrook-cli sites"
"$BIN/zenbrook-cli" sites || true
echo
echo "zenbrook-cli runs the program's logic without windows; 'zenbrook-cli --help' lists what it can do."
