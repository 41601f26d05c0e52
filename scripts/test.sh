#!/usr/bin/env bash
# Sets everything up and runs every test: the fuzzers for a minute each (clang, libFuzzer), then
# the release build, then the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer,
# then the Debian package, installed, started as the menu starts it and removed again.
# Pass step names (fuzz, default, asan, package, ...) to run only those; HURLIX_FUZZ_SECONDS sets
# the fuzzers' time. CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL limit the build's and the
# tests' jobs on a shared machine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(fuzz default asan package)

echo "== the sources follow .clang-format"
cmake --preset default >/dev/null
cmake --build --preset default --target check-format

for step in "${steps[@]}"; do
  if [ "$step" = fuzz ]; then
    echo "== fuzz: configure, build, run each fuzzer for ${HURLIX_FUZZ_SECONDS:-60} s"
    cmake --preset fuzz
    cmake --build --preset fuzz
    bash fuzz/run.sh "${HURLIX_FUZZ_SECONDS:-60}"
    continue
  fi
  if [ "$step" = package ]; then
    echo "== package: build the Debian package, check, install, start and remove it"
    bash scripts/package.sh
    bash tests/package/check.sh build/package/hurlix_*.deb
    continue
  fi
  echo "== $step: configure, build, test"
  cmake --preset "$step"
  cmake --build --preset "$step"
  # The presets' job count, unless CTEST_PARALLEL_LEVEL says otherwise.
  ctest --preset "$step" ${CTEST_PARALLEL_LEVEL:+-j "$CTEST_PARALLEL_LEVEL"}
done
