# Adding a sheet to a large workbook: tabweave's append against writing the
# same sheet alone, and against openxlsx's (and openxlsx2's) load, add and
# save of the same workbook.
#
#   Rscript bench/append-bench.R [runs] [base rows] [added rows] [peers] [peer runs]
#   bash bench/append-bench.sh ...   (the same, with the peers installed)
#
# Defaults: 5 runs, a workbook holding a 1,000,000-row sheet, a
# 100,000-row sheet added; peers "yes" times openxlsx (and openxlsx2 when
# installed) `peer runs` times each (default 1), "no" skips them (they take
# minutes on 1M rows).
# tabweave's two writes alternate run by run, so that load from elsewhere
# on the machine falls on both alike; every append starts from a fresh copy
# of the workbook (copied outside the timer). Prints the medians and the
# ratio append / alone, whose target is at most 1.2.
args <- commandArgs(trailingOnly = TRUE)
runs <- if (length(args) >= 1) as.integer(args[[1]]) else 5L
base_rows <- if (length(args) >= 2) as.integer(args[[2]]) else 1000000L
added_rows <- if (length(args) >= 3) as.integer(args[[3]]) else 100000L
peers <- if (length(args) >= 4) args[[4]] != "no" else TRUE
peer_runs <- if (length(args) >= 5) as.integer(args[[5]]) else 1L
suppressPackageStartupMessages(library(tabweave))
# The peers' library of bench/append-bench.sh, searched after the others
# once tabweave is loaded, so that it never hides the tabweave being timed.
peer_lib <- Sys.getenv("TABWEAVE_BENCH_LIB")
if (nzchar(peer_lib)) .libPaths(c(.libPaths(), peer_lib))

table_of <- function(n, seed) {
  set.seed(seed)
  data.frame(
    id = seq_len(n),
    x = runif(n),
    y = round(rnorm(n, 100, 15), 2),
    n = sample.int(1000L, n, replace = TRUE),
    word = sample(c("alpha", "beta", "gamma", "delta"), n, replace = TRUE),
    code = vapply(seq_len(n) %% 997L, function(i) sprintf("C%06d", i), ""),
    flag = runif(n) < 0.5,
    day = as.Date("2020-01-01") + sample.int(2000L, n, replace = TRUE),
    stringsAsFactors = FALSE
  )
}

# BENCH_DIR picks the file system (a tmpfs such as /dev/shm leaves the
# disk out of the times).
dir <- tempfile("append-bench", tmpdir = Sys.getenv("BENCH_DIR", tempdir()))
dir.create(dir)
base <- file.path(dir, "base.xlsx")
work <- file.path(dir, "work.xlsx")
alone <- file.path(dir, "alone.xlsx")
big <- table_of(base_rows, 1)
added <- table_of(added_rows, 2)
write_xlsx(list(big = big), base)
rm(big)
invisible(gc())
cat(sprintf("workbook: %s rows, %.1f MiB; sheet added: %s rows\n",
            format(base_rows, big.mark = ","), file.size(base) / 2^20,
            format(added_rows, big.mark = ",")))

elapsed <- function(expr) {
  invisible(gc())
  start <- proc.time()[["elapsed"]]
  force(expr)
  proc.time()[["elapsed"]] - start
}

# Warm-up of both, then alternating runs.
invisible(file.copy(base, work, overwrite = TRUE))
write_xlsx(added, work, sheet = "added", append = TRUE)
write_xlsx(added, alone, sheet = "added")
times <- data.frame(append = numeric(runs), alone = numeric(runs))
for (i in seq_len(runs)) {
  invisible(file.copy(base, work, overwrite = TRUE))
  first_append <- i %% 2 == 1
  if (first_append) {
    times$append[i] <- elapsed(write_xlsx(added, work, sheet = "added", append = TRUE))
    times$alone[i] <- elapsed(write_xlsx(added, alone, sheet = "added"))
  } else {
    times$alone[i] <- elapsed(write_xlsx(added, alone, sheet = "added"))
    times$append[i] <- elapsed(write_xlsx(added, work, sheet = "added", append = TRUE))
  }
}
stopifnot(identical(readxl::excel_sheets(work), c("big", "added")))
med <- vapply(times, median, 0)
cat(sprintf("tabweave append: median %.3f s (runs %s)\n", med[["append"]],
            paste(sprintf("%.3f", times$append), collapse = " ")))
cat(sprintf("tabweave alone:  median %.3f s (runs %s)\n", med[["alone"]],
            paste(sprintf("%.3f", times$alone), collapse = " ")))
cat(sprintf("ratio append / alone: %.2f (median of run ratios %.2f; target <= 1.2)\n",
            med[["append"]] / med[["alone"]], median(times$append / times$alone)))

# Each peer's load, add and save of a fresh copy, `peer_runs` times; the
# median against tabweave's append and against writing the sheet alone.
time_peer <- function(label, load_add_save) {
  t <- vapply(seq_len(peer_runs), function(i) {
    invisible(file.copy(base, work, overwrite = TRUE))
    elapsed(load_add_save(work))
  }, 0)
  cat(sprintf("%s load-add-save: median %.1f s (runs %s), %.0fx tabweave's append, %.0fx its write alone\n",
              label, median(t), paste(sprintf("%.1f", t), collapse = " "),
              median(t) / med[["append"]], median(t) / med[["alone"]]))
}
if (peers && requireNamespace("openxlsx", quietly = TRUE)) {
  time_peer("openxlsx", function(path) {
    wb <- openxlsx::loadWorkbook(path)
    openxlsx::addWorksheet(wb, "added")
    openxlsx::writeData(wb, "added", added)
    openxlsx::saveWorkbook(wb, path, overwrite = TRUE)
  })
}
if (peers && requireNamespace("openxlsx2", quietly = TRUE)) {
  time_peer("openxlsx2", function(path) {
    wb <- openxlsx2::wb_load(path)
    wb <- openxlsx2::wb_add_worksheet(wb, "added")
    wb <- openxlsx2::wb_add_data(wb, "added", added)
    openxlsx2::wb_save(wb, path, overwrite = TRUE)
  })
}
unlink(dir, recursive = TRUE)
