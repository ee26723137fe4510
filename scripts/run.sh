#!/usr/bin/env bash
# make run: starts the service simulator in a throw-away folder, then the
# client against it; stops the simulator and removes the folder when the
# client ends. Usage: scripts/run.sh BUILD_DIR
set -u

build=${1:-build}
sim="$build/bin/servicesim"
client="$build/bin/skyrend"

if [ ! -x "$sim" ]; then
  echo "run.sh: $sim is missing - build first (make)" >&2
  exit 1
fi

dir=$(mktemp -d "${TMPDIR:-/tmp}/skyrend-run.XXXXXX")
out="$dir/servicesim.out"
sim_pid=

cleanup() {
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then
    kill -TERM "$sim_pid" 2>/dev/null
    for _ in $(seq 1 50); do
      kill -0 "$sim_pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL "$sim_pid" 2>/dev/null
    wait "$sim_pid" 2>/dev/null
  fi
  rm -rf "$dir"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

"$sim" --dir "$dir/sim" >"$out" 2>"$dir/servicesim.err" &
sim_pid=$!

# Wait (bounded) for the one line "ready".
ready=
for _ in $(seq 1 150); do
  if grep -qx ready "$out" 2>/dev/null; then
    ready=1
    break
  fi
  if ! kill -0 "$sim_pid" 2>/dev/null; then
    break
  fi
  sleep 0.1
done
if [ -z "$ready" ]; then
  echo "run.sh: the service simulator did not become ready within 15 seconds" >&2
  cat "$dir/servicesim.err" >&2
  exit 1
fi

echo "Service simulator ready; demo login 13800138000 / render123"
echo "Request log: $dir/sim/requests.log (removed when this run ends)"
echo "Control interface: http://127.0.0.1:$(sed -n 's/.*"control": *\([0-9]*\).*/\1/p' "$dir/sim/ports.json")/"
# The one thing a run keeps: downloaded results go to the client's default
# result folder in the real home folder (HOME is not redirected).
echo "Downloaded results land in $HOME/澜绘结果 (the real home folder; kept after this run)"

if [ -x "$client" ]; then
  # The client gets its own data, registry, configuration (autostart) and
  # runtime folders beside the simulator's: both start fresh each run and
  # are removed with it, so a render.db of an earlier run never mixes with
  # this simulator's tasks and nothing lands in the user's real folders.
  for d in appdata config data cache runtime; do mkdir -p "$dir/client/$d"; done
  chmod 700 "$dir/client" "$dir/client/runtime"
  # A stand-in for the 3ds Max plug-in can submit a generated scene to this
  # client from another terminal with the command printed here.
  scene="$dir/scene"
  "$build/bin/fakeplugin" make-scene "$scene" >/dev/null 2>&1 || true
  echo "Submit a generated scene (from another terminal):"
  echo "  XDG_RUNTIME_DIR=$dir/client/runtime APPDATA=$dir/client/appdata $(cd "$build/bin" && pwd)/fakeplugin send $scene/submit.json"
  # The embedded browser's sandbox refuses to start as root and takes the
  # client down with it (message panel, WeChat/QQ sign-in). A developer
  # machine run as root (as CI and this box are) gets it switched off here;
  # the client itself never switches it off.
  if [ "$(id -u)" -eq 0 ]; then export QTWEBENGINE_DISABLE_SANDBOX=1; fi
  APPDATA="$dir/client/appdata" \
  XDG_CONFIG_HOME="$dir/client/config" \
  XDG_DATA_HOME="$dir/client/data" \
  XDG_CACHE_HOME="$dir/client/cache" \
  XDG_RUNTIME_DIR="$dir/client/runtime" \
  SKYREND_REGISTRY="$dir/client/config/registry.ini" \
  SKYREND_CONFIG="$dir/sim/client.ini" "$client"
  status=$?
  echo "Client ended (exit code $status); stopping the simulator."
  exit $status
else
  echo "run.sh: $client does not exist yet; the simulator keeps running until Ctrl-C."
  echo "Point a client at it with SKYREND_CONFIG=$dir/sim/client.ini"
  wait "$sim_pid"
fi
