#!/usr/bin/env bash
# Builds the source tarball in a temporary directory and runs
# R CMD check --as-cran --no-manual on it. Prints the check's summary and
# exits non-zero on any ERROR or WARNING, and on any NOTE other than the
# incoming-feasibility one that every package not yet on CRAN gets
# ("New submission", the maintainer line).
# Usage: tools/r-cmd-check.sh [extra R CMD check options]
set -uo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

WORK=$(mktemp -d "${TMPDIR:-/tmp}/tabweave-check.XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# Build from a copy of the checkout, so the tarball never carries objects,
# logs or build trees and the shared tree is left untouched (R CMD build runs
# ./cleanup where it builds).
bash tools/copy-checkout.sh "$WORK/src/tabweave"

# --as-cran checks configure and cleanup for bash-only syntax with this
# script (Debian package devscripts); without it the check warns.
command -v checkbashisms >/dev/null 2>&1 ||
  echo "r-cmd-check: checkbashisms not found (install devscripts); expect a WARNING"

cd "$WORK"
if ! R CMD build --no-build-vignettes "$WORK/src/tabweave" >"$WORK/build.log" 2>&1; then
  cat "$WORK/build.log"
  echo "r-cmd-check: R CMD build failed"
  exit 1
fi
TARBALL=$(ls "$WORK"/tabweave_*.tar.gz)

# No network here: skip the CRAN incoming lookups and the clock check that
# need it (file timestamps are still compared with the local clock).
export _R_CHECK_CRAN_INCOMING_REMOTE_=false
export _R_CHECK_SYSTEM_CLOCK_=false
export _R_CHECK_FORCE_SUGGESTS_=false
# Install the shared library stripped of its debugging sections, as a
# binary package ships it: they are most of its size, and over 5 MB the check
# notes the installed size.  Only those sections: the check reads the symbol
# table to see that the routines are registered.
export _R_SHLIB_STRIP_=true
export R_STRIP_SHARED_LIB="strip --strip-debug"
R CMD check --as-cran --no-manual "$@" "$TARBALL" >"$WORK/check.log" 2>&1
status=$?
cat "$WORK/check.log"
LOG="$WORK/tabweave.Rcheck/00check.log"

if [ $status -ne 0 ] || [ ! -f "$LOG" ]; then
  for f in "$WORK"/tabweave.Rcheck/00install.out \
           "$WORK"/tabweave.Rcheck/tests/testthat.Rout.fail; do
    [ -f "$f" ] && { echo "--- $f"; tail -50 "$f"; }
  done
  echo "r-cmd-check: R CMD check failed (status $status)"
  exit 1
fi

errors=$(grep -c '\.\.\. ERROR$' "$LOG")
warnings=$(grep -c '\.\.\. WARNING$' "$LOG")
# Every NOTE except the one from the incoming-feasibility check.
notes=$(grep '\.\.\. NOTE$' "$LOG" | grep -vc 'checking CRAN incoming feasibility')

for f in "$WORK"/tabweave.Rcheck/tests/*.Rout.fail; do
  [ -f "$f" ] && { echo "--- $f"; tail -50 "$f"; }
done

echo "r-cmd-check: $errors error(s), $warnings warning(s), $notes unexpected note(s)"
[ "$errors" -eq 0 ] && [ "$warnings" -eq 0 ] && [ "$notes" -eq 0 ]
