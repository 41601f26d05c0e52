#!/usr/bin/env bash
# Runs a command with a Secret Service of its own: a private D-Bus session bus (from a
# configuration without service activation, so nothing starts behind the test's back) and
# gnome-keyring-daemon on it, unlocked with a test password, keeping its keyrings under a
# temporary folder. The command gets HURLIX_KEYRING_DATA, that folder's keyring data. The daemon
# is stopped by its process id, the bus by dbus-run-session, which started it.
set -euo pipefail

if [ -z "${HURLIX_KEYRING_DIR:-}" ]; then
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
  cat >"$dir/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$dir</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
  HURLIX_KEYRING_DIR="$dir" dbus-run-session --config-file="$dir/bus.conf" -- bash "$(realpath "$0")" "$@"
  exit
fi

dir=$HURLIX_KEYRING_DIR
mkdir -p "$dir/data" "$dir/run" "$dir/cache"
chmod 700 "$dir/run"
# A keyring with a password is stored encrypted; one without would be stored in the clear.
XDG_DATA_HOME="$dir/data" XDG_RUNTIME_DIR="$dir/run" XDG_CACHE_HOME="$dir/cache" \
  gnome-keyring-daemon --foreground --unlock --components=secrets \
  <<<"hurlix-test-keyring" >"$dir/daemon.log" 2>&1 &
daemon=$!

owned() {
  dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null |
    grep -q 'boolean true'
}
for _ in $(seq 300); do
  owned && break
  kill -0 "$daemon" 2>/dev/null || break
  sleep 0.1
done
if ! owned; then
  echo "gnome-keyring-daemon did not come up:" >&2
  cat "$dir/daemon.log" >&2
  kill "$daemon" 2>/dev/null || true
  exit 1
fi

set +e
HURLIX_KEYRING_DATA="$dir/data" "$@"
status=$?
kill "$daemon"
wait "$daemon" 2>/dev/null
exit $status
