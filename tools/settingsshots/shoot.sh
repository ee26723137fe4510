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
  import -window root "$1/x11-plugfix-program.png"
  kill $pid
  # Each window stays up 3 s: settings page, plug-in list, repair tool, per
  # skin.
  "$0/settingsshots" "$1/x11-grabs" --show 3 & pid=$!
  sleep 1.5
  for name in settings-default pluginlist-default plugfix-default settings-dark pluginlist-dark plugfix-dark; do
    import -window root "$1/x11-$name.png"
    sleep 3
  done
  wait $pid
' "$bin" "$out"
echo "screenshots in $out"
