#!/usr/bin/env bash
# Sets up what the demo needs and starts Hurlix on a working default: a demo folder with a sample
# list and a host.txt pointing at a local capture SMTP server, which this script starts and stops.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"

# Said first, before anything is installed or built: without a screen there is nothing to try.
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here: Hurlix is a desktop program and needs one. Run this in a desktop"
  echo "session (or over ssh -X). Under  xvfb-run -a bash $0  it runs on an invisible screen,"
  echo "which only a script driving it (xdotool) can use."
  exit 1
fi

# Only what building and running the program takes: no test or benchmark tools.
bash "$src/scripts/setup.sh" --demo
build="$src/build/demo"
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DHURLIX_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target hurlix

demo="${XDG_DATA_HOME:-$HOME/.local/share}/hurlix-demo"
captured="$demo/captured"
mkdir -p "$captured"
cd "$demo"

# The sample list, made once so the user's changes to it survive the next start.
if [ ! -e lists.txt ]; then
  printf '"None"\r\n"Demo list"\r\n' > lists.txt
  printf '""\r\n"alice@example.test"\r\n"bob@example.test"\r\n"carol@example.test"\r\n' > "Demo list"
fi

log="$demo/capture-server.log"
/usr/bin/python3 "$src/scripts/capture_server.py" --folder "$captured" > "$log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; wait "$server" 2>/dev/null || true' EXIT
for _ in $(seq 50); do
  port=$(head -n 1 "$log" 2>/dev/null || true)
  [[ "$port" =~ ^[0-9]+$ ]] && break
  sleep 0.1
done
[[ "${port:-}" =~ ^[0-9]+$ ]] || { echo "The capture server did not start:"; cat "$log"; exit 1; }

# The capture server takes a new port each time, so the server fields follow it; the domain name
# and the sender stay as the user set them.
/usr/bin/python3 "$src/scripts/demo_host.py" "$port"

echo "Hurlix runs in $demo; messages it sends are captured in $captured"
"$build/src/app/hurlix"
