#!/usr/bin/env bash
# Sets everything up and runs every test: the release build, then the same tests built with
# AddressSanitizer and UndefinedBehaviorSanitizer. Pass preset names to run only those.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default asan)

echo "== the sources follow .clang-format"
cmake --preset "${presets[0]}" >/dev/null
cmake --build --preset "${presets[0]}" --target check-format

for preset in "${presets[@]}"; do
  echo "== $preset: configure, build, test"
  cmake --preset "$preset"
  cmake --build --preset "$preset"
  ctest --preset "$preset"
done
