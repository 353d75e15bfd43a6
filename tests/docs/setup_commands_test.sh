#!/usr/bin/env bash
# The README's two set-up commands, CI and the package list of scripts/setup.sh stay in step:
# the opening block holds exactly the two commands, CI runs the second as the README gives it,
# and the packages the README names are the ones setup.sh installs, group by group.
set -uo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
status=0
fail() { echo "FAIL: $*"; status=1; }

block="$(awk '/^```/ { fence++; next } fence == 1 { print } fence >= 2 { exit }' README.md)"
[ "$(printf '%s\n' "$block" | wc -l)" -eq 2 ] || fail "the README's first block is not two lines"
first="$(bash scripts/readme-command.sh 1)"
second="$(bash scripts/readme-command.sh 2)"
case "$first" in "bash scripts/setup.sh &&"*"--target demo") ;;
*) fail "the first command does not set up, build and run the demo: $first" ;; esac
case "$second" in "bash scripts/setup.sh test && "*) ;;
*) fail "the second command does not set up the tests first: $second" ;; esac
grep -q 'second="$(bash scripts/readme-command.sh 2)"' .ci/run &&
    grep -q 'bash -c "$second"' .ci/run || fail ".ci/run does not run the README's second command"

# Backticked words of the README's set-up paragraph, between two marks.
words_between() {
    awk -v from="$1" -v to="$2" '
        index($0, from) { on = 1; $0 = substr($0, index($0, from) + length(from)) }
        on && index($0, to) { $0 = substr($0, 1, index($0, to) - 1); print; exit }
        on { print }' README.md | grep -o '`[^` ]*`' | tr -d '`' | sort
}
listed() { bash scripts/setup.sh --list "$1" | sort -u; }
same() {
    if [ "$2" != "$3" ]; then
        fail "the README's $1 packages differ from setup.sh:"
        diff <(printf '%s\n' "$2") <(printf '%s\n' "$3") | sed 's/^/    /'
    fi
}
same build "$(words_between 'The first command needs:' 'The second adds')" "$(listed build)"
same test "$(words_between 'The first command needs:' 'CI (`.ci/run`')" "$(listed test)"
same ci "$( (words_between 'The first command needs:' 'CI (`.ci/run`'
    words_between "Windows jobs'" '(`bash scripts/setup.sh --list ci`') | sort)" "$(listed ci)"
[ "$status" -eq 0 ] && echo "set-up commands, CI and package list in step"
exit "$status"
