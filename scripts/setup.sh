#!/usr/bin/env bash
# Installs every Debian package Hurlix needs to build, package, run and test; with --demo, only
# those that building, packaging and running the program and the demo's capture server need. Idempotent: does nothing
# when they are all present. Runs apt-get as root, or through sudo.
set -euo pipefail

packages=(
  cmake ninja-build g++ pkg-config dpkg-dev file
  qt6-base-dev qt6-base-dev-tools libgl-dev libgmime-3.0-dev libqt6sql6-sqlite
  qt6-networkauth-dev qtkeychain-qt6-dev libsecret-1-0 gnome-keyring libsecret-tools dbus-daemon dbus-bin
  fonts-liberation2
  python3 python3-aiosmtpd
)
if [ "${1:-}" != "--demo" ]; then
  packages+=(
    clang-format clang-tidy openssl
    xvfb xauth xdotool xclip imagemagick x11-utils openbox at-spi2-core python3-pyatspi
    postfix libsasl2-modules ca-certificates desktop-file-utils valgrind sqlite3
    swaks libnet-ssleay-perl curl
    dosfstools fusefat
    clang-14 libclang-rt-14-dev llvm-14 strace
    lintian appstream libglib2.0-bin
  )
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
# Postfix comes for its smtp-sink and smtp-source benchmark tools and for the private instances of
# scripts/relay.sh (libsasl2-modules: its login to a provider): the system's mail is not set up.
# swaks (with Net::SSLeay for its TLS) and curl are the latency benchmark's other SMTP clients.
# dpkg-dev (dpkg-shlibdeps) and file build the Debian package; lintian, appstream and gio
# (libglib2.0-bin, which starts a desktop entry as the menu does) check it.
echo "postfix postfix/main_mailer_type select No configuration" | "${as_root[@]}" debconf-set-selections
"${as_root[@]}" apt-get update
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
