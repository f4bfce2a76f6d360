#!/usr/bin/env bash
# Installs what building and testing tabweave needs, then the package itself.
# Idempotent: when everything is present it only reinstalls the package.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES="cmake g++ make pkg-config zlib1g-dev libisal-dev libfmt-dev libgtest-dev libbenchmark-dev python3-openpyxl unzip devscripts libreoffice-calc-nogui python3-uno"
bash tools/apt-ensure.sh setup $APT_PACKAGES

Rscript --vanilla -e '
  wanted <- c("testthat", "readxl", "tibble", "jsonlite", "data.table", "bit64", "tidyxl")
  need <- setdiff(wanted, rownames(installed.packages()))
  if (length(need)) {
    message("setup: installing CRAN packages: ", paste(need, collapse = " "))
    install.packages(need, repos = "https://cloud.r-project.org", quiet = TRUE)
  }
  still <- setdiff(wanted, rownames(installed.packages()))
  if (length(still)) stop("could not install: ", paste(still, collapse = " "))
'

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
