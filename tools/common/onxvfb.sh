#!/usr/bin/env bash
# Runs one of the screenshot tools as real X windows on a plain virtual X
# server (no compositing manager):
#   tools/common/onxvfb.sh PROGRAM OUTDIR [BUILD_DIR]
# Every state (user folders, registry) goes to a temporary folder.
set -eu
program=$1
out=$(realpath -m "$2")
bin=$(realpath "${3:-build}")/bin
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export APPDATA="$tmp/appdata" SKYREND_REGISTRY="$tmp/registry.ini" HOME="$tmp" \
  XDG_CONFIG_HOME="$tmp/config" XDG_DATA_HOME="$tmp/data" QT_QPA_PLATFORM=xcb
xvfb-run -a -s "-screen 0 1280x800x24" "$bin/$program" "$out"
echo "screenshots in $out"
