#!/usr/bin/env bash
# Installs a configured build tree into a temporary prefix and checks that every tool and its
# manual page are there and that each page renders.
set -euo pipefail
build="${1:-build}"
prefix="$(mktemp -d)"
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
status=0
for tool in TLVSPLIT ORMSPLIT ORMUNPAK ORMPAK Quenby_Dol_RuvSlicer PELTRANS ogt; do
    if [ ! -x "$prefix/bin/$tool" ]; then
        echo "install: $tool missing"; status=1
    fi
    page="$prefix/share/man/man1/$tool.1"
    if [ ! -f "$page" ]; then
        echo "install: manual page $tool.1 missing"; status=1
    elif ! head -n 1 "$page" | grep -q "\"oldgame tools $version\""; then
        echo "install: $tool.1 does not carry version $version"; status=1
    elif command -v man >/dev/null; then
        warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)"
        if [ -n "$warnings" ]; then
            echo "install: $tool.1 renders with warnings: $warnings"; status=1
        fi
    fi
done
[ "$status" -eq 0 ] && echo "install: all tools and manual pages in place"
exit "$status"
