#!/usr/bin/env bash
# Configures the whole tree with the tests and without the tools (-DNETSESSION_TOOLS=OFF), as
# the README offers: every test folder must leave out what needs a tool, and configuring is
# enough to find one that does not.
#
# Set by tests/install/CMakeLists.txt: CMAKE, SOURCE_DIR, C_COMPILER, CXX_COMPILER, GENERATOR,
# MAKE_PROGRAM.
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/netsession-notools.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! "$CMAKE" -S "$SOURCE_DIR" -B "$work" -G "$GENERATOR" -DCMAKE_MAKE_PROGRAM="$MAKE_PROGRAM" \
  -DCMAKE_C_COMPILER="$C_COMPILER" -DCMAKE_CXX_COMPILER="$CXX_COMPILER" \
  -DNETSESSION_TESTS=ON -DNETSESSION_TOOLS=OFF >"$work/configure.log" 2>&1; then
  cat "$work/configure.log" >&2
  echo "FAIL: the tests do not configure without the tools" >&2
  exit 1
fi
echo "the tests configure without the tools"
