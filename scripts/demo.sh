#!/usr/bin/env bash
# The main job on the bundled samples: generate them, then run every tool on them in a
# scratch directory, showing each tool's own console output.
set -euo pipefail
bin="$1"
scratch="$2"
rm -rf "$scratch"
mkdir -p "$scratch/samples"
"$bin/make_samples" "$scratch/samples"

show() { printf '\n$ %s\n' "$*"; "$@"; }

mkdir -p "$scratch/tlv" "$scratch/orm"
cd "$scratch/tlv"
show "$bin/TLVSPLIT" ../samples/sample26.dat
cd "$scratch/orm"
show "$bin/ORMSPLIT" ../samples/sample28.dat
printf '\nmember files in %s:\n' "$scratch/orm"
ls -l "$scratch/orm"
