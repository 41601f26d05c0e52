#!/usr/bin/env bash
# Runs a command with a small file system of its own: a tmpfs of SIZE (default 1m) at a new
# folder, mounted in a mount namespace of the command's own (unshare), so that nothing outside
# sees it and it goes when the command ends. The command gets its path in HURLIX_SMALL_DISK.
set -euo pipefail
dir=$(mktemp -d)
trap 'rmdir "$dir"' EXIT
unshare --map-root-user --mount bash -c \
  'mount -t tmpfs -o size="$1" tmpfs "$2" && HURLIX_SMALL_DISK="$2" "${@:3}"' \
  _ "${SIZE:-1m}" "$dir" "$@"
