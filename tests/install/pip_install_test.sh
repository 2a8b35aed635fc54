#!/usr/bin/env bash
# The Python package as a Python user builds it, from a copy of the source tree as a fresh
# clone has it (the files git tracks, and new ones it does not ignore), with no package index:
# `pip install --no-build-isolation .` into a virtual environment, and `python3 -m build
# --no-isolation` whose wheel (built from its own source distribution) installs into another.
# Each result must import from its environment, carry the project's version in
# netsession.__version__ and in its metadata, ship its stubs, need no libnetsession from
# anywhere (the library is linked in), and log in to the simulator.
#
# Set by tests/install/CMakeLists.txt: SOURCE_DIR, PYTHON (the interpreter the module is built
# for, which has pybind11), VERSION (the project's), DEVSIM (the simulator program; empty
# when it is not built).
set -euo pipefail

# shellcheck source=../shell/simulator_run.sh
source "$SOURCE_DIR/tests/shell/simulator_run.sh"
step() { echo "== $*"; }

work=$(mktemp -d "${TMPDIR:-/tmp}/netsession-pip.XXXXXX")
cleanup() {
  stop_simulator
  rm -rf "$work"
}
trap cleanup EXIT
# Nothing may lead the package to the build tree, and the builds use a few cores at most.
unset PYTHONPATH LD_LIBRARY_PATH
export PIP_NO_INDEX=1 PIP_NO_CACHE_DIR=1 PIP_DISABLE_PIP_VERSION_CHECK=1 PYTHONDONTWRITEBYTECODE=1
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-4}

# clean_copy DIR: the source tree as a clone of it would be.
clean_copy() {
  mkdir -p "$1"
  git -C "$SOURCE_DIR" ls-files -z --cached --others --exclude-standard |
    (cd "$SOURCE_DIR" && xargs -0 cp --parents -t "$1" 2>/dev/null || true)
  [ -f "$1/pyproject.toml" ] || fail "the copy of $SOURCE_DIR has no pyproject.toml"
}

# environment DIR: a virtual environment that sees the system's packages (setuptools,
# pybind11, build), as --no-build-isolation needs.
environment() {
  "$PYTHON" -m venv --system-site-packages "$1" || fail "python3 -m venv (Debian: python3-venv)"
}

if [ -n "$DEVSIM" ]; then
  user=pip-user
  password=pip-pass
  start_simulator "$DEVSIM" "$user" "$password"
fi

# check_installed VENV WHAT: the package in VENV is the one described above.
check_installed() {
  step "$2: imports, version, stubs, no shared library"
  (cd "$work" && "$1/bin/python" - "$1" "$VERSION" "${port:-}" "${user:-}" <<'PY') ||
import importlib.metadata, os, pathlib, subprocess, sys
venv, version, port, user = sys.argv[1:5]
import netsession
package = pathlib.Path(netsession.__file__).parent
assert package.is_relative_to(pathlib.Path(venv).resolve()) or \
    package.is_relative_to(pathlib.Path(venv)), f"imported from {package}, not {venv}"
assert netsession.__version__ == version, (netsession.__version__, version)
assert importlib.metadata.version("netsession") == version
for stub in ("py.typed", "_native.pyi"):
    assert (package / stub).is_file(), f"{stub} is not installed"
native = next(package.glob("_native*.so"))
libraries = subprocess.run(["ldd", str(native)], capture_output=True, text=True).stdout
assert "netsession" not in libraries, f"the module loads a shared library:\n{libraries}"
if port:
    with netsession.Session("127.0.0.1", int(port), user, os.environ["NETSESSION_PASSWORD"]) as s:
        for _ in range(1000):
            s.wait(0.02)
            event = s.process()
            if event is not None and event.kind == netsession.EventKind.LOGIN_OK:
                break
        else:
            sys.exit(f"no login: {s.state!r} {s.diagnostics}")
print("ok", netsession.__version__, package)
PY
    fail "$2: the installed package is not as it should be"
}
export NETSESSION_PASSWORD=${password:-}

step "pip install --no-build-isolation . from a clean copy"
clean_copy "$work/pip-src"
environment "$work/pip-venv"
(cd "$work/pip-src" && "$work/pip-venv/bin/python" -m pip install --no-build-isolation .) \
  >"$work/pip.log" 2>&1 || { tail -40 "$work/pip.log" >&2; fail "pip install ."; }
check_installed "$work/pip-venv" "pip install ."

step "python3 -m build --no-isolation from a clean copy"
clean_copy "$work/build-src"
"$PYTHON" -m build --no-isolation --outdir "$work/dist" "$work/build-src" >"$work/build.log" 2>&1 ||
  { tail -40 "$work/build.log" >&2; fail "python3 -m build --no-isolation (Debian: python3-build)"; }
for artifact in "netsession-$VERSION.tar.gz" "netsession-$VERSION-"*.whl; do
  compgen -G "$work/dist/$artifact" >/dev/null || fail "python3 -m build made no $artifact"
done
environment "$work/wheel-venv"
"$work/wheel-venv/bin/python" -m pip install "$work/dist/netsession-$VERSION-"*.whl \
  >"$work/wheel.log" 2>&1 || { cat "$work/wheel.log" >&2; fail "pip install of the wheel"; }
check_installed "$work/wheel-venv" "the wheel of python3 -m build"
echo "all pip and build checks passed"
