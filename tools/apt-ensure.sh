#!/usr/bin/env bash
# Installs the Debian packages named as arguments that are not installed yet.
# Quick when all are present; the first argument is the caller's name for
# messages.  Exits non-zero when the install fails.
set -uo pipefail
who=$1
shift
missing=""
for p in "$@"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
echo "$who: installing Debian packages:$missing"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq && apt-get install -y -qq --no-install-recommends $missing >/dev/null ||
  { echo "$who: could not install$missing"; exit 1; }
