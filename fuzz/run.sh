#!/usr/bin/env bash
# Runs every fuzzer of the fuzz preset for a bounded time, starting from its committed seeds
# (fuzz/corpus/NAME), and fails on any finding. Inputs it finds go to build/fuzz/corpus/NAME,
# findings to build/fuzz/findings/NAME, each run's output to build/fuzz/NAME.log.
# Usage: fuzz/run.sh [seconds per fuzzer, default 60]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
out=build/fuzz

status=0
found=0
for fuzzer in "$out"/fuzz/fuzz_*; do
  [ -f "$fuzzer" ] && [ -x "$fuzzer" ] || continue
  found=$((found + 1))
  name=${fuzzer##*/fuzz_}
  seeds=fuzz/corpus/$name
  [ -d "$seeds" ] || { echo "fuzz_$name has no seeds in $seeds"; exit 1; }
  mkdir -p "$out/corpus/$name" "$out/findings/$name"
  log=$out/$name.log
  echo "== fuzz_$name: $seconds s from $(find "$seeds" -type f | wc -l) seeds"
  if "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="$out/findings/$name/" "$out/corpus/$name" "$seeds" >"$log" 2>&1; then
    grep -E '^#[0-9]+[[:space:]]+DONE' "$log" | tail -n 1 || true
    grep -E '^stat::number_of_executed_units' "$log" || true
  else
    echo "fuzz_$name found a fault (the input is in $out/findings/$name):"
    grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)' "$log" | tail -n 40
    status=1
  fi
done
[ "$found" -gt 0 ] || { echo "no fuzzers in $out/fuzz: build the fuzz preset first"; exit 1; }
exit "$status"
