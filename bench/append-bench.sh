#!/usr/bin/env bash
# Adding a sheet to a large workbook (bench/append-bench.R) with its
# peers set up: openxlsx and openxlsx2, and readxl, installed when R lacks
# them (Debian's r-cran-* first, else CRAN into build/bench/rlib; for the
# benchmark alone).  tabweave is the one R already has installed: install
# this checkout first (R CMD INSTALL .).
#
#   bash bench/append-bench.sh [runs] [base rows] [added rows] [peers] [peer runs]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
cd "$ROOT"
LIB="$ROOT/build/bench/rlib"
if [ "${4:-yes}" = no ]; then
  bash bench/install-r-packages.sh "$LIB" readxl
else
  bash bench/install-r-packages.sh "$LIB" readxl openxlsx openxlsx2
fi
# Searched after R's own libraries: a tabweave the harness installed there
# must not take the place of the one being timed.
TABWEAVE_BENCH_LIB="$LIB" exec Rscript bench/append-bench.R "$@"
