#!/usr/bin/env bash
# Checks that every C++ file is formatted as .clang-format says, then builds and runs the whole
# test suite three ways, each in a build directory of its own and with warnings as errors: g++
# ("dev", build/dev), g++ with AddressSanitizer and UndefinedBehaviorSanitizer ("asan") and
# clang ("clang"); then the threaded tests alone under ThreadSanitizer ("tsan": clang, building
# only ogt and the test executables those tests need: under 2 minutes on two processors); then
# installs the g++ build into a temporary prefix and checks what landed there, and makes its
# Debian package and checks that. The release build of the README's first command (build/) is
# left as it is. Stops at the first failure.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="$(nproc 2>/dev/null || echo 2)"
echo "=== format ==="
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run -Werror
for preset in dev asan clang tsan; do
    echo "=== $preset ==="
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --parallel "$jobs"
    ctest --preset "$preset" --parallel "$jobs"
done
bash scripts/install-test.sh build/dev
# The Debian package of the same build (some 10 s): contents, lintian, install and removal.
bash scripts/package-test.sh build/dev
