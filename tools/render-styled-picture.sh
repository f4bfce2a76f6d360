#!/usr/bin/env bash
# Remakes docs/readme-styled-sheet.png, the README's picture of a report
# written with number formats and styles: per-column formats (thousands,
# money, percentages, a long date), a styled header row, a highlighted and a
# bordered column, red negative percentages. Rendered by LibreOffice with tools/render-readme-picture.py,
# which also checks the frozen header row and the filter buttons.
# Usage: bash tools/render-styled-picture.sh [--no-install] [OUT.png]
#   --no-install  use the tabweave R already finds instead of installing this
#                 checkout through tools/setup.sh
set -euo pipefail
cd "$(dirname "$0")/.."

install=1
if [ "${1:-}" = "--no-install" ]; then
  install=0
  shift
fi
out=${1:-docs/readme-styled-sheet.png}

bash tools/apt-ensure.sh render-styled-picture libreoffice-calc-nogui python3-uno poppler-utils
[ "$install" -eq 0 ] || bash tools/setup.sh

work=$(mktemp -d "${TMPDIR:-/tmp}/tabweave-styled-picture.XXXXXX")
trap 'rm -rf "$work"' EXIT

Rscript --vanilla - "$work/report.xlsx" <<'RCODE'
library(tabweave)
sales <- data.frame(
  region = c("North", "South", "East", "West", "Central", "Islands"),
  month = as.Date("2024-01-31") + c(0, 29, 60, 90, 121, 151),
  units = c(12840L, 9312L, 15877L, 7420L, 21004L, 1318L),
  revenue = c(1284012.5, 745210, 1905240.75, 519400, 2730520.2, 98850),
  margin = c(0.214, 0.187, 0.242, 0.151, 0.263, -0.034),
  status = c("on target", "below", "on target", "below", "on target", "below"),
  note = c("", "price cut in March", "", "new store", "", "ferry strike"),
  stringsAsFactors = FALSE
)
money <- xlsx_style(num_fmt = "#,##0.00", fill = "#FFF2CC")
write_xlsx(
  sales, commandArgs(trailingOnly = TRUE)[[1]],
  formats = c(month = "mmmm yyyy", units = "#,##0",
              margin = "0.0%;[Red]-0.0%"),
  styles = list(region = xlsx_style(bold = TRUE),
                revenue = money,
                note = xlsx_style(italic = TRUE, font_color = "grey35"),
                status = xlsx_style(halign = "center", border = "thin",
                                    border_color = "grey40")),
  header_style = xlsx_style(fill = "#1F4E78", font_color = "white",
                            border = "medium", border_sides = "bottom")
)
RCODE

echo "render-styled-picture: what LibreOffice opened"
/usr/bin/python3 tools/render-readme-picture.py "$work/report.xlsx" "$out"
echo "render-styled-picture: wrote $out"
