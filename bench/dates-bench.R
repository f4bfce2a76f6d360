# Date and date-time cells on the 1M x 11 table, against writexl, in one run.
#
#   R_LIBS=... Rscript bench/dates-bench.R [rounds]
#
# Writes, in every round and in this order: tabweave on the 11 plain
# columns, tabweave with a Date and a POSIXct column added (real date cells),
# the same with dates = "text", and writexl with the date columns.  Reports
# the median wall time of each, the date columns' own time (with dates minus
# without) and the ratios against writexl.  Also times the per-string passes
# the R function no longer makes over the character columns (validUTF8 and
# nchar), which the native single pass replaced.
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args)) as.integer(args[[1]]) else 5L
here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
source(file.path(here, "harness-common.R"))

set.seed(42)
n <- 1e6
plain <- make_mixed(n)
dated <- plain
dated$day <- with_missing(as.Date("2000-01-01") + sample.int(15000L, n, replace = TRUE))
dated$stamp <- with_missing(.POSIXct(runif(n, 9e8, 1.7e9), tz = "Europe/Berlin"))

path <- tempfile(fileext = ".xlsx")
runs <- list(
  tabweave_plain = function() tabweave::write_xlsx(plain, path),
  tabweave_dates = function() tabweave::write_xlsx(dated, path),
  tabweave_dates_text = function() tabweave::write_xlsx(dated, path, dates = "text"),
  writexl_dates = function() writexl::write_xlsx(dated, path)
)
for (f in runs) f()  # warm-up
times <- sapply(names(runs), function(x) numeric(rounds))
for (r in seq_len(rounds)) {
  for (name in names(runs)) {
    gc()
    times[r, name] <- system.time(runs[[name]]())[["elapsed"]]
  }
}
unlink(path)
med <- apply(times, 2, median)

text_columns <- Filter(is.character, plain)
r_passes <- replicate(rounds, {
  gc()
  system.time(for (col in text_columns) {
    validUTF8(col)
    nchar(col, type = "bytes", keepNA = FALSE)
  })[["elapsed"]]
})

cat(sprintf("rounds: %d, threads: %s\n", rounds, Sys.getenv("OMP_NUM_THREADS", "default")))
cat("median wall time (s):\n")
print(round(med, 3))
cat(sprintf("date columns' own time (tabweave, with dates - without): %.3f s\n",
            med[["tabweave_dates"]] - med[["tabweave_plain"]]))
cat(sprintf("writexl / tabweave with dates: %.2f\n",
            med[["writexl_dates"]] / med[["tabweave_dates"]]))
cat(sprintf("dates as text / as numbers (tabweave): %.2f\n",
            med[["tabweave_dates_text"]] / med[["tabweave_dates"]]))
cat(sprintf("R passes no longer made (validUTF8 + nchar over the %d text columns): %.3f s median\n",
            length(text_columns), median(r_passes)))
