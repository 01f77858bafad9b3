#!/usr/bin/env bash
# Installs what is missing (with the glTF validator the ksn2gltf tests run),
# builds, and runs the whole test suite twice: as a
# normal build and under AddressSanitizer + UndefinedBehaviorSanitizer, then
# runs every fuzz target briefly (scripts/fuzz-smoke.sh).
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
# The glTF validator that ksn2gltf's tests run, pinned in the repository.
scripts/install-validator.sh
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

echo "== normal build =="
source scripts/build-options.sh
scripts/build.sh build "${KESTRIN_MAIN_OPTIONS[@]}"
ctest --test-dir build --output-on-failure -j"$(nproc)"

echo "== sanitizer build (address, undefined) =="
scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTRIN_SANITIZE=ON -DKESTRIN_WERROR=ON
ctest --test-dir build-asan --output-on-failure -j"$(nproc)"

echo "== fuzz smoke (clang; each target 20 s) =="
scripts/fuzz-smoke.sh
