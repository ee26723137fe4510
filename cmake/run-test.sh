#!/usr/bin/env bash
# Runs one test program in a private, throw-away environment.
set -u
tmp=$(mktemp -d "${TMPDIR:-/tmp}/skyrend-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/home" "$tmp/appdata" "$tmp/config" "$tmp/data" "$tmp/cache" "$tmp/runtime"
chmod 700 "$tmp/runtime"
export HOME="$tmp/home"
export APPDATA="$tmp/appdata"
export XDG_CONFIG_HOME="$tmp/config"
export XDG_DATA_HOME="$tmp/data"
export XDG_CACHE_HOME="$tmp/cache"
export XDG_RUNTIME_DIR="$tmp/runtime"
export SKYREND_REGISTRY="$tmp/config/registry.ini"
export SKYREND_CONFIG="${SKYREND_CONFIG_OVERRIDE:-$tmp/config/client.ini}"
export SKYREND_TEST_TMP="$tmp"
export QT_QPA_PLATFORM="${QT_QPA_PLATFORM:-offscreen}"
# A blocking request on the GUI thread from the pipeline, tracking or
# download code stops the test with the caller's name (HttpAccess).
export SKYREND_GUI_THREAD_CHECK="${SKYREND_GUI_THREAD_CHECK:-1}"
export TZ=Asia/Shanghai
export LANG=C.UTF-8 LC_ALL=C.UTF-8
cd "$tmp" || exit 1
"$@"
