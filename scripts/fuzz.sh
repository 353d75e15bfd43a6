#!/usr/bin/env bash
# Brief fuzz run for CI: builds the libFuzzer targets with the "fuzz" preset (clang, ASan, UBSan),
# writes their seed corpora from our own sample generator, and runs every target for the given
# number of seconds (default 60), all at once. Fails when any target reports a finding; the
# input that triggered it is kept under <build>/fuzz-artifacts/<target>/.
#
#   bash scripts/fuzz.sh [seconds] [build-dir]
#
# With a build directory the same configuration is built there instead of build/fuzz.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
build="${2:-}"
jobs="$(nproc 2>/dev/null || echo 2)"

if [ -z "$build" ]; then
    build=build/fuzz
    cmake --preset fuzz -DOGT_WERROR=ON >/dev/null
    cmake --build --preset fuzz --parallel "$jobs"
else
    cmake -S . -B "$build" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DOGT_BUILD_TESTS=OFF -DOGT_BUILD_FUZZ=ON \
        -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all" \
        >/dev/null
    cmake --build "$build" --parallel "$jobs"
fi

targets=()
for exe in "$build"/bin/fuzz_*; do
    [ -x "$exe" ] && targets+=("$(basename "$exe")")
done
if [ "${#targets[@]}" -eq 0 ]; then
    echo "fuzz.sh: no fuzz targets in $build/bin" >&2
    exit 1
fi

corpus="$build/fuzz-corpus"
artifacts="$build/fuzz-artifacts"
rm -rf "$corpus"
"$build/bin/make_fuzz_corpus" "$corpus"
# MusicXML as a notation program writes it, plain and compressed (see tests/mml/musicxml/).
mkdir -p "$corpus/fuzz_musicxml_import"
cp tests/mml/musicxml/*.musicxml tests/mml/musicxml/*.mxl "$corpus/fuzz_musicxml_import/"

pids=()
for t in "${targets[@]}"; do
    mkdir -p "$corpus/$t" "$artifacts/$t"
    "$build/bin/$t" -max_total_time="$seconds" -print_final_stats=1 \
        -artifact_prefix="$artifacts/$t/" "$corpus/$t" >"$artifacts/$t.log" 2>&1 &
    pids+=("$!")
done

failed=0
for i in "${!targets[@]}"; do
    t="${targets[$i]}"
    if wait "${pids[$i]}"; then
        runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "$artifacts/$t.log")"
        echo "$t: ${runs:-?} runs, no finding"
    else
        failed=1
        echo "$t: FINDING (log: $artifacts/$t.log)"
        tail -n 40 "$artifacts/$t.log"
    fi
done
exit "$failed"
