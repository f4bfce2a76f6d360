# Where a write_xlsx() call from R spends its time, on the 1M x 11 table and
# its first half, next to fwrite on the same rows.  Complements the native
# breakdown of writer_bench (XML, CRC, compression, page faults, file write),
# which starts from columns already converted.
#
#   Rscript bench/r-breakdown.R [rounds=5] [workdir=build/bench]
#
# Uses the tabweave on the library path (run-bench.sh installs one into
# <workdir>/rlib: put it first with R_LIBS=<workdir>/rlib) and the cached
# table of the harness (generated when missing).  Threads follow
# OMP_NUM_THREADS; fwrite gets the same number.  Parts, medians of `rounds`
# runs, rounds interleaved:
#   write_xlsx          the whole call
#   R preparation       the R-side column preparation (dates, factors,
#                       native strings outside UTF-8 sessions)
#   native conversion   reading the columns in C++ (the call is stopped by
#                       the row limit right after, through an extra column
#                       of 2,000,001 rows)
#   native write        the rest of .Call on prepared columns: XML,
#                       compression, the file
args <- commandArgs(trailingOnly = TRUE)
script_dir <- dirname(normalizePath(sub("^--file=", "",
  grep("^--file=", commandArgs(FALSE), value = TRUE)[1])))
source(file.path(script_dir, "harness-common.R"))
kv <- parse_kv_args(args)
rounds <- as.integer(if (is.null(kv$rounds)) 5L else kv$rounds)
workdir <- if (is.null(kv$workdir)) "build/bench" else kv$workdir

suppressPackageStartupMessages({
  library(tabweave)
  library(data.table)
})
rds <- table_rds(workdir, "rows1m")
if (!file.exists(rds)) {
  dir.create(dirname(rds), recursive = TRUE, showWarnings = FALSE)
  saveRDS(make_table("rows1m"), rds)
}
full <- readRDS(rds)
tables <- list(`1M x 11` = full, `500k x 11` = full[seq_len(nrow(full) / 2), ])
threads <- as.integer(Sys.getenv("OMP_NUM_THREADS", parallel::detectCores()))
out_dir <- tempfile("r-breakdown-")
dir.create(out_dir)
xlsx <- file.path(out_dir, "t.xlsx")
csv <- file.path(out_dir, "t.csv")
write_native <- get("c_write_xlsx", envir = asNamespace("tabweave"))
prepare_sheet <- get("prepare_sheet", envir = asNamespace("tabweave"))
prepare <- function(x) {
  sheet <- prepare_sheet(x, "Sheet1", "number")
  structure(sheet$columns, names = sheet$names)
}

seconds <- function(f) {
  gc(verbose = FALSE)
  t0 <- proc.time()[["elapsed"]]
  f()
  proc.time()[["elapsed"]] - t0
}

steps <- function(x) {
  prepared <- prepare(x)
  too_long <- c(as.list(prepared), list(vector("list", 2000001L)))
  names(too_long) <- c(names(prepared), "too_long")
  list(
    write_xlsx = function() write_xlsx(x, xlsx),
    `R preparation` = function() prepare(x),
    `native conversion` = function() {
      msg <- tryCatch({
        .Call(write_native, xlsx, "Sheet1", too_long, 1L)
        "no error"
      }, error = conditionMessage)
      if (!grepl("row count 2000002", msg, fixed = TRUE)) stop("unexpected: ", msg)
    },
    `.Call on prepared columns` = function() {
      .Call(write_native, xlsx, "Sheet1", prepared, 1L)
    },
    fwrite = function() fwrite(x, csv, nThread = threads)
  )
}

plans <- lapply(tables, steps)
for (p in plans) for (f in p) f()  # warm-up
times <- list()
for (r in seq_len(rounds)) {
  for (tn in names(plans)) {
    for (sn in names(plans[[tn]])) {
      key <- paste(tn, sn, sep = "\r")
      times[[key]] <- c(times[[key]], seconds(plans[[tn]][[sn]]))
    }
  }
}
unlink(out_dir, recursive = TRUE)

med <- function(tn, sn) median(times[[paste(tn, sn, sep = "\r")]])
cat(sprintf("tabweave %s, %d threads, medians of %d rounds (s)\n\n",
            packageVersion("tabweave"), threads, rounds))
cat("| table | write_xlsx | R preparation | native conversion | native write | fwrite | write_xlsx / fwrite |\n")
cat("|---|--:|--:|--:|--:|--:|--:|\n")
for (tn in names(plans)) {
  total <- med(tn, "write_xlsx")
  conv <- med(tn, "native conversion")
  cat(sprintf("| %s | %.3f | %.3f | %.3f | %.3f | %.3f | %.2fx |\n", tn, total,
              med(tn, "R preparation"), conv,
              med(tn, ".Call on prepared columns") - conv,
              med(tn, "fwrite"), total / med(tn, "fwrite")))
}
a <- names(plans)
cat(sprintf("\nwrite_xlsx %s / %s: %.2fx\n", a[1], a[2],
            med(a[1], "write_xlsx") / med(a[2], "write_xlsx")))
