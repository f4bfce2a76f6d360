# What each presentation option of write_xlsx() costs on the 1M x 11 table:
# every option alone on top of a plain sheet, the defaults, and writexl's
# default write for scale, all in one process with interleaved rounds.
#
#   Rscript bench/options-cost.R [rounds=5] [writexl_rounds=3] [workdir=build/bench]
#
# Uses the tabweave on the library path and the cached table of the harness
# (generated when missing).  Prints medians of the wall time and of the
# process's CPU time (all threads; steadier than wall time on a busy
# machine), their change against the plain sheet, and the file size.
args <- commandArgs(trailingOnly = TRUE)
script_dir <- dirname(normalizePath(sub("^--file=", "",
  grep("^--file=", commandArgs(FALSE), value = TRUE)[1])))
source(file.path(script_dir, "harness-common.R"))
setup <- harness_setup(args, list(writexl_rounds = "3"))
rounds <- setup$rounds
writexl_rounds <- as.integer(setup$writexl_rounds)
x <- setup$table

plain <- list(format_headers = FALSE, freeze_header = FALSE,
              autofilter = FALSE, col_widths = NULL)
variants <- list(
  `plain (all off)`          = plain,
  `+ format_headers`         = modifyList(plain, list(format_headers = TRUE)),
  `+ freeze_header`          = modifyList(plain, list(freeze_header = TRUE)),
  `+ autofilter`             = modifyList(plain, list(autofilter = TRUE)),
  `+ col_widths = "auto"`    = modifyList(plain, list(col_widths = "auto")),
  `+ col_widths = 12`        = modifyList(plain, list(col_widths = 12)),
  `+ na = "NA"`              = modifyList(plain, list(na = "NA")),
  `+ row_names = TRUE`       = modifyList(plain, list(row_names = TRUE)),
  `defaults`                 = list()
)
out_dir <- tempfile("options-cost-")
dir.create(out_dir)
path <- file.path(out_dir, "out.xlsx")

timing <- time_variants(variants, rounds, x, path)
times <- timing$times
sizes <- timing$sizes
writexl_s <- NA_real_
if (requireNamespace("writexl", quietly = TRUE) && writexl_rounds > 0) {
  writexl_s <- median(vapply(seq_len(writexl_rounds), function(i) {
    timed(function() writexl::write_xlsx(x, path))[["wall"]]
  }, numeric(1)))
}

med <- apply(times, c(2, 3), median)
base <- med["plain (all off)", ]
cat(sprintf("1M x 11, %d rounds (writexl %d), threads: %s, load average %s\n\n",
            rounds, writexl_rounds, Sys.getenv("OMP_NUM_THREADS", "default"),
            paste(readLines("/proc/loadavg", warn = FALSE), collapse = "")))
cat("| variant | median wall s | vs plain | median CPU s | vs plain | output MiB |\n")
cat("|---|--:|--:|--:|--:|--:|\n")
for (n in names(variants)) {
  cat(sprintf("| %s | %.3f | %+.1f%% | %.3f | %+.1f%% | %.1f |\n", n,
              med[n, "wall"], 100 * (med[n, "wall"] / base[["wall"]] - 1),
              med[n, "cpu"], 100 * (med[n, "cpu"] / base[["cpu"]] - 1),
              sizes[[n]] / 2^20))
}
if (!is.na(writexl_s)) {
  cat(sprintf("| writexl default | %.2f | %.1fx tabweave's defaults | | | |\n",
              writexl_s, writexl_s / med["defaults", "wall"]))
}
unlink(out_dir, recursive = TRUE)
