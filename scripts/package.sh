#!/usr/bin/env bash
# Builds the Debian package into build/package/ and prints its path: the program, its mail
# control module, the desktop entry, the icons and the AppStream metadata, with the run-time
# dependencies dpkg-shlibdeps finds. Install it with  sudo apt-get install ./build/package/hurlix_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

# What building and packaging take, and no test tools.
bash scripts/setup.sh --demo

# Building the program alone builds everything it installs, and nothing else (no tests, no
# benchmarks): that is what the package preset's build does.
cmake --preset package >/dev/null
cmake --build --preset package
rm -f build/package/hurlix_*.deb
cpack --preset package >/dev/null
ls build/package/hurlix_*.deb
