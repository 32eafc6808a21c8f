#!/usr/bin/env bash
# Installs what the project needs, builds it three ways and runs every test:
# a Release build (whose install and Debian package are checked too),
# everything again under AddressSanitizer and UndefinedBehaviorSanitizer, and
# the threaded tests under ThreadSanitizer. Warnings are errors here.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh

jobs=$(nproc)
# Every ctest below has a default time limit per test (the longest take under
# a minute): one that hangs fails with its name and output, not the whole run.
configure() { cmake -S . -B "$1" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_WERROR=ON "${@:2}" >/dev/null; }

echo "== Release build"
configure build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs" --timeout 600

echo "== naming (clang-tidy with the checked-in .clang-tidy, over the product code)"
# Any naming warning fails the step; tests, benches and fuzz targets are not
# held to it. The Qt programs' generated sources are left out.
run-clang-tidy -j "$jobs" -quiet -p build \
  '^'"$PWD"'/(app|cli|rt|midi|midiin|midifile|styles|engine|timer|audio|synth|render|devices)/[^/]*\.cpp$' \
  >build/naming.log 2>&1 || { grep -E -A3 'error:|warning:' build/naming.log; exit 1; }

echo "== install, desktop entry, metainfo, Debian package"
tools/check-install.sh build

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure build-asan -DVELMORA_SANITIZE=address,undefined -DVELMORA_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1 \
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs" --timeout 900

echo "== ThreadSanitizer (threaded tests)"
configure build-tsan -DVELMORA_SANITIZE=thread -DVELMORA_BUILD_APP=OFF -DVELMORA_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs"
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j "$jobs" --timeout 900 -R 'Threads\.'

echo "== fuzz targets (a short run of each, from their seeds)"
VELMORA_WERROR=1 fuzz/run.sh 30 build-fuzz
