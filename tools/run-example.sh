#!/usr/bin/env bash
# Sets up, installs tabweave and writes the built-in example workbook.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
Rscript --vanilla tools/example.R "${1:-$(pwd)/tabweave-example.xlsx}"
