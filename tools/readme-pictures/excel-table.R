# The README's picture of an Excel table: table = TRUE over a small sales
# list with a repeated and an empty column name, which the table names
# "amount2" and "Column5" (its header cells show the same).
# Usage: Rscript excel-table.R OUT.xlsx
library(tabweave)
sales <- data.frame(
  region = c("North", "South", "East", "West", "Central", "Islands"),
  month = as.Date("2024-01-31") + c(0, 29, 60, 90, 121, 151),
  amount = c(1284012.5, 745210, 1905240.75, 519400, 2730520.2, 98850),
  amount = c(1190000, 801500, 1750000, 560000, 2500000, 120000),
  c("on target", "below", "on target", "below", "on target", "below"),
  check.names = FALSE, stringsAsFactors = FALSE
)
names(sales)[5] <- ""
write_xlsx(sales, commandArgs(trailingOnly = TRUE)[[1]], sheet = "sales",
           table = TRUE, formats = c(amount = "#,##0"))
