#!/usr/bin/env bash
# browser-exports.sh MODULE LIST EXTERNS ARCHIVE...
# The symbols the browser module leaves undefined that the program's static
# libraries (ARCHIVE...) define: written as a dynamic list (LIST) for the
# program's link and as EXTERN() in a linker script (EXTERNS), see
# cmake/BrowserModule.cmake. Files are replaced only when their text changes,
# so an unchanged list relinks nothing.
set -euo pipefail
module=$1 list=$2 externs=$3
shift 3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

nm -D --undefined-only -P "$module" | awk '{ sub(/@.*/, "", $1); print $1 }' | LC_ALL=C sort -u >"$tmp/needed"
# Defined global symbols: name, type, value (archive member headers and
# undefined symbols have fewer fields).
nm -g --defined-only -P "$@" 2>/dev/null | awk 'NF >= 3 { print $1 }' | LC_ALL=C sort -u >"$tmp/defined"
LC_ALL=C comm -12 "$tmp/needed" "$tmp/defined" >"$tmp/symbols"
if [ ! -s "$tmp/symbols" ]; then
  echo "browser-exports.sh: the module $module uses nothing of the program's libraries" >&2
  exit 1
fi

{
  echo "# Written by cmake/browser-exports.sh: what the program exports to the browser module."
  echo "{"
  sed 's/.*/  "&";/' "$tmp/symbols"
  echo "};"
} >"$tmp/list"
{
  echo "/* Written by cmake/browser-exports.sh: the objects the browser module needs. */"
  echo "EXTERN("
  sed 's/.*/  "&"/' "$tmp/symbols"
  echo ")"
} >"$tmp/externs"
cmp -s "$tmp/list" "$list" 2>/dev/null || cp "$tmp/list" "$list"
cmp -s "$tmp/externs" "$externs" 2>/dev/null || cp "$tmp/externs" "$externs"
