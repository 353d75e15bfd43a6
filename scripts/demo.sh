#!/usr/bin/env bash
# The modding walk on the bundled samples, in a scratch directory, with ogt alone: take a score
# out of each archive of a "game", convert it, change its tempo and a note, turn it back and put
# it back; then take it out of the archive again and show that exactly the edit came through.
# The six faithful tools then take the same steps once, beside ogt. Each step shows its
# command, the tool's own console output and what the directory it wrote into holds.
set -euo pipefail
bin="$(cd "$1" && pwd)"
scratch="$2"
rm -rf "$scratch"
mkdir -p "$scratch"
scratch="$(cd "$scratch" && pwd)"
export PATH="$bin:$PATH"
cd "$scratch"
mkdir samples game faithful
make_samples samples
cp samples/sample28.dat samples/sample.dol game/

# Commands in bold on a terminal only; a log or a pipe gets plain text.
if [ -t 1 ]; then
    shown() { printf '\n\033[1m$ %s\033[0m\n' "$1"; }
else
    shown() { printf '\n$ %s\n' "$1"; }
fi
# What a directory holds, on one line.
holds() {
    local where
    where="$(cd "$1" && pwd)"
    where="${where#"$scratch"}"
    where="${where#/}"
    printf '  (%s/ holds: %s)\n' "${where:-.}" "$(cd "$1" && ls | tr '\n' ' ' | sed -e 's/ $//')"
}
# A command, then what the directory it wrote into holds.
step() {
    local dir="$1"
    shift
    shown "$*"
    "$@"
    holds "$dir"
}
# A shell line with a pipe or a redirection, shown as typed. Only the last command's status
# counts: diff says 1 for "they differ", which is what it is there to show.
line() {
    shown "$2"
    (
        set +o pipefail
        eval "$2"
    )
    if [ -n "$1" ]; then
        holds "$1"
    fi
}

# A score in the trailing-directory archive: every member out into sample/, the march as a
# score text beside it; the tune slows down (every part that sets the tempo gets the new one)
# and its first note changes; the MIDI file plays the edit; the text goes back into the score
# under the member's own name, and the score into the archive.
step game ogt list game/sample.dol
step sample ogt extract game/sample.dol
step sample ogt score sample/MARCH.MLO
line '' 'head -n 5 sample/MARCH.MLO.txt | cut -c 1-64 | cat -v'
step sample ogt tempo --set 100 --in-place sample/MARCH.MLO.txt
line sample "sed -i -e 's/l8 c8d8/l8 e8d8/' sample/MARCH.MLO.txt"
step sample ogt midi sample/MARCH.MLO.txt
step sample ogt mlo sample/MARCH.MLO.txt || true
step sample ogt mlo -f sample/MARCH.MLO.txt
step game ogt replace game/sample.dol --from sample
# Taken out of the archive again and converted, the score differs from the one the samples
# hold by the edit alone.
line . 'ogt extract -c game/sample.dol MARCH.MLO | ogt score -c - > after.txt'
line '' 'ogt extract -c samples/sample.dol MARCH.MLO | ogt score -c - | diff - after.txt | cut -c 1-64'

# The same score, packed, goes into the slot archive in the place of the packed march; the
# member taken out again converts to the same text, and every other member is as it was.
step sample28 ogt extract game/sample28.dat
step sample28 ogt unpack sample28/MARCH.ORM
step sample28 cp sample/MARCH.MLO sample28/MARCH.ORM.unpacked
step sample28 ogt pack -f sample28/MARCH.ORM.unpacked
step game ogt replace game/sample28.dat --from sample28
line '' 'ogt extract -c game/sample28.dat MARCH.ORM | ogt score -c - | cmp - after.txt && echo the edited score'
step sample28-new ogt extract -q -o sample28-new game/sample28.dat
line '' "diff -rs -x '*.unpacked' sample28 sample28-new"

# The six faithful tools beside ogt, on copies of the samples: the cutter writes the MLO scores
# beside its archive (ogt extract writes every member into a directory of its own), PELTRANS
# writes what ogt score writes, the splitters write the members that ogt extract writes, and
# ORMUNPAK and ORMPAK replace their file with what ogt unpack and ogt pack write.
cp samples/sample26.dat samples/sample28.dat samples/sample.dol faithful/
mkdir faithful/tlv faithful/orm
step faithful Quenby_Dol_RuvSlicer faithful/sample.dol
step faithful PELTRANS faithful/MARCH.MLO faithful/march.txt
line '' 'ogt extract -c samples/sample.dol MARCH.MLO | ogt score -c - | cmp - faithful/march.txt && echo what ogt score writes'
shown "cd faithful/tlv"
cd faithful/tlv
step . TLVSPLIT ../sample26.dat
shown "cd ../orm"
cd ../orm
step . ORMSPLIT ../sample28.dat
step . ORMUNPAK MARCH.ORM
line '' 'ogt extract -c ../../samples/sample28.dat MARCH.ORM | ogt unpack -c - | cmp - MARCH.ORM && echo what ogt unpack writes'
step . ogt pack -o ogt-packed.ORM MARCH.ORM
step . ORMPAK MARCH.ORM
line '' 'cmp MARCH.ORM ogt-packed.ORM && echo what ogt pack writes'
