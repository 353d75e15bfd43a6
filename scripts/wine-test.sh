#!/usr/bin/env bash
# The Windows job: installs what a fresh Debian machine lacks (mingw-w64, wine, a Japanese
# locale), cross-builds the .exe files and their release archive with the "windows" preset,
# builds the POSIX reference of the same tools, and runs the wine end-to-end tests. Safe to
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
echo "=== Windows build done ($((SECONDS - start)) s)"
archive="$(ls build/windows/*-windows-*.zip)"
echo "release archive $archive:"
cmake -E tar tf "$archive" | sed 's/^/    /'

# The reference: the same tools built for this machine, without the unit tests.
posix_build="${OGT_WINE_POSIX_BUILD:-$root/build/wine-reference}"
cmake -S "$root" -B "$posix_build" -DCMAKE_BUILD_TYPE=Release -DOGT_BUILD_TESTS=OFF >/dev/null
cmake --build "$posix_build" --parallel "$jobs"
echo "=== POSIX reference build done ($((SECONDS - start)) s)"

prefix="$(mktemp -d "${TMPDIR:-/tmp}/ogt-wineprefix.XXXXXX")"
trap 'WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true; rm -rf "$prefix"' EXIT
status=0
WINEPREFIX="$prefix" LANG=ja_JP.UTF-8 LC_ALL=ja_JP.UTF-8 WINEDEBUG=-all \
    bash tests/wine/run-tests.sh build/windows/bin "$posix_build/bin" || status=$?
WINEPREFIX="$prefix" wineserver -w
echo "=== wine tests done ($((SECONDS - start)) s)"
exit "$status"
