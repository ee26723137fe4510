#!/usr/bin/env bash
# Runs a command on a private virtual X server: Xvfb picks a free display
# itself (-displayfd), so parallel runs never race for one.
set -u
fifo=$(mktemp -u "${TMPDIR:-/tmp}/xvfb-display.XXXXXX")
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill $xvfb 2>/dev/null; wait $xvfb 2>/dev/null; rm -f "$fifo"' EXIT
display=$(timeout 20 head -n1 "$fifo")
if [ -z "$display" ]; then
  echo "Xvfb did not start" >&2
  exit 1
fi
DISPLAY=":$display" QT_QPA_PLATFORM=xcb "$@"
