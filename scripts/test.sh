#!/usr/bin/env bash
# Sets everything up and runs every test: the fuzzers for a minute each (clang, libFuzzer), then
# the release build, then the same tests built with AddressSanitizer and UndefinedBehaviorSanitizer.
# Pass step names (fuzz, default, asan, ...) to run only those; HURLIX_FUZZ_SECONDS sets the
# fuzzers' time.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
steps=("$@")
[ ${#steps[@]} -gt 0 ] || steps=(fuzz default asan)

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
  echo "== $step: configure, build, test"
  cmake --preset "$step"
  cmake --build --preset "$step"
  ctest --preset "$step"
done
