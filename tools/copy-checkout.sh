#!/usr/bin/env bash
# Copies the checkout's sources (tracked files plus new, not ignored ones) to
# the directory given as the only argument, so that builds and installs run
# there and never leave objects, Makevars or logs in the working tree.
# Outside a git checkout it copies everything but build output.
set -euo pipefail
dest=$1
cd "$(dirname "$0")/.."
mkdir -p "$dest"
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z --cached --others --exclude-standard |
    xargs -0 sh -c 'for f; do [ -f "$f" ] && printf "%s\0" "$f"; done' sh |
    tar --null -T - -cf - | tar -C "$dest" -xf -
else
  tar --exclude=./build --exclude=./.git --exclude='*.o' \
      --exclude='*.so' --exclude=./src/Makevars --exclude='*.Rcheck' \
      --exclude='*.tar.gz' --exclude='*.log' -cf - . |
    tar -C "$dest" -xf -
fi
