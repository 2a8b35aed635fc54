#!/usr/bin/env bash
# Installs the build into a temporary prefix and builds our own hosts (tests/install/hosts:
# the CLI, the recorder, the recording tool and the examples) against that prefix. Their
# include paths must hold the prefix's headers and the programs' folders, never the source root
# or a library folder; the CLI built there must run its demo.
#
# Set by tests/install/CMakeLists.txt: CMAKE, BUILD_DIR, SOURCE_DIR, C_COMPILER, CXX_COMPILER,
# GENERATOR, MAKE_PROGRAM.
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/netsession-hosts.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
unset CMAKE_PREFIX_PATH PKG_CONFIG_PATH LD_LIBRARY_PATH

"$CMAKE" --install "$BUILD_DIR" --prefix "$work/prefix" >/dev/null
"$CMAKE" -S "$SOURCE_DIR/tests/install/hosts" -B "$work/build" -G "$GENERATOR" \
  -DCMAKE_MAKE_PROGRAM="$MAKE_PROGRAM" -DCMAKE_C_COMPILER="$C_COMPILER" \
  -DCMAKE_CXX_COMPILER="$CXX_COMPILER" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNETSESSION_WERROR=ON \
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON -DCMAKE_PREFIX_PATH="$work/prefix" \
  -DNETSESSION_SOURCE_DIR="$SOURCE_DIR" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "the hosts do not configure against the installed prefix"; }
"$CMAKE" --build "$work/build" --target netsession-cli netsession-recorder \
  netsession-recording example_host group_host cpp_host >"$work/build.log" 2>&1 ||
  { tail -n 40 "$work/build.log"; fail "the hosts do not build against the installed prefix"; }

# Every include folder of a host's source: the prefix, its own folder, the recording
# library's link folder or another program's folder, nothing else of the source tree.
if ! python3 - "$work/build/compile_commands.json" "$SOURCE_DIR" <<'PY'
import json, os, re, sys
commands, source = sys.argv[1], os.path.realpath(sys.argv[2])
hosts = ("tools/cli/", "tools/recorder/", "tools/recording/", "examples/")
# The programs may share code through each other's folders (the CLI runs the simulator for its
# demo); the source root, the library's folders and its source include/ are off limits.
programs = "tools" + os.sep
bad = []
for entry in json.load(open(commands)):
    file = os.path.relpath(os.path.realpath(entry["file"]), source)
    if not file.startswith(hosts):
        continue
    own = os.path.dirname(file)
    for folder in re.findall(r"(?:^|\s)-(?:I|isystem\s+)(\S+)", entry["command"]):
        real = os.path.realpath(folder)
        if not real.startswith(source + os.sep) and real != source:
            continue  # the prefix, the build's link folders, system folders
        inside = os.path.relpath(real, source)
        if inside == own or inside.startswith(programs):
            continue
        bad.append(f"{file}: -I{folder}")
for line in sorted(set(bad)):
    print(line)
sys.exit(1 if bad else 0)
PY
then
  fail "a host sees the source tree beyond its own folder"
fi

"$work/build/tools/cli/netsession-cli" --demo --duration 1 >"$work/demo.log" 2>&1 ||
  { cat "$work/demo.log"; fail "the CLI built against the prefix does not run its demo"; }
echo "the CLI, the recorder, the recording tool and the examples build against $work/prefix"
