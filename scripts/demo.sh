#!/usr/bin/env bash
# The main job on the bundled samples, in a scratch directory: take the archives of a "game"
# apart and convert a score, then the way back: edit the score text, put the score into both
# archives, take them apart again and show that exactly the edit came through. Each step shows
# its command and the tool's own console output.
set -euo pipefail
bin="$(cd "$1" && pwd)"
scratch="$2"
rm -rf "$scratch"
mkdir -p "$scratch"
scratch="$(cd "$scratch" && pwd)"
export PATH="$bin:$PATH"
mkdir "$scratch/samples" "$scratch/game" "$scratch/tlv" "$scratch/orm" "$scratch/orm-new"
make_samples "$scratch/samples"
cp "$scratch/samples/"{sample26.dat,sample28.dat,sample.dol} "$scratch/game/"

# Commands in bold on a terminal only; a log or a pipe gets plain text.
if [ -t 1 ]; then
    shown() { printf '\n\033[1m$ %s\033[0m\n' "$1"; }
else
    shown() { printf '\n$ %s\n' "$1"; }
fi
step() {
    shown "$*"
    "$@"
}
# A shell line with a pipe or a redirection, shown as typed. Only the last command's status
# counts: diff says 1 for "they differ", which is what it is there to show.
line() {
    shown "$1"
    (
        set +o pipefail
        eval "$1"
    )
}

# Apart: split both slot archives, unpack the packed score, cut the scores out of the
# trailing archive (beside it) and convert one of them.
cd "$scratch/tlv"
step TLVSPLIT ../game/sample26.dat
cd "$scratch/orm"
step ORMSPLIT ../game/sample28.dat
step ORMUNPAK MARCH.ORM
cd "$scratch"
step Quenby_Dol_RuvSlicer game/sample.dol
step ls -C game
step PELTRANS game/MARCH.MLO march.txt
line 'head -n 5 march.txt | cut -c 1-64 | cat -v'

# Back: the tune slows down (every part that sets the tempo gets the new one) and its first
# note changes; the MIDI file plays the edit. The score goes back into the trailing archive,
# which is cut and converted again.
line "ogt tempo --set 100 -c march.txt | sed -e 's/l8 c8d8/l8 e8d8/' > march-mod.txt"
step ogt midi march-mod.txt
step ogt mlo -f -o game/MARCH.MLO march-mod.txt
step ogt replace game/sample.dol
step Quenby_Dol_RuvSlicer game/sample.dol
step PELTRANS game/MARCH.MLO march-new.txt
line 'diff march.txt march-new.txt | cut -c 1-64'

# The same score, packed, goes back into the slot archive, which is split again: the new
# member is the one packed here, every other member is the same.
cd "$scratch/orm"
step ogt mlo -f -o MARCH.ORM ../march-mod.txt
step ORMPAK MARCH.ORM
step ogt replace ../game/sample28.dat --from .
cd "$scratch"
step ORMSPLIT game/sample28.dat orm-new/
step diff -rs orm orm-new
step ORMUNPAK orm-new/MARCH.ORM
line 'ogt score -c orm-new/MARCH.ORM | diff march.txt - | cut -c 1-64'
