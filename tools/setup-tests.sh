#!/usr/bin/env bash
# Installs what the test suites need on top of what building needs: the C++
# test and benchmark libraries, CMake, the independent readers the tests
# check files with (LibreOffice, openpyxl, unzip, exceljs) and the R packages that
# DESCRIPTION suggests; then installs the package through tools/setup.sh.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/apt-ensure.sh setup-tests cmake libgtest-dev libbenchmark-dev \
  python3-openpyxl unzip devscripts libreoffice-calc-nogui python3-uno nodejs
# Debian's nodejs comes without npm, NodeSource's with it.
command -v npm >/dev/null || bash tools/apt-ensure.sh setup-tests npm

# exceljs, which the table tests open workbooks with, into the git-ignored
# tools/node/node_modules at the version tools/node/package.json pins.
if [ ! -d tools/node/node_modules/exceljs ]; then
  echo "setup-tests: installing exceljs (npm)"
  (cd tools/node && npm install --no-audit --no-fund --silent)
fi

# The R packages are exactly DESCRIPTION's Suggests, so the two never drift.
Rscript --vanilla -e '
  dcf <- read.dcf("DESCRIPTION", fields = "Suggests")[1, 1]
  wanted <- trimws(sub("\\(.*", "", strsplit(dcf, ",")[[1]]))
  need <- setdiff(wanted, rownames(installed.packages()))
  if (length(need)) {
    message("setup-tests: installing CRAN packages: ", paste(need, collapse = " "))
    install.packages(need, repos = "https://cloud.r-project.org", quiet = TRUE)
  }
  still <- setdiff(wanted, rownames(installed.packages()))
  if (length(still)) stop("could not install: ", paste(still, collapse = " "))
'
bash tools/setup.sh
