#!/usr/bin/env bash
# Screenshots of the real windows on a virtual X server:
#   tools/settingsshots/shoot.sh OUTDIR [BUILD_DIR]
# Starts the repair tool and the settings windows under Xvfb and takes the
# whole screen with ImageMagick's import while each one is shown.
set -eu
out=$(realpath -m "$1")
bin=$(realpath "${2:-build}")/bin
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export APPDATA="$tmp/appdata" SKYREND_REGISTRY="$tmp/registry.ini" HOME="$tmp"
xvfb-run -a -s "-screen 0 1400x900x24" bash -c '
  set -eu
  "$0/plugfix" & pid=$!
  sleep 3
  import -window root "$1/x11-plugfix.png"
  kill $pid
  "$0/settingsshots" "$1/x11-grabs" --show 2 & pid=$!
  sleep 4
  import -window root "$1/x11-settings.png"
  wait $pid
' "$bin" "$out"
echo "screenshots in $out"
