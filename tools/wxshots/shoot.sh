#!/usr/bin/env bash
# shoot.sh OUTDIR: starts servicesim and runs wxshots against it on Xvfb.
set -eu
out=${1:?usage: shoot.sh OUTDIR}
bin=$(cd "$(dirname "$0")/../../build/bin" && pwd)
sim=$(mktemp -d)
"$bin/servicesim" --dir "$sim" > "$sim/out" &
pid=$!
trap 'kill $pid; wait $pid 2>/dev/null; rm -rf "$sim"' EXIT
for _ in $(seq 1 100); do grep -q ready "$sim/out" && break; sleep 0.1; done
SKYREND_CONFIG="$sim/client.ini" QTWEBENGINE_DISABLE_SANDBOX=1 \
  xvfb-run -a -s "-screen 0 1600x1000x24" "$bin/wxshots" "$out"
