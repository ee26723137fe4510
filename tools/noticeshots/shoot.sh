#!/usr/bin/env bash
# The pop-up notices as real X windows on a virtual X server:
#   tools/noticeshots/shoot.sh OUTDIR [BUILD_DIR]
# Every state (user folders, registry) goes to a temporary folder.
set -eu
out=$(realpath -m "$1")
bin=$(realpath "${2:-build}")/bin
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export APPDATA="$tmp/appdata" SKYREND_REGISTRY="$tmp/registry.ini" HOME="$tmp" \
  XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x800x24" "$bin/noticeshots" "$out"
echo "screenshots in $out"
