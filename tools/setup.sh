#!/usr/bin/env bash
# Installs what building tabweave and running its example need, then the
# package itself: a C++ compiler, zlib, and the optional ISA-L and {fmt}
# that make it faster.  `tools/setup-tests.sh` adds what the tests need.
# Idempotent: when everything is present it only reinstalls the package.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/apt-ensure.sh setup g++ make pkg-config zlib1g-dev libisal-dev libfmt-dev

# Install the package from a tarball built from a copy of this checkout: the
# build runs in the copy, so no object or generated Makevars lands in src/.
STAGE=$(mktemp -d "${TMPDIR:-/tmp}/tabweave-setup.XXXXXX")
trap 'rm -rf "$STAGE"' EXIT
bash tools/copy-checkout.sh "$STAGE/tabweave"
if ! { (cd "$STAGE" && R CMD build --no-build-vignettes --no-manual tabweave) &&
       R CMD INSTALL --no-test-load "$STAGE"/tabweave_*.tar.gz; } >"$STAGE/install.log" 2>&1; then
  cat "$STAGE/install.log"
  exit 1
fi
echo "setup: tabweave installed"
