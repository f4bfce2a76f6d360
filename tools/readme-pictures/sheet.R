# The README's picture of a sheet as write_xlsx() writes it by default: text,
# dates, date-times, numbers, logicals and missing values.
# Usage: Rscript sheet.R OUT.xlsx
library(tabweave)
orders <- data.frame(
  order = 1001:1012,
  customer = c("Ana Lima", "Björn Sæther", "Chen Wei", "Dara O'Neill",
               "Émile Roux", "Fatima Khan", "Grace Ho", "Hiro Tanaka",
               "Inés García", "Jonas Berg", "Kwame Mensah", "Lena Novak"),
  city = factor(c("São Paulo", "Oslo", "Shanghai", "Dublin", "Lyon", "Lahore",
                  "Singapore", "Osaka", "Sevilla", "Malmö", "Accra", "Zagreb")),
  ordered = as.Date("2024-03-01") + c(0, 1, 1, 3, 4, 4, 6, 7, 8, 8, 10, 11),
  shipped = as.POSIXct("2024-03-02 09:15", tz = "UTC") +
    86400 * c(0, 1, 2, 3, 5, 5, 7, 8, 9, 10, 11, 12) +
    60 * c(298, 467, 415, 476, 103, 194, 271, 458, 118, 392, 323, 168),
  items = c(3L, 1L, 12L, 2L, NA, 5L, 7L, 1L, 4L, 2L, 9L, 6L),
  total = c(149.9, 25, 1203.45, 78.5, NA, 310, 689.99, 12.75, 240, 55.1,
            902.3, 415),
  paid = c(TRUE, TRUE, FALSE, TRUE, NA, TRUE, TRUE, FALSE, TRUE, TRUE, FALSE,
           TRUE),
  stringsAsFactors = FALSE
)
write_xlsx(orders, commandArgs(trailingOnly = TRUE)[[1]])
