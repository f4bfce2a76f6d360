# The README's picture of a report written with number formats and styles:
# per-column formats (thousands, money, percentages, a long date), a styled
# header row, a highlighted and a bordered column, red negative percentages.
# Usage: Rscript styled-sheet.R OUT.xlsx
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
