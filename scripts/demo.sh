#!/usr/bin/env bash
# Sets everything up and starts Hurlix on a working default: a demo folder with a sample list and a
# host.txt pointing at a local capture SMTP server, which this script starts and stops.
set -euo pipefail
src="$(cd "$(dirname "$0")/.." && pwd)"

bash "$src/scripts/setup.sh"
cmake --preset default -S "$src" >/dev/null
cmake --build --preset default

demo="${XDG_DATA_HOME:-$HOME/.local/share}/hurlix-demo"
captured="$demo/captured"
mkdir -p "$captured"
cd "$demo"

# The sample list, made once so the user's changes to it survive the next start.
if [ ! -e lists.txt ]; then
  printf '"None"\r\n"Demo list"\r\n' > lists.txt
  printf '""\r\n"alice@example.test"\r\n"bob@example.test"\r\n"carol@example.test"\r\n' > "Demo list"
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here: run it under a virtual one with  xvfb-run -a bash $0"
  exit 1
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

# The capture server takes a new port each time, so the host settings follow it.
printf '"localhost"\r\n"localhost"\r\n"127.0.0.1"\r\n"%s"\r\n"demo@example.test"\r\n' "$port" > host.txt

echo "Hurlix runs in $demo; messages it sends are captured in $captured"
"$src/build/default/src/app/hurlix"
