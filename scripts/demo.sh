#!/usr/bin/env bash
# The main job on the bundled samples: generate them, then take them along the whole road in a
# scratch directory, showing each tool's own console output.
set -euo pipefail
bin="$1"
scratch="$2"
rm -rf "$scratch"
mkdir -p "$scratch/samples" "$scratch/tlv" "$scratch/orm" "$scratch/cut"
"$bin/make_samples" "$scratch/samples"
cp "$scratch/samples/sample.dol" "$scratch/cut/"

# Commands in bold on a terminal only; a log or a pipe gets plain text.
if [ -t 1 ]; then
    step() { printf '\n\033[1m$ %s\033[0m\n' "$*"; "$@"; }
else
    step() { printf '\n$ %s\n' "$*"; "$@"; }
fi

cd "$scratch/tlv"
step "$bin/TLVSPLIT" ../samples/sample26.dat
cd "$scratch/orm"
step "$bin/ORMSPLIT" ../samples/sample28.dat
step "$bin/ORMUNPAK" MARCH.ORM
cd "$scratch"
step "$bin/Quenby_Dol_RuvSlicer" cut/sample.dol
step ls cut
step "$bin/PELTRANS" cut/MARCH.MLO march.txt
printf '\nThe first lines of the score text %s (CR LF line ends shown as ^M):\n' "$scratch/march.txt"
head -n 12 march.txt | cat -v
