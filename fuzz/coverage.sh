#!/usr/bin/env bash
# Replays each fuzzer's seeds and the inputs fuzz/run.sh found through a build with clang's source
# coverage, and prints the coverage of each source file of the program.
set -euo pipefail
cd "$(dirname "$0")/.."
out=build/fuzz-coverage
cmake --preset fuzz-coverage >/dev/null
cmake --build --preset fuzz-coverage
rm -rf "$out/profiles"
mkdir -p "$out/profiles"
objects=()
for fuzzer in "$out"/fuzz/fuzz_*; do
  [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue
  name=${fuzzer##*/fuzz_}
  inputs=(fuzz/corpus/"$name")
  [ -d "build/fuzz/corpus/$name" ] && inputs+=("build/fuzz/corpus/$name")
  LLVM_PROFILE_FILE="$out/profiles/$name.profraw" "$fuzzer" -runs=0 "${inputs[@]}" >/dev/null 2>&1
  llvm-profdata-14 merge -sparse "$out/profiles/$name.profraw" -o "$out/profiles/$name.profdata"
  echo "== fuzz_$name"
  llvm-cov-14 report "$fuzzer" -instr-profile="$out/profiles/$name.profdata" \
    -ignore-filename-regex='/(tests|fuzz|usr)/'
  objects+=("$fuzzer")
done
