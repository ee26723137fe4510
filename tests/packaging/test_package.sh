#!/usr/bin/env bash
# test_package.sh BUILD_DIR VERSION - see CMakeLists.txt. Runs inside
# cmake/run-test.sh (private HOME, APPDATA, registry and XDG folders).
set -u
build=$(realpath "$1")
version=$2
src=${SKYREND_SOURCE_DIR:?}
tmp=$(mktemp -d "${SKYREND_TEST_TMP:-${TMPDIR:-/tmp}}/package.XXXXXX")
failures=0
sim_pid=
ro=

cleanup() {
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  rm -rf "$tmp"
  [ -n "$ro" ] && rm -rf "$ro"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
check() { # description, command...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else fail "$what"; fi
}

app_id=example.skyrend.client
deb="$tmp/out/skyrend_${version}_amd64.deb"

# --- Build the package -------------------------------------------------------
if ! (cd "$build" && cpack -G DEB -B "$tmp/out" --config "$build/CPackConfig.cmake" >"$tmp/cpack.log" 2>&1); then
  cat "$tmp/cpack.log" >&2
  fail "cpack"
  exit 1
fi
check "package file skyrend_${version}_amd64.deb" test -f "$deb"

# --- Control fields ----------------------------------------------------------
field() { dpkg-deb -f "$deb" "$1"; }
check "Package" test "$(field Package)" = skyrend
check "Version" test "$(field Version)" = "$version"
check "Architecture" test "$(field Architecture)" = amd64
check "Section" test "$(field Section)" = graphics
check "Maintainer" grep -qE '^.+ <[^@ ]+@[^@ ]+>$' <<<"$(field Maintainer)"
depends=$(field Depends)
# Computed from the binaries (shlibdeps), plus the run-time plug-ins.
for dep in libc6 libqt5core5a libqt5widgets5 libqt5webenginewidgets5 libquazip1-qt5-1 libssl3 libqt5sql5-sqlite; do
  check "Depends names $dep" grep -qE "(^|, )$dep( |,|$)" <<<"$depends"
done
check "Depends carries versions" grep -qE 'libc6 \(>= [0-9.]+\)' <<<"$depends"

# --- Contents ----------------------------------------------------------------
dpkg-deb -c "$deb" >"$tmp/contents"
has() { grep -qE "$1" "$tmp/contents"; }
for program in skyrend update plugfix; do
  check "program folder holds $program (0755)" has "^-rwxr-xr-x root/root .* \./usr/lib/skyrend/$program$"
done
# The browser module where the client looks for it: beside the program.
check "browser module beside the program" has " \./usr/lib/skyrend/skyrend-browser\.so$"
check "plug-in files in the program folder" has " \./usr/lib/skyrend/Morvex/Maxscript/RenderMaxscript.txt$"
check "plug-in files in the program folder (U)" has "^-rw-r--r-- root/root .* \./usr/lib/skyrend/Morvex/Maxscript/MaxscriptU/renderdll.dll$"
check "/usr/bin/skyrend link" has " \./usr/bin/skyrend -> \.\./lib/skyrend/skyrend$"
check "/usr/bin/plugfix link" has " \./usr/bin/plugfix -> \.\./lib/skyrend/plugfix$"
check "menu entry" has " \./usr/share/applications/$app_id\.desktop$"
check "metainfo" has " \./usr/share/metainfo/$app_id\.metainfo\.xml$"
check "copyright" has " \./usr/share/doc/skyrend/copyright$"
check "changelog" has " \./usr/share/doc/skyrend/changelog\.gz$"
check "manual pages" has " \./usr/share/man/man1/plugfix\.1\.gz$"
check "scalable icon" has " \./usr/share/icons/hicolor/scalable/apps/skyrend\.svg$"
check "nothing outside /usr" bash -c "! grep -vE ' \./(usr(/.*)?)?$' '$tmp/contents'"

# --- lintian -------------------------------------------------------------------
lintian --fail-on error --tag-display-limit 0 "$deb" >"$tmp/lintian.log" 2>&1
lintian_rc=$?
cat "$tmp/lintian.log"
check "lintian: no errors" test "$lintian_rc" -eq 0

# --- Per-user install (make install-user) ---------------------------------------
user_prefix="$HOME/.local"
cmake --install "$build" --prefix "$user_prefix" >"$tmp/install-user.log" 2>&1
check "cmake --install into ~/.local" test $? -eq 0
user_desktop="$user_prefix/share/applications/$app_id.desktop"
check "per-user menu entry validates" desktop-file-validate "$user_desktop"
check "per-user menu entry starts the per-user program" grep -qx "Exec=\"$user_prefix/bin/skyrend\"" "$user_desktop"
check "per-user link reaches the program" test "$(readlink -f "$user_prefix/bin/skyrend")" = "$user_prefix/lib/skyrend/skyrend"
check "per-user icon" test -f "$user_prefix/share/icons/hicolor/48x48/apps/skyrend.png"
check "per-user plug-in files" test -f "$user_prefix/lib/skyrend/Morvex/Maxscript/RenderMaxscript.txt"
check "per-user updater beside the client" test -x "$user_prefix/lib/skyrend/update"

# --- Unpacked ------------------------------------------------------------------
root="$tmp/root"
dpkg -x "$deb" "$root"
# The installed client starts without the browser engine; the module has it.
check "client needs no browser engine library" bash -c "! readelf -d '$root/usr/lib/skyrend/skyrend' | grep -E 'NEEDED.*libQt5(WebEngine|WebChannel|Quick|Qml|Positioning)'"
check "browser module needs the engine" bash -c "readelf -d '$root/usr/lib/skyrend/skyrend-browser.so' | grep -q 'NEEDED.*libQt5WebEngineWidgets'"
for n in 16 22 24 32 48 64 128 256 512; do
  png="$root/usr/share/icons/hicolor/${n}x${n}/apps/skyrend.png"
  check "icon ${n}x${n}" grep -q "PNG image data, $n x $n," <<<"$(file -b "$png" 2>&1)"
done
desktop="$root/usr/share/applications/$app_id.desktop"
check "desktop-file-validate" desktop-file-validate "$desktop"
check "Categories" grep -qx 'Categories=Graphics;3DGraphics;' "$desktop"
check "Exec is the installed program" grep -qx 'Exec="/usr/bin/skyrend"' "$desktop"
for key in 'Name' 'Name\[zh_CN\]' 'Comment' 'Comment\[zh_CN\]' 'Keywords' 'Keywords\[zh_CN\]'; do
  check "desktop entry has $key" grep -qE "^$key=.+" "$desktop"
done
appstreamcli validate --no-net "$root/usr/share/metainfo/$app_id.metainfo.xml" >"$tmp/appstream.log" 2>&1
appstream_rc=$?
cat "$tmp/appstream.log"
check "appstreamcli validate: no errors" test "$appstream_rc" -eq 0
check "copyright is in the machine-readable format" grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$root/usr/share/doc/skyrend/copyright"
check "copyright covers every file" grep -q '^Files: \*' "$root/usr/share/doc/skyrend/copyright"

# The programs run from the unpacked tree and write nothing into their
# folder.
find "$root/usr/lib/skyrend" -printf '%P %s %T@\n' | sort >"$tmp/folder.before"
"$root/usr/bin/plugfix" /q >"$tmp/plugfix.log" 2>&1
check "plugfix /q exits 0" test $? -eq 0

mkdir -p "$tmp/sim"
"$build/bin/servicesim" --dir "$tmp/sim/dir" >"$tmp/sim/out" 2>"$tmp/sim/err" &
sim_pid=$!
for _ in $(seq 1 300); do
  grep -qx ready "$tmp/sim/out" 2>/dev/null && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.1
done
if ! grep -qx ready "$tmp/sim/out"; then
  cat "$tmp/sim/err" >&2
  fail "servicesim ready"
  exit 1
fi
# The login window of the unpacked client, configured by environment.
SKYREND_CONFIG="$tmp/sim/dir/client.ini" bash "$src/cmake/run-xvfb.sh" bash -c '
  "$1/usr/bin/skyrend" >"$2/client.log" 2>&1 &
  pid=$!
  found=
  for _ in $(seq 1 600); do
    if xdotool search --onlyvisible --name "^澜绘客户端$" >/dev/null 2>&1; then found=1; break; fi
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$found" ] && [ -n "${SKYREND_PACKAGE_SHOTS:-}" ]; then
    mkdir -p "$SKYREND_PACKAGE_SHOTS"
    sleep 1
    import -window root "$SKYREND_PACKAGE_SHOTS/login-from-package.png"
  fi
  # The start-up lookups run behind the login window.
  for _ in $(seq 1 300); do
    grep -q "/v2.0/unAuth/appUpdate/qt" "$2/sim/dir/requests.log" 2>/dev/null && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
  [ -n "$found" ]
' _ "$root" "$tmp"
check "login window of the unpacked client" test $? -eq 0
check "the client asked the simulator" grep -q '/v2.0/unAuth/appUpdate/qt' "$tmp/sim/dir/requests.log"
find "$root/usr/lib/skyrend" -printf '%P %s %T@\n' | sort >"$tmp/folder.after"
check "nothing written into the program folder" cmp -s "$tmp/folder.before" "$tmp/folder.after"

# The installed package run by a user who cannot write its folder, with a
# newer release offered: the question about the download page comes in
# front of the login window (the update check runs behind it), `update` is
# not started, nothing is written into the folder, and answering it leaves
# the login window. The superuser may
# write anywhere, so as root the client runs as "nobody" from a copy that
# user can reach; otherwise the copy's program folder is made read-only.
control=$(sed -n 's/.*"control": *\([0-9]*\).*/\1/p' "$tmp/sim/dir/ports.json")
curl -sf -X POST "http://127.0.0.1:$control/update" -H 'Content-Type: application/json' \
  -d '{"version":"9.0.0","app":"https://localhost:1/release/9.0.0.zip"}' >/dev/null
check "simulator offers a release" test $? -eq 0
ro=$(mktemp -d /tmp/skyrend-package-ro.XXXXXX)
chmod 755 "$ro"
dpkg -x "$deb" "$ro/root"
mkdir -p "$ro/sim" "$ro/user/home" "$ro/user/appdata" "$ro/user/config" "$ro/user/data" "$ro/user/cache" "$ro/user/runtime"
cp "$tmp/sim/dir"/*.pem "$ro/sim/" 2>/dev/null
sed "s|$tmp/sim/dir|$ro/sim|g" "$tmp/sim/dir/client.ini" >"$ro/sim/client.ini"
chmod -R a+rX "$ro/sim"
as_user=()
if [ "$(id -u)" -eq 0 ]; then
  chown -R nobody:nogroup "$ro/user"
  as_user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --)
else
  chmod -R a-w "$ro/root/usr/lib/skyrend"
fi
chmod 700 "$ro/user/runtime"
find "$ro/root/usr/lib/skyrend" -printf '%P %s %T@\n' | sort >"$tmp/ro.before"
SKYREND_TEST_TMP="$ro" bash "$src/cmake/run-xvfb.sh" bash -c '
  ro=$1
  shift
  cp "$XAUTHORITY" "$ro/xauth" && chmod 644 "$ro/xauth"
  "$@" env HOME="$ro/user/home" APPDATA="$ro/user/appdata" XDG_CONFIG_HOME="$ro/user/config" \
    XDG_DATA_HOME="$ro/user/data" XDG_CACHE_HOME="$ro/user/cache" XDG_RUNTIME_DIR="$ro/user/runtime" \
    SKYREND_REGISTRY="$ro/user/config/registry.ini" SKYREND_CONFIG="$ro/sim/client.ini" XAUTHORITY="$ro/xauth" \
    "$ro/root/usr/bin/skyrend" >"$ro/client.log" 2>&1 &
  pid=$!
  question=
  for _ in $(seq 1 600); do
    for w in $(xdotool search --onlyvisible --pid $pid 2>/dev/null); do
      if [ "$(xdotool getwindowname "$w")" != "澜绘客户端" ]; then question=$w; break; fi
    done
    [ -n "$question" ] && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  status=1
  if [ -n "$question" ]; then
    if [ -n "${SKYREND_PACKAGE_SHOTS:-}" ]; then
      sleep 1
      import -window root "$SKYREND_PACKAGE_SHOTS/download-question-from-package.png"
    fi
    xdotool key --window "$question" Escape
    for _ in $(seq 1 300); do
      if xdotool search --onlyvisible --name "^澜绘客户端$" >/dev/null 2>&1; then status=0; break; fi
      kill -0 $pid 2>/dev/null || break
      sleep 0.1
    done
  fi
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
  exit $status
' _ "$ro" "${as_user[@]}"
check "read-only folder: the download question, then the login window" test $? -eq 0
check "read-only folder: the update check ran" test "$(grep -c '/v2.0/unAuth/appUpdate/qt' "$tmp/sim/dir/requests.log")" -ge 2
find "$ro/root/usr/lib/skyrend" -printf '%P %s %T@\n' | sort >"$tmp/ro.after"
check "read-only folder: nothing written into the program folder" cmp -s "$tmp/ro.before" "$tmp/ro.after"
[ "$(id -u)" -eq 0 ] || chmod -R u+w "$ro/root/usr/lib/skyrend"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  [ -f "$tmp/client.log" ] && tail -20 "$tmp/client.log" >&2
  exit 1
fi
echo "all package checks passed"
