#!/usr/bin/env bash
# Installs what the Windows build and its tests need, when any is missing: the mingw-w64
# cross compiler (posix thread model), Wine to run the results, and GoogleTest's sources.
set -euo pipefail

packages=(g++-mingw-w64-x86-64-posix wine wine64 googletest)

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
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
