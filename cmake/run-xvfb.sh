#!/usr/bin/env bash
# Runs a command on a private Xvfb server (platform xcb), for tests of the
# embedded browser. The server picks a free display itself (-displayfd) so
# runs in parallel never race for a number, and only clients holding this
# run's cookie may connect.
#
# QTWEBENGINE_DISABLE_SANDBOX: the browser's sandbox refuses to start as
# root, which is how CI runs the tests. Set here for these tests only; the
# client never sets it.
set -u
dir=$(mktemp -d "${SKYREND_TEST_TMP:-${TMPDIR:-/tmp}}/xvfb.XXXXXX")
xpid=
cleanup() {
  if [ -n "$xpid" ]; then
    kill "$xpid" 2>/dev/null
    wait "$xpid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT

cookie=$(mcookie)
: > "$dir/server.auth"
: > "$dir/client.auth"
# The server loads every cookie in its file whatever display the entry names.
xauth -q -f "$dir/server.auth" add :0 . "$cookie"
Xvfb -displayfd 3 -auth "$dir/server.auth" -nolisten tcp -screen 0 1920x1080x24 \
  3>"$dir/display" >"$dir/xvfb.log" 2>&1 &
xpid=$!

# The server writes its display number once it accepts clients.
for _ in $(seq 1 300); do
  if grep -q '^[0-9][0-9]*$' "$dir/display" 2>/dev/null; then
    break
  fi
  if ! kill -0 "$xpid" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  sleep 0.1
done
number=$(head -n1 "$dir/display")
if [ -z "$number" ]; then
  echo "Xvfb gave no display" >&2
  exit 1
fi
xauth -q -f "$dir/client.auth" add ":$number" . "$cookie"

export DISPLAY=":$number"
export XAUTHORITY="$dir/client.auth"
export QT_QPA_PLATFORM=xcb
export QTWEBENGINE_DISABLE_SANDBOX=1
export QTWEBENGINE_CHROMIUM_FLAGS="${QTWEBENGINE_CHROMIUM_FLAGS:-} --disable-gpu"
"$@"
