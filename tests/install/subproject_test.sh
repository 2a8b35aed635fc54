#!/usr/bin/env bash
# Builds tests/install/subproject, a host that adds the netsession source tree with
# add_subdirectory, and runs its version probe. The subproject's CMakeLists.txt fails the
# configuration if netsession builds a test or a tool or looks for their packages.
#
# Set by tests/install/CMakeLists.txt: CMAKE, SOURCE_DIR, C_COMPILER, CXX_COMPILER, GENERATOR,
# MAKE_PROGRAM.
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/netsession-subproject.XXXXXX")
trap 'rm -rf "$work"' EXIT

if ! { "$CMAKE" -S "$SOURCE_DIR/tests/install/subproject" -B "$work" -G "$GENERATOR" \
  -DCMAKE_MAKE_PROGRAM="$MAKE_PROGRAM" -DCMAKE_C_COMPILER="$C_COMPILER" \
  -DCMAKE_CXX_COMPILER="$CXX_COMPILER" -DNETSESSION_SOURCE_DIR="$SOURCE_DIR" &&
  "$CMAKE" --build "$work" -j 2; } >"$work/build.log" 2>&1; then
  cat "$work/build.log" >&2
  echo "FAIL: netsession does not build as a subproject of a host" >&2
  exit 1
fi
"$work/version_probe"
echo "netsession builds as a subproject with the library alone"
