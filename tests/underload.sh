#!/usr/bin/env bash
# Runs one test program N times in a row while two CPU burners keep both
# cores busy, and stops at the first failure. For tests that must not
# depend on the machine's speed (nested event loops, timers that race the
# work they wait for).
#
#   tests/underload.sh [-n N] [-b BURNERS] <build dir> <test name> [test function...]
#
# The test runs through cmake/run-test.sh like under ctest (its own HOME,
# APPDATA, offscreen platform, the GUI-thread check on). Each run's output
# goes to <build dir>/underload/<test>.<i>.log; the summary line says how
# many runs passed and how long they took. Exit status 0 when all passed.
set -u
runs=20
burners=2
while getopts "n:b:" opt; do
    case "$opt" in
    n) runs=$OPTARG ;;
    b) burners=$OPTARG ;;
    *) exit 2 ;;
    esac
done
shift $((OPTIND - 1))
if [ $# -lt 2 ]; then
    sed -n '2,12p' "$0"
    exit 2
fi
build=$(cd "$1" && pwd)
name=$2
shift 2
source_dir=$(cd "$(dirname "$0")/.." && pwd)
program="$build/tests/$name"
[ -x "$program" ] || { echo "no test program $program" >&2; exit 2; }
logs="$build/underload"
mkdir -p "$logs"

pids=()
stop_burners() {
    for pid in "${pids[@]}"; do
        kill "$pid" 2>/dev/null
        wait "$pid" 2>/dev/null
    done
    pids=()
}
trap stop_burners EXIT INT TERM
for ((i = 0; i < burners; i++)); do
    # A busy loop of the shell itself: no other program needed.
    ( while :; do :; done ) &
    pids+=($!)
done

export SKYREND_BIN_DIR="$build/bin" SKYREND_SOURCE_DIR="$source_dir"
passed=0
start=$(date +%s)
for ((i = 1; i <= runs; i++)); do
    log="$logs/$name.$i.log"
    if bash "$source_dir/cmake/run-test.sh" "$program" "$@" >"$log" 2>&1; then
        passed=$((passed + 1))
        echo "run $i/$runs: pass"
    else
        echo "run $i/$runs: FAIL (see $log)"
        break
    fi
done
echo "$name: $passed/$runs passed under $burners CPU burners in $(( $(date +%s) - start )) s"
[ "$passed" -eq "$runs" ]
