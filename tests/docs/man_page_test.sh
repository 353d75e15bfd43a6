#!/usr/bin/env bash
# The manual pages are made from the reference pages (cmake/MarkdownToMan.cmake): on a page
# holding every mark the reference pages use, the roff is exactly the expected one (escapes,
# fonts, lists, tables, code blocks, links to manual pages and within the page, a section
# taken from another page and See also kept last), and a section that is asked for but missing
# fails the build.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
fixture="$root/tests/docs/man_page"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
status=0
make_page() {
    cmake -DPAGE="$fixture/page.md" -DNAME=TOOL -DOUTPUT="$out/TOOL.1" -DVERSION=9.9 \
        -DDATE=2027-01-03 "-DAPPEND=$fixture/shared.md#$1" -DMAN_LINKS=TOOL,OTHER \
        -P "$root/cmake/MarkdownToMan.cmake"
}
if ! make_page "Shared part"; then
    echo "FAIL: the page was not made"; status=1
elif ! diff -u "$fixture/expected.1" "$out/TOOL.1"; then
    echo "FAIL: the page differs from tests/docs/man_page/expected.1"; status=1
fi
rm -f "$out/TOOL.1"
if make_page "No such part" 2>/dev/null || [ -e "$out/TOOL.1" ]; then
    echo "FAIL: a missing section was not refused"; status=1
fi
[ "$status" -eq 0 ] && echo "manual pages made as expected"
exit "$status"
