#!/usr/bin/env bash
# Installs what is missing, builds, and starts Zenbrook. On a machine without a display it runs a short
# terminal demo with zenbrook-cli instead.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
scripts/build.sh >/dev/null
BIN=${BUILD_DIR:-build}/bin

# The demo keeps its settings, lists and downloads under build/demo-home unless a program folder is given.
export ZENBROOK_HOME=${ZENBROOK_HOME:-$PWD/${BUILD_DIR:-build}/demo-home}
mkdir -p "$ZENBROOK_HOME"

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$BIN/zenbrook" "$@"
fi

echo "No display found (DISPLAY and WAYLAND_DISPLAY are unset): running the terminal demo instead."
echo
"$BIN/zenbrook-cli" --version
echo
echo "The program folder of this demo is $ZENBROOK_HOME; its settings:"
"$BIN/zenbrook-cli" settings
echo
echo "zenbrook-cli runs the program's logic without windows; 'zenbrook-cli --help' lists what it can do."
