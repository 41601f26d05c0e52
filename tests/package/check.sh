#!/usr/bin/env bash
# Checks the Debian package as a user meets it: lintian, the desktop entry's and the AppStream
# metadata's validators, then installs it with apt-get, starts it as the desktop menu does
# (tests/package/menu_start.py), removes it and checks that none of its files is left.
# Installing puts /usr/bin/hurlix on this machine: it is removed again however the check ends.
# Usage: check.sh PACKAGE.deb   (as root, or through sudo)
set -euo pipefail
src="$(cd "$(dirname "$0")/../.." && pwd)"
deb="$(realpath "$1")"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
# Another apt-get (the set-up of a build beside this one) may hold the lock for a while.
apt=("${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300)

echo "== the package: ${deb##*/}, $(du -k "$deb" | cut -f1) kB"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
echo "Recommends: $(dpkg-deb -f "$deb" Recommends)"
# What only building or testing takes is never a dependency of the program.
if grep -E -o '(^|, )[^ ,]*(-dev|-dev-tools|cmake|ninja-build|python3[^ ,]*|xvfb|xdotool|lintian|clang[^ ,]*)( |,|$)' \
    <<<"$depends"; then
  echo "FAIL: the package depends on what only building or testing needs"
  exit 1
fi

echo "== lintian"
# Infos (a .comment section left by strip) are shown, never a failure.
status=0
said=$(lintian --fail-on error,warning --display-info "$deb" 2>&1) || status=$?
grep -v '^running with root privileges' <<<"$said" || true
[ "$status" -eq 0 ] || { echo "FAIL: lintian found errors or warnings"; exit 1; }

echo "== the desktop entry and the AppStream metadata"
unpacked="$(mktemp -d)"
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/org.hurlix.Hurlix.desktop"
appstreamcli validate --no-net "$unpacked/usr/share/metainfo/org.hurlix.Hurlix.metainfo.xml"

if dpkg-query -W -f='${Status}' hurlix 2>/dev/null | grep -q "installed"; then
  echo "FAIL: a hurlix package is installed already; this check would replace and remove it."
  echo "Remove it first: sudo apt-get purge hurlix"
  exit 1
fi

echo "== installed with apt-get"
installed() { dpkg-query -W -f='${Status} ${Package}\n' | awk '/ installed /{print $4}' | sort; }
installed > "$unpacked/before"
# The package and whatever it pulled in (its recommendations, on a machine that lacked them) go
# again, so that the check leaves the machine as it found it.
# Taken right after the install, so that nothing another apt-get installs later is counted.
added=()
# apt-get refuses every name once one is unknown, as hurlix is once purged: only those still
# installed are named.
remove() {
  local package present=()
  for package in hurlix "${added[@]}"; do
    if dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q " installed"; then
      present+=("$package")
    fi
  done
  [ ${#present[@]} -eq 0 ] || "${apt[@]}" purge -y "${present[@]}" >/dev/null 2>&1 ||
    echo "could not remove: ${present[*]}"
}
trap 'remove; rm -rf "$unpacked"' EXIT
"${apt[@]}" install -y "$deb" || { mapfile -t added < <(installed | comm -13 "$unpacked/before" -); exit 1; }
mapfile -t added < <(installed | comm -13 "$unpacked/before" - | grep -v -x hurlix)
echo "pulled in: ${added[*]:-nothing}"
files="$unpacked/files"
dirs="$unpacked/dirs"
dpkg -L hurlix | while read -r path; do
  if [ -d "$path" ]; then echo "$path"; fi >> "$dirs"
  if [ ! -d "$path" ]; then echo "$path"; fi >> "$files"
done
echo "$(wc -l < "$files") files installed"

echo "== started as the desktop menu starts it"
/usr/bin/python3 "$src/tests/package/menu_start.py" /usr/share/applications/org.hurlix.Hurlix.desktop \
  "$src/tests/servers"

echo "== removed"
"${apt[@]}" purge -y hurlix >/dev/null
left=0
while read -r path; do
  [ ! -e "$path" ] || { echo "FAIL: left behind: $path"; left=1; }
done < "$files"
# A folder may stay only when another package has it too (the icon theme's, /usr/share/man/man1).
while read -r path; do
  if [ -e "$path" ] && ! dpkg-query -S "$path" >/dev/null 2>&1; then
    echo "FAIL: left behind: $path/"
    left=1
  fi
done < "$dirs"
[ "$left" -eq 0 ] || exit 1
echo "ok   no file of the package is left"
remove
