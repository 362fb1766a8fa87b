#!/usr/bin/env bash
# Runs a test program on an X server of its own with a window manager that frames its windows, so that
# what differs between a window's frame and its inside can be seen (the offscreen platform has no frames).
#   with_window_manager.sh PROGRAM [ARGS...]
set -euo pipefail
for tool in Xvfb openbox; do
  command -v "$tool" >/dev/null || { echo "error: $tool is missing (Debian packages xvfb and openbox)" >&2; exit 1; }
done
fifo=$(mktemp -u)
mkfifo "$fifo"
exec 3<>"$fifo"
rm -f "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
wm=
trap 'kill $wm $xvfb 2>/dev/null || true' EXIT
read -r -t 20 display <&3 || { echo "error: the X server did not start" >&2; exit 1; }
export DISPLAY=:$display QT_QPA_PLATFORM=xcb
# A window manager that draws a title bar and honours the place a program asks for.
openbox --sm-disable >/dev/null 2>&1 &
wm=$!
sleep 0.5
"$@"
