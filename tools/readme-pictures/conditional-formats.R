# The README's picture of conditional formats: amounts under target in the
# light red that spreadsheets offer, the best three in bold green, growth as
# a three-colour scale, stock as data bars, late notes and past due dates
# highlighted.
# Usage: Rscript conditional-formats.R OUT.xlsx
library(tabweave)
sales <- data.frame(
  region = c("North", "South", "East", "West", "Central", "Islands", "Coast", "Valley"),
  amount = c(1284012.5, 745210, 1905240.75, 519400, 2730520.2, 98850, 1102300, 860450),
  growth = c(0.124, -0.051, 0.302, 0.012, 0.183, -0.127, 0.064, 0.221),
  stock = c(420L, 1310L, 880L, 150L, 1975L, 60L, 705L, 1120L),
  due = as.Date("2024-03-01") + c(12, -20, 31, -3, 45, 7, -41, 18),
  note = c("", "late delivery", "", "Late payment", "", "ferry strike", "", "new store"),
  stringsAsFactors = FALSE
)
write_xlsx(
  sales, commandArgs(trailingOnly = TRUE)[[1]],
  formats = c(amount = "#,##0", growth = "0.0%"),
  header_style = xlsx_style(fill = "#1F4E78", font_color = "white"),
  conditional_formats = list(
    amount = list(xlsx_rule_cell("<", 800000),
                  xlsx_rule_top(3, style = xlsx_style(bold = TRUE, font_color = "#006100",
                                                      fill = "#C6EFCE"))),
    growth = xlsx_color_scale(c("#F8696B", "#FFEB84", "#63BE7B")),
    stock = xlsx_data_bar("#638EC6"),
    due = xlsx_rule_cell("<", as.Date("2024-03-01"),
                         style = xlsx_style(font_color = "#C00000", italic = TRUE)),
    note = xlsx_rule_contains("late", style = xlsx_style(fill = "#FFEB9C",
                                                          font_color = "#9C5700"))
  )
)
