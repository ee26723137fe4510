#!/usr/bin/env bash
# make check-sanitize: the test suite built with AddressSanitizer and
# UndefinedBehaviorSanitizer in a build tree of its own, and run there.
#
#   scripts/check-sanitize.sh <build dir> <jobs> all|engine|engine-unit
#
# all: every test. engine: the tests labelled "engine" (no widgets, no
# display) and the programs they start, built and run alone. engine-unit:
# those of them that need no service simulator (label "sim"), without
# building the simulator: what CI runs.
# Leak checking is on for the engine tests and off for the widget and
# browser tests (the GUI libraries keep one-time allocations to the end).
# Any undefined behaviour stops the test (-fno-sanitize-recover).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-sanitize}
jobs=${2:-2}
scope=${3:-all}

# Configured every time: the list of tests to build is read from it below.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSKYREND_SANITIZE=ON >/dev/null

export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
base_asan=abort_on_error=0:detect_stack_use_after_return=0:strict_string_checks=1:check_initialization_order=1
supp="$PWD/tests/sanitize/lsan.supp"
export LSAN_OPTIONS="suppressions=$supp:print_suppressions=0"

select=(-L engine)
if [ "$scope" = engine-unit ]; then
  select=(-L engine -LE sim)
fi
# The build runs sanitized tools of our own (the picture renderer on the
# offscreen platform, whose plug-in keeps its screen to the end): no leak
# checking while building, only in the tests below.
export ASAN_OPTIONS="detect_leaks=0"
if [ "$scope" != all ]; then
  # The programs the engine tests start, and the tests themselves.
  targets=(updater fakeplugin)
  if [ "$scope" = engine ]; then targets+=(servicesim); fi
  while read -r name; do targets+=("$name"); done < <(
    cd "$build" && ctest -N "${select[@]}" | sed -n 's/^ *Test *#[0-9]*: *//p')
  cmake --build "$build" -j"$jobs" --target "${targets[@]}"
else
  cmake --build "$build" -j"$jobs"
fi

status=0
echo "== engine tests (leak checking on)"
(cd "$build" && ASAN_OPTIONS="$base_asan:detect_leaks=1" ctest --output-on-failure -j"$jobs" "${select[@]}") || status=1
if [ "$scope" = all ]; then
  echo "== widget and browser tests (leak checking off)"
  # Without strict string checks: the X keyboard library copies its key
  # names with strndup from buffers that are not NUL-terminated, which is
  # correct but what the strict check refuses, in every test on the X
  # platform.
  widget_asan=${base_asan/strict_string_checks=1/strict_string_checks=0}
  (cd "$build" && ASAN_OPTIONS="$widget_asan:detect_leaks=0" ctest --output-on-failure -j"$jobs" -LE engine) || status=1
fi
exit $status
