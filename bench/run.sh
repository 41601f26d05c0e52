#!/usr/bin/env bash
# Builds the benchmarks (Release) and runs every one of them, printing each figure and each ratio
# to its anchor. Arguments go to bench/bench.py: e.g. --only throughput, --rounds 5,
# --recipients 2000, --memory-lists 10000,200000. Needs what scripts/setup.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."

for need in cmake ninja /usr/bin/python3 /usr/sbin/smtp-sink /usr/sbin/smtp-source; do
  command -v "$need" >/dev/null || { echo "missing $need: run bash scripts/setup.sh first" >&2; exit 1; }
done
/usr/bin/python3 -c 'import aiosmtpd' 2>/dev/null ||
  { echo "missing python3-aiosmtpd: run bash scripts/setup.sh first" >&2; exit 1; }

build=${HURLIX_BENCH_BUILD:-build/bench}
# Tests are not needed to measure, and warnings are the test build's business.
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHURLIX_BUILD_TESTS=OFF \
  -DHURLIX_WERROR=OFF >/dev/null
cmake --build "$build" --target hurlix bench_broadcast bench_statuslog bench_longline \
  bench_startup_hurlix bench_startup_minimal bench_paste
exec /usr/bin/python3 bench/bench.py --bin "$build/bench" "$@"
