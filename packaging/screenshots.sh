#!/usr/bin/env bash
# The metainfo's screenshots, taken by our screenshot tools of the real
# widgets (offscreen, with fixtures of their own):
#   packaging/screenshots.sh BUILD_DIR OUT_DIR
# writes OUT_DIR/tasklist.png, taskdetail.png and settings.png - the names
# the metainfo lists - for publishing beside the package.
set -euo pipefail
bin=$(realpath "$1")/bin
out=$(realpath -m "$2")
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/appdata" "$tmp/config" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home" APPDATA="$tmp/appdata" XDG_CONFIG_HOME="$tmp/config" XDG_RUNTIME_DIR="$tmp/runtime"
export XDG_DATA_HOME="$tmp/data" XDG_CACHE_HOME="$tmp/cache"
export SKYREND_REGISTRY="$tmp/config/registry.ini" SKYREND_CONFIG="$tmp/config/client.ini"
export QT_QPA_PLATFORM=offscreen LANG=C.UTF-8 LC_ALL=C.UTF-8 TZ=Asia/Shanghai

"$bin/tasklistshots" "$tmp/shots" >/dev/null
"$bin/detailshots" "$tmp/shots" >/dev/null
# The settings page shows the result folder below HOME: a user's, not this
# run's temporary one (the tool only shows it, nothing is written there).
HOME=/home/designer "$bin/settingsshots" "$tmp/shots" >/dev/null
cp "$tmp/shots/tasklist_default.png" "$out/tasklist.png"
cp "$tmp/shots/detail_jobs_default.png" "$out/taskdetail.png"
cp "$tmp/shots/settings-default.png" "$out/settings.png"
echo "screenshots in $out"
