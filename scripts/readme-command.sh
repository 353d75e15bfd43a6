#!/usr/bin/env bash
# Prints command N (1 or 2) of the README's opening block, the set-up commands, so that CI runs
# the second one exactly as the README gives it.
set -euo pipefail
n="${1:?usage: readme-command.sh N}"
readme="$(dirname "$0")/../README.md"
# The block between the first two fence lines.
awk '/^```/ { fence++; next } fence == 1 { print } fence >= 2 { exit }' "$readme" | sed -n "${n}p"
