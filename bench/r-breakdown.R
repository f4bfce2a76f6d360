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
# runs, rounds interleaved, each timing the package's own functions:
#   write_xlsx          the whole call
#   R preparation       write_xlsx() up to its native call: argument checks
#                       and column preparation (dates, factors, native
#                       strings outside UTF-8 sessions); the call is ended
#                       where write_sheets() is entered
#   native conversion   write_sheets() with the arguments write_xlsx() gave
#                       it, to a path in a missing folder: c_write_workbook
#                       reads and converts the columns and estimates the
#                       widths, then fails to create the file
#   native write        the rest of the same call to a real path: XML,
#                       compression, the file
args <- commandArgs(trailingOnly = TRUE)
script_dir <- dirname(normalizePath(sub("^--file=", "",
  grep("^--file=", commandArgs(FALSE), value = TRUE)[1])))
source(file.path(script_dir, "harness-common.R"))
setup <- harness_setup(args)
rounds <- setup$rounds
suppressPackageStartupMessages(library(data.table))
full <- setup$table
tables <- list(`1M x 11` = full, `500k x 11` = full[seq_len(nrow(full) / 2), ])
threads <- as.integer(Sys.getenv("OMP_NUM_THREADS", parallel::detectCores()))
out_dir <- tempfile("r-breakdown-")
dir.create(out_dir)
xlsx <- file.path(out_dir, "t.xlsx")
unreachable <- file.path(out_dir, "missing", "t.xlsx")
csv <- file.path(out_dir, "t.csv")

# write_xlsx() hands its prepared sheets to write_sheets(), which makes the
# native call.  A tracer at that function's entry records its arguments or
# ends the call there; otherwise it does nothing.
at_native <- new.env()
at_native$mode <- "pass"
.bench_at_native <- function(path, sheets, options) {
  if (at_native$mode == "record") at_native$args <- list(sheets = sheets, options = options)
  if (at_native$mode == "stop") stop(structure(class = c("at_native", "condition"),
                                               list(message = "at the native call", call = NULL)))
}
invisible(suppressMessages(trace("write_sheets", where = asNamespace("tabweave"), print = FALSE,
                tracer = quote(.bench_at_native(path, sheets, options)))))
write_sheets <- get("write_sheets", envir = asNamespace("tabweave"))
with_mode <- function(mode, f) {
  at_native$mode <- mode
  on.exit(at_native$mode <- "pass")
  f()
}

seconds <- function(f) {
  gc(verbose = FALSE)
  t0 <- proc.time()[["elapsed"]]
  f()
  proc.time()[["elapsed"]] - t0
}

steps <- function(x) {
  with_mode("record", function() write_xlsx(x, xlsx))
  native <- at_native$args
  list(
    write_xlsx = function() write_xlsx(x, xlsx),
    `R preparation` = function() {
      with_mode("stop", function() tryCatch(write_xlsx(x, xlsx), at_native = function(e) NULL))
    },
    `native conversion` = function() {
      msg <- tryCatch({
        write_sheets(unreachable, native$sheets, native$options)
        "no error"
      }, error = conditionMessage)
      if (!grepl("(os error 2)", msg, fixed = TRUE)) stop("unexpected: ", msg)
    },
    `native call` = function() write_sheets(xlsx, native$sheets, native$options),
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
              med(tn, "native call") - conv,
              med(tn, "fwrite"), total / med(tn, "fwrite")))
}
a <- names(plans)
cat(sprintf("\nwrite_xlsx %s / %s: %.2fx\n", a[1], a[2],
            med(a[1], "write_xlsx") / med(a[2], "write_xlsx")))
