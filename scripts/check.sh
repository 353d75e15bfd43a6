#!/usr/bin/env bash
# Builds and runs the whole test suite three ways: release with g++, g++ with AddressSanitizer
# and UndefinedBehaviorSanitizer, and clang; then installs the release build into a temporary
# prefix and checks what landed there. Stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc 2>/dev/null || echo 2)"
for preset in release asan clang; do
    echo "=== $preset ==="
    cmake --preset "$preset" -DOGT_WERROR=ON >/dev/null
    cmake --build --preset "$preset" --parallel "$jobs"
    ctest --preset "$preset" --parallel "$jobs"
done
bash scripts/install-test.sh build
