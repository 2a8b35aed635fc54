#!/usr/bin/env bash
# Installs the Debian packages the build, tools and tests need, when any is missing. With
# "windows": what the Windows build and its tests need instead, the mingw-w64 cross compiler
# (posix thread model), Wine to run the results, and GoogleTest's sources.
set -euo pipefail

if [ "${1:-}" = windows ]; then
  packages=(g++-mingw-w64-x86-64-posix wine wine64 googletest)
  extra=(--no-install-recommends)
else
  # The library needs only a compiler; the rest serve the tools, bindings, examples and tests.
  packages=(cmake ninja-build g++ clang libclang-rt-14-dev libgtest-dev libgmock-dev
            libbenchmark-dev libcli11-dev pkg-config python3 python3-dev python3-pybind11
            python3-pytest python3-mypy python3-setuptools python3-pip python3-venv
            python3-build libtomlplusplus-dev libcpp-httplib-dev nlohmann-json3-dev
            libsystemd-dev libuv1-dev zlib1g-dev libmicrohttpd-dev chromium etcd-server etcd-client
            # promtool, which checks the recorder's shipped alert rules
            prometheus)
  extra=()
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
    missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${extra[@]}" "${missing[@]}"
