#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses the installed copy as a host developer
# would: the example host and the session group's example host built through find_package
# and through pkg-config, each logging in to the installed simulator, the installed
# command-line host doing the same, and every
# version the installed files state compared with the one the library reports.
#
# Set by tests/install/CMakeLists.txt: CMAKE, BUILD_DIR, SOURCE_DIR, LIBDIR, INCLUDEDIR,
# BINDIR, MANDIR (relative to the prefix), C_COMPILER, CXX_COMPILER, GENERATOR, MAKE_PROGRAM,
# TOOLS (the tool programs built), PYTHON (the interpreter of the Python package; empty when
# it is not built), SANITIZE_FLAGS and SANITIZE_LINK_FLAGS (empty unless the build uses
# sanitizers; the latter for linking only).
set -euo pipefail

# shellcheck source=../shell/simulator_run.sh
source "$SOURCE_DIR/tests/shell/simulator_run.sh"
step() { echo "== $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/netsession-install.XXXXXX")
cleanup() {
  stop_simulator
  rm -rf "$work"
}
trap cleanup EXIT

prefix=$work/prefix
lib=$prefix/$LIBDIR
bin=$prefix/$BINDIR
# Nothing may lead a build or a run to the build tree or to another installed copy.
unset LD_LIBRARY_PATH PKG_CONFIG_PATH CMAKE_PREFIX_PATH
export PKG_CONFIG_LIBDIR=$lib/pkgconfig

# expect_same WHAT ACTUAL EXPECTED
expect_same() {
  [ "$2" = "$3" ] || fail "$1 is '$2', expected '$3'"
}

# links_installed PROGRAM [LIBRARY]: the loader finds LIBRARY (by default libnetsession) in the
# prefix, not elsewhere.
links_installed() {
  local loaded name=${2:-libnetsession}
  loaded=$(ldd "$1" | sed -n "s/^[[:space:]]*$name\.so\.$major => \([^ ]*\) .*/\1/p")
  if [ -z "$loaded" ] ||
    [ "$(readlink -f "$loaded")" != "$(readlink -f "$lib/$name.so.$major")" ]; then
    fail "$1 does not load the installed $name: $(ldd "$1" | grep netsession)"
  fi
}

step "cmake --install into $prefix"
"$CMAKE" --install "$BUILD_DIR" --prefix "$prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log" >&2; fail "cmake --install"; }

# configure_consumer DIR VERSION: the consumer project against the prefix, asking for VERSION.
configure_consumer() {
  "$CMAKE" -S "$SOURCE_DIR/tests/install/consumer" -B "$1" -G "$GENERATOR" \
    -DCMAKE_MAKE_PROGRAM="$MAKE_PROGRAM" -DCMAKE_C_COMPILER="$C_COMPILER" \
    -DCMAKE_CXX_COMPILER="$CXX_COMPILER" -DCMAKE_C_FLAGS="$SANITIZE_FLAGS" \
    -DCMAKE_CXX_FLAGS="$SANITIZE_FLAGS" -DCMAKE_EXE_LINKER_FLAGS="$SANITIZE_FLAGS $SANITIZE_LINK_FLAGS" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF \
    -DNETSESSION_REQUIRED_VERSION="$2" \
    -DEXAMPLE_HOST_SOURCE="$SOURCE_DIR/examples/example_host.c" \
    -DCPP_HOST_SOURCE="$SOURCE_DIR/examples/cpp_host.cpp" \
    -DGROUP_HOST_SOURCE="$SOURCE_DIR/examples/group_host.c"
}

step "find_package build of the example host"
cmake_build=$work/cmake-consumer
if ! { configure_consumer "$cmake_build" "" && "$CMAKE" --build "$cmake_build"; } \
  >"$work/consumer.log" 2>&1; then
  cat "$work/consumer.log" >&2
  fail "the find_package consumer does not build"
fi
found_dir=$(sed -n 's/^netsession_DIR:PATH=//p' "$cmake_build/CMakeCache.txt")
expect_same "netsession_DIR" "$found_dir" "$lib/cmake/netsession"

version=$("$cmake_build/version_probe") || fail "version_probe (find_package) failed"
major=${version%%.*}
echo "the library reports $version"

step "installed versions agree with NETSESSION_GetVersion"
expect_same "the CMake package version" "$(cat "$cmake_build/package_version.txt")" "$version"
expect_same "pkg-config --modversion" "$(pkg-config --modversion netsession)" "$version"
expect_same "libnetsession.so" "$(readlink "$lib/libnetsession.so")" "libnetsession.so.$major"
expect_same "libnetsession.so.$major" "$(readlink "$lib/libnetsession.so.$major")" \
  "libnetsession.so.$version"
if [ ! -f "$lib/libnetsession.so.$version" ] || [ -L "$lib/libnetsession.so.$version" ]; then
  fail "libnetsession.so.$version is not the library file"
fi
soname=$(readelf -d "$lib/libnetsession.so.$version" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
expect_same "SONAME" "$soname" "libnetsession.so.$major"

step "SameMajorVersion: the exact version and older minors are found, other majors are not"
# expect_found STATUS VERSION: configuring the consumer for VERSION exits with STATUS.
expect_found() {
  local pattern="Configuring done"
  [ "$1" -eq 0 ] || pattern="compatible with requested version"
  expect_run "$1" "$pattern" "$work/find-$2.log" configure_consumer "$work/find-$2" "$2"
}
expect_found 0 "$version"
expect_found 0 "$major.0"
expect_found 1 "$((major + 1))"
if [ "$major" -gt 0 ]; then expect_found 1 "$((major - 1))"; fi

step "pkg-config build of the example host"
flags=$(pkg-config --cflags --libs netsession)
case " $flags " in
  *" -I$prefix/$INCLUDEDIR "*"-L$lib "*) ;;
  *) fail "pkg-config gives '$flags', not the prefix's include and library directories" ;;
esac
pc_build=$work/pc-consumer
mkdir -p "$pc_build"
for program in example_host:examples/example_host.c version_probe:tests/install/version_probe.c; do
  # shellcheck disable=SC2086 # the flags are lists of words
  "$C_COMPILER" -std=c99 -Wall -Wextra -Wpedantic -Werror $SANITIZE_FLAGS \
    -o "$pc_build/${program%%:*}" "$SOURCE_DIR/${program#*:}" $flags \
    -Wl,-rpath,"$(pkg-config --variable=libdir netsession)" $SANITIZE_LINK_FLAGS ||
    fail "cc \$(pkg-config --cflags --libs netsession) does not build ${program%%:*}"
done
expect_same "version_probe (pkg-config)" "$("$pc_build/version_probe")" "$version"

step "pkg-config build of the session group's example host"
group_flags=$(pkg-config --cflags --libs netsession-group)
for library in -lnetsession_group -lnetsession; do
  case " $group_flags " in
    *" $library "*) ;;
    *) fail "pkg-config gives '$group_flags' for netsession-group, without $library" ;;
  esac
done
expect_same "pkg-config --modversion netsession-group" \
  "$(pkg-config --modversion netsession-group)" "$version"
# shellcheck disable=SC2086 # the flags are lists of words
"$C_COMPILER" -std=c99 -Wall -Wextra -Wpedantic -Werror $SANITIZE_FLAGS \
  -o "$pc_build/group_host" "$SOURCE_DIR/examples/group_host.c" $group_flags \
  -Wl,-rpath,"$(pkg-config --variable=libdir netsession-group)" $SANITIZE_LINK_FLAGS ||
  fail "cc \$(pkg-config --cflags --libs netsession-group) does not build group_host"

step "installed files"
for header in netsession.h netsession_text.h netsession_group.h; do
  cmp -s "$prefix/$INCLUDEDIR/$header" "$SOURCE_DIR/include/$header" ||
    fail "the installed $header differs from include/$header"
done
group_so=$lib/libnetsession_group.so
expect_same "libnetsession_group.so" "$(readlink "$group_so")" "libnetsession_group.so.$major"
expect_same "the group's SONAME" \
  "$(readelf -d "$group_so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')" \
  "libnetsession_group.so.$major"
[ -f "$lib/libnetsession_group.a" ] || fail "libnetsession_group.a is not installed"
for header in netsession.hpp netsession_group.hpp; do
  cmp -s "$prefix/$INCLUDEDIR/$header" "$SOURCE_DIR/bindings/cpp/$header" ||
    fail "the installed $header differs from bindings/cpp/$header"
done
for dir in "$lib/cmake" "$lib/pkgconfig"; do
  if grep -rlF -e "$SOURCE_DIR" -e "$BUILD_DIR" "$dir"; then
    fail "installed files under $dir name the source or build tree"
  fi
done
for tool in $TOOLS; do
  [ -x "$bin/$tool" ] || fail "$tool is not installed in $bin"
  [ -f "$prefix/$MANDIR/man1/$tool.1" ] || fail "$tool.1 is not installed"
done
case " $TOOLS " in
  *" netsession-recorder "*)
    for unit in netsession-recorder.service netsession-recorder@.service; do
      grep -qF "$bin/netsession-recorder --config" "$prefix/lib/systemd/system/$unit" ||
        fail "$unit is not installed or does not start $bin/netsession-recorder"
    done
    ;;
esac
links_installed "$cmake_build/example_host"
links_installed "$pc_build/example_host"
links_installed "$cmake_build/cpp_host"
for program in "$cmake_build/group_host" "$pc_build/group_host"; do
  links_installed "$program"
  links_installed "$program" libnetsession_group
done

case " $TOOLS " in
  *" netsession-devsim "*) ;;
  *)
    echo "netsession-devsim is not built: no login against the simulator"
    exit 0
    ;;
esac

step "logins against the installed simulator"
user=installer
password=s3cret-pass
start_simulator "$bin/netsession-devsim" "$user" "$password"

for build in "$cmake_build" "$pc_build"; do
  expect_run 0 '^LOGIN_OK ' "$build/login.log" env NETSESSION_PASSWORD="$password" \
    timeout 30 "$build/example_host" 127.0.0.1 "$port" "$user" 2
done
expect_run 0 '^LOGIN_OK ' "$work/cpp.log" env NETSESSION_PASSWORD="$password" \
  timeout 30 "$cmake_build/cpp_host" 127.0.0.1 "$port" "$user" 2
for program in "$cmake_build/group_host" "$cmake_build/group_host_static" "$pc_build/group_host"; do
  expect_run 0 '^summary sessions=3 loggedIn=3 ' "$program.log" env NETSESSION_PASSWORD="$password" \
    timeout 30 "$program" "$user" 2 "127.0.0.1:$port" "127.0.0.1:$port" "127.0.0.1:$port"
done
# The checks above mean something only if a wrong password fails them.
expect_run 1 '^LOGIN_DENIED ' "$work/denied.log" env NETSESSION_PASSWORD=wrong-pass \
  timeout 30 "$pc_build/example_host" 127.0.0.1 "$port" "$user" 2

if [ -n "$PYTHON" ]; then
  step "the installed Python package logs in from the documented folder"
  # docs/python.md: <prefix>/lib/python3.X/site-packages/netsession
  python_site=$prefix/lib/python$("$PYTHON" -c 'import sys; print("%d.%d" % sys.version_info[:2])')/site-packages
  [ -f "$python_site/netsession/__init__.py" ] ||
    fail "the Python package is not in $python_site: $(cd "$prefix" && find . -name __init__.py)"
  links_installed "$(echo "$python_site"/netsession/_native*.so)"
  expect_run 0 '^LOGIN_OK$' "$work/python.log" env PYTHONPATH="$python_site" \
    PYTHONDONTWRITEBYTECODE=1 NETSESSION_PASSWORD="$password" timeout 30 "$PYTHON" -c "
import os, netsession
with netsession.Session('127.0.0.1', $port, '$user', os.environ['NETSESSION_PASSWORD']) as s:
    for _ in range(1000):
        s.wait(0.05)
        event = s.process()
        if event is not None and event.kind == netsession.EventKind.LOGIN_OK:
            print(event.kind.name)
            break
"
fi

case " $TOOLS " in
  *" netsession-cli "*)
    links_installed "$bin/netsession-cli"
    expect_run 0 ' EVENT_LOGIN_OK ' "$work/cli.log" env NETSESSION_PASSWORD="$password" \
      timeout 30 "$bin/netsession-cli" -u "$user" --duration 2 "127.0.0.1:$port"
    ;;
esac
echo "all install checks passed"
