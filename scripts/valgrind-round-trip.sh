#!/usr/bin/env bash
# Runs the whole round trip once under valgrind's memcheck: the sample generator, both splitters,
# ORMUNPAK on the packed score they cut out, the cutter on the trailing-directory sample and
# PELTRANS on both MLO members it writes. Fails on any memcheck error or leak, and on any tool
# that does not end its run successfully. Blocks still reachable at exit are no leak: the
# statically linked C++ runtime of the cutter keeps its exception pool to the end.
#
#   bash scripts/valgrind-round-trip.sh <bin dir>      (for instance build/bin)
set -euo pipefail
if [ "$#" -ne 1 ]; then
    echo "usage: valgrind-round-trip.sh <bin dir>" >&2
    exit 2
fi
bin="$(cd "$1" && pwd)"
command -v valgrind >/dev/null || { echo "valgrind-round-trip.sh: valgrind is not installed" >&2; exit 2; }
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/samples" "$scratch/tlv" "$scratch/orm" "$scratch/cut"

memcheck() {
    echo "--- $*"
    if ! valgrind --quiet --error-exitcode=99 --leak-check=full --errors-for-leak-kinds=definite,indirect,possible \
        "$@"; then
        echo "valgrind-round-trip.sh: failed: $*" >&2
        exit 1
    fi
}

memcheck "$bin/make_samples" "$scratch/samples"
cp "$scratch/samples/sample.dol" "$scratch/cut/"
cd "$scratch/tlv"
memcheck "$bin/TLVSPLIT" ../samples/sample26.dat
cd "$scratch/orm"
memcheck "$bin/ORMSPLIT" ../samples/sample28.dat
memcheck "$bin/ORMUNPAK" MARCH.ORM
cd "$scratch"
memcheck "$bin/Quenby_Dol_RuvSlicer" cut/sample.dol
memcheck "$bin/PELTRANS" cut/MARCH.MLO march.txt
memcheck "$bin/PELTRANS" cut/waltz.mlo waltz.txt
# The unpacked score is the one the cutter wrote out of the other archive.
cmp orm/MARCH.ORM cut/MARCH.MLO
echo "valgrind-round-trip.sh: no memcheck errors on the round trip"
