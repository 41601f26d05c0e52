#!/usr/bin/env bash
# The demo without a display says so at once: nothing is installed, built or made first.
# Usage: demo_without_display.sh SOURCE_DIR
set -euo pipefail
src="$1"
stubs="$(mktemp -d)"
trap 'rm -rf "$stubs"' EXIT
# Every tool the demo would install or build with only notes that it was called.
for tool in dpkg-query apt-get sudo debconf-set-selections cmake; do
  printf '#!/bin/sh\necho "%s $*" >> "%s/called"\n' "$tool" "$stubs" > "$stubs/$tool"
  chmod +x "$stubs/$tool"
done

status=0
out=$(env -u DISPLAY -u WAYLAND_DISPLAY PATH="$stubs:$PATH" HOME="$stubs/home" \
  XDG_DATA_HOME="$stubs/data" bash "$src/scripts/demo.sh" 2>&1) || status=$?

fail() { echo "FAIL: $1"; echo "$out"; exit 1; }
[ "$status" -ne 0 ] || fail "the demo ended well without a display"
grep -q "needs one" <<<"$out" || fail "the demo did not say that it needs a display"
[ ! -e "$stubs/called" ] || fail "the demo went to work first: $(cat "$stubs/called")"
[ ! -e "$stubs/data/hurlix-demo" ] || fail "the demo made its folder first"
echo "ok: without a display the demo says so at once"
