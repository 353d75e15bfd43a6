#!/usr/bin/env bash
# Builds the benchmarks and runs each of them (they generate their data under /tmp and
# delete it afterwards). Figures are printed; no benchmark is a pass/fail test.
set -uo pipefail
cd "$(dirname "$0")/.."
cmake --preset bench >/dev/null
cmake --build --preset bench --parallel "$(nproc 2>/dev/null || echo 2)" >/dev/null || exit 1
for b in build/bench/bin/*bench*; do
    echo "=== $(basename "$b") ==="
    "$b"
done
