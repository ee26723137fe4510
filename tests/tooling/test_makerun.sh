#!/usr/bin/env bash
# What `make` and `make run` print. Usage: test_makerun.sh SOURCE_DIR BIN_DIR
#  - a build with nothing to do prints nothing (no "Entering directory" of
#    the nested makes, no "Built target" line per target), and a failed
#    build still fails: the Makefile's build rule on a small throw-away
#    CMake project;
#  - `make run`'s start-up lines say where downloaded results land (the real
#    home folder's 澜绘结果): scripts/run.sh with the real simulator and a
#    stand-in client.
set -u
src=$1
bin=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/makerun.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Not the make that may have started this test: its jobserver is not ours.
unset MAKEFLAGS MFLAGS MAKELEVEL

# --- the quiet build ---------------------------------------------------------
proj=$work/proj
mkdir -p "$proj/a" "$proj/b"
ln -s "$src/scripts" "$proj/scripts"
cat > "$proj/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.16)
project(quiet C)
add_subdirectory(a)
add_subdirectory(b)
CM
echo 'add_library(a STATIC a.c)' > "$proj/a/CMakeLists.txt"
echo 'int a(void) { return 1; }' > "$proj/a/a.c"
echo 'add_executable(b b.c)
target_link_libraries(b a)' > "$proj/b/CMakeLists.txt"
echo 'int a(void); int main(void) { return a() - 1; }' > "$proj/b/b.c"

(cd "$proj" && make -f "$src/Makefile" BUILD="$proj/build" build) > "$work/first.out" 2>&1 \
  || { cat "$work/first.out"; fail "first build failed"; }
[ -x "$proj/build/b/b" ] || fail "first build made no program"
(cd "$proj" && make -f "$src/Makefile" BUILD="$proj/build" build) > "$work/noop.out" 2>&1 \
  || { cat "$work/noop.out"; fail "second build failed"; }
if grep -E 'Entering directory|Leaving directory|Built target' "$work/first.out" "$work/noop.out"; then
  fail "the build printed make's or CMake's per-directory/per-target lines"
fi
[ ! -s "$work/noop.out" ] || { cat "$work/noop.out"; fail "a build with nothing to do printed something"; }

# A compile error still shows and still fails the build.
echo 'int a(void) { return undeclared; }' > "$proj/a/a.c"
if (cd "$proj" && make -f "$src/Makefile" BUILD="$proj/build" build) > "$work/broken.out" 2>&1; then
  cat "$work/broken.out"; fail "a broken build succeeded"
fi
grep -q "undeclared" "$work/broken.out" || { cat "$work/broken.out"; fail "the compiler's error was hidden"; }

# --- make run's start-up lines ------------------------------------------------
run=$work/run
mkdir -p "$run/bin"
ln -s "$bin/servicesim" "$run/bin/servicesim"
[ -x "$bin/fakeplugin" ] && ln -s "$bin/fakeplugin" "$run/bin/fakeplugin"
printf '#!/bin/sh\necho "client stand-in"\n' > "$run/bin/skyrend"
chmod +x "$run/bin/skyrend"
timeout 60 bash "$src/scripts/run.sh" "$run" > "$work/run.out" 2>&1 || { cat "$work/run.out"; fail "run.sh failed"; }
cat "$work/run.out"
grep -qF "$HOME/澜绘结果" "$work/run.out" || fail "the start-up lines do not say where results land"
grep -q "client stand-in" "$work/run.out" || fail "the client was not started"
lines=$(wc -l < "$work/run.out")
[ "$lines" -le 12 ] || fail "run.sh printed $lines lines"
echo "ok"
