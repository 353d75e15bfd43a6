#!/usr/bin/env bash
# The Windows job: installs what a fresh Debian machine lacks (mingw-w64, wine, Xvfb, a
# Japanese locale), cross-builds the .exe files and their release zip with the "windows" preset,
# builds the POSIX reference of the same tools, and runs the wine end-to-end tests on the
# unpacked zip. Safe to
# run again: only missing packages are installed, and the wine prefix is temporary.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$(pwd)"
jobs="$(nproc 2>/dev/null || echo 2)"
start=$SECONDS

# wine runs as the calling user; only the installation needs root.
bash scripts/setup.sh build windows
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
if ! locale -a 2>/dev/null | grep -qix 'ja_JP.utf8'; then
    "${as_root[@]}" sed -i 's/^# *ja_JP.UTF-8/ja_JP.UTF-8/' /etc/locale.gen
    grep -q '^ja_JP.UTF-8' /etc/locale.gen ||
        echo 'ja_JP.UTF-8 UTF-8' | "${as_root[@]}" tee -a /etc/locale.gen >/dev/null
    "${as_root[@]}" locale-gen
fi
echo "=== tools ready ($((SECONDS - start)) s)"

cmake --preset windows -DOGT_WERROR=ON >/dev/null
cmake --build --preset windows --parallel "$jobs"
cmake --build --preset windows --target package >/dev/null
echo "=== Windows build done ($((SECONDS - start)) s)"
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build/windows/CMakeCache.txt)"
archive="build/windows/oldgame_tools-$version-windows-x86_64.zip"
echo "release archive $archive:"
cmake -E tar tf "$archive" | sed 's/^/    /'
# The tests run the tools from the unpacked zip, as a user would.
unpacked="$(mktemp -d "${TMPDIR:-/tmp}/ogt-release.XXXXXX")"
(cd "$unpacked" && cmake -E tar xf "$root/$archive")
release_dir="$unpacked/$(basename "$archive" .zip)"

# The reference: the same tools built for this machine, without the unit tests.
posix_build="${OGT_WINE_POSIX_BUILD:-$root/build/wine-reference}"
cmake -S "$root" -B "$posix_build" -DCMAKE_BUILD_TYPE=Release -DOGT_BUILD_TESTS=OFF >/dev/null
cmake --build "$posix_build" --parallel "$jobs"
echo "=== POSIX reference build done ($((SECONDS - start)) s)"

prefix="$(mktemp -d "${TMPDIR:-/tmp}/ogt-wineprefix.XXXXXX")"
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$prefix" "$unpacked"' EXIT
status=0
WINEPREFIX="$prefix" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 WINEDEBUG=-all \
    bash tests/wine/run-tests.sh "$release_dir" "$posix_build/bin" || status=$?
WINEPREFIX="$prefix" wineserver -w
echo "=== wine tests done ($((SECONDS - start)) s)"
exit "$status"
