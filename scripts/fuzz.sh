#!/usr/bin/env bash
# make fuzz: builds the libFuzzer targets (tests/fuzz) with clang in a build
# tree of their own and runs each for a given time from its corpus.
#
#   scripts/fuzz.sh <build dir> <seconds per target> [target...]
#
# FUZZ_PARALLEL: how many targets run at once (default 1). FUZZ_TIMEOUT:
# seconds one input may take before it counts as a hang (default 600: far
# above any input's real time, so that a loaded or briefly stopped machine
# never fails a run). Each target runs
# in a private environment (cmake/run-test.sh) under nice. New inputs the
# run finds go to <build>/fuzz/work/<target>, never into the committed
# corpus; a crash or a broken invariant leaves its input in
# <build>/fuzz/findings (to be mended, then kept in
# tests/fuzz/corpus/<target> as regress-<name>).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${1:-build-fuzz}
seconds=${2:-60}
shift 2 || true
parallel=${FUZZ_PARALLEL:-1}
timeout=${FUZZ_TIMEOUT:-600}

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKYREND_FUZZ=ON >/dev/null
fi
mkdir -p "$build/fuzz"
if ! cmake --build "$build" -j"${JOBS:-2}" --target fuzzers >"$build/fuzz/build.log" 2>&1; then
  tail -n 40 "$build/fuzz/build.log"
  exit 1
fi

targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for t in "$build"/fuzz/fuzz_*; do targets+=("$(basename "$t" | sed 's/^fuzz_//')"); done
fi

out="$root/$build/fuzz"
mkdir -p "$out/work" "$out/findings" "$out/logs"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The targets keep their application, server and store for the whole run.
export ASAN_OPTIONS=detect_leaks=0

run_one() {
  local name=$1
  mkdir -p "$out/work/$name"
  nice -n 10 bash "$root/cmake/run-test.sh" "$out/fuzz_$name" \
    -max_total_time="$seconds" -timeout="$timeout" -detect_leaks=0 -print_final_stats=1 \
    -artifact_prefix="$out/findings/$name-" \
    "$out/work/$name" "$root/tests/fuzz/corpus/$name" >"$out/logs/$name.log" 2>&1
}

status=0
pids=()
names=()
for name in "${targets[@]}"; do
  run_one "$name" &
  pids+=($!)
  names+=("$name")
  if [ ${#pids[@]} -ge "$parallel" ]; then
    wait "${pids[0]}" || { echo "fuzz_${names[0]}: FAILED (see $out/logs/${names[0]}.log)"; status=1; }
    pids=("${pids[@]:1}")
    names=("${names[@]:1}")
  fi
done
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || { echo "fuzz_${names[$i]}: FAILED (see $out/logs/${names[$i]}.log)"; status=1; }
done

printf '%-16s %12s %8s\n' target executions edges
for name in "${targets[@]}"; do
  log="$out/logs/$name.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$log" | tail -1 | sed 's/cov: //')
  printf '%-16s %12s %8s\n' "$name" "${execs:-?}" "${cov:-?}"
done
exit $status
