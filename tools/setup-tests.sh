#!/usr/bin/env bash
# Installs what the test suites need on top of what building needs: the C++
# test and benchmark libraries, CMake, the independent readers the tests
# check files with (LibreOffice, openpyxl, unzip, exceljs), the R packages
# that DESCRIPTION suggests and the JavaScript writers the tests make
# workbooks with (exceljs, SheetJS); then installs the package through
# tools/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/apt-ensure.sh setup-tests cmake libgtest-dev libbenchmark-dev \
  python3-openpyxl unzip devscripts libreoffice-calc-nogui python3-uno nodejs
# Debian's nodejs comes without npm, NodeSource's with it.
command -v npm >/dev/null || bash tools/apt-ensure.sh setup-tests npm

# exceljs (which the table tests open workbooks with, and which with SheetJS
# makes workbooks to add sheets to) into the git-ignored
# tools/node/node_modules at the versions tools/node/package.json pins.
if [ ! -d tools/node/node_modules/exceljs ] || [ ! -d tools/node/node_modules/xlsx ]; then
  echo "setup-tests: installing exceljs and SheetJS (npm)"
  (cd tools/node && npm install --no-audit --no-fund --silent)
fi

# The R packages are exactly DESCRIPTION's Suggests, so the two never drift.
# Each comes from Debian (r-cran-<name>, built already) where apt has it,
# else from CRAN, which compiles it.
suggests_missing() {
  Rscript --vanilla -e '
    dcf <- read.dcf("DESCRIPTION", fields = "Suggests")[1, 1]
    wanted <- trimws(sub("\\(.*", "", strsplit(dcf, ",")[[1]]))
    cat(setdiff(wanted, rownames(installed.packages())))'
}
missing=$(suggests_missing)
if [ -n "$missing" ]; then
  apt-get update -qq || true
  debian=""
  for p in $missing; do
    deb="r-cran-$(printf '%s' "$p" | tr 'A-Z' 'a-z')"
    if [ -n "$(apt-cache policy "$deb" 2>/dev/null | sed -n 's/^ *Candidate: *//p' | grep -v none)" ]; then
      debian="$debian $deb"
    fi
  done
  # shellcheck disable=SC2086
  [ -z "$debian" ] || bash tools/apt-ensure.sh setup-tests $debian
  missing=$(suggests_missing)
fi
if [ -n "$missing" ]; then
  echo "setup-tests: installing CRAN packages: $missing"
  # shellcheck disable=SC2086
  Rscript --vanilla -e 'install.packages(commandArgs(TRUE), repos = "https://cloud.r-project.org", quiet = TRUE)' $missing
  missing=$(suggests_missing)
  [ -z "$missing" ] || { echo "setup-tests: could not install: $missing"; exit 1; }
fi
bash tools/setup.sh
