#!/usr/bin/env bash
# Remakes one of the README's pictures: runs the R sample
# tools/readme-pictures/NAME.R, which writes a workbook with write_xlsx(),
# and renders it with LibreOffice (tools/render-readme-picture.py), which
# also checks the frozen header row and the filter buttons that a rendering
# cannot show.
# Usage: bash tools/render-readme-picture.sh [--no-install] [NAME [OUT.png]]
#   NAME          a sample in tools/readme-pictures (default: sheet); the
#                 picture goes to docs/readme-NAME.png unless OUT.png is given
#   --no-install  use the tabweave R already finds instead of installing this
#                 checkout through tools/setup.sh
set -euo pipefail
cd "$(dirname "$0")/.."

install=1
if [ "${1:-}" = "--no-install" ]; then
  install=0
  shift
fi
name=${1:-sheet}
sample="tools/readme-pictures/$name.R"
out=${2:-docs/readme-$name.png}
if [ ! -f "$sample" ]; then
  echo "render-readme-picture: no sample '$name'; choose one of:" \
    $(cd tools/readme-pictures && ls *.R | sed 's/\.R$//') >&2
  exit 2
fi

bash tools/apt-ensure.sh render-readme-picture libreoffice-calc-nogui python3-uno poppler-utils
[ "$install" -eq 0 ] || bash tools/setup.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/tabweave-readme-picture.XXXXXX")
trap 'rm -rf "$work"' EXIT

Rscript --vanilla "$sample" "$work/$name.xlsx"
echo "render-readme-picture: what LibreOffice opened"
/usr/bin/python3 tools/render-readme-picture.py "$work/$name.xlsx" "$out"
echo "render-readme-picture: wrote $out"
