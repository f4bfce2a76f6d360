# One measuring process, started by harness-main.R.
#   mode=baseline  load the tools and the table, write nothing
#   mode=write     the same, then one write (peak memory is read outside)
#   mode=time      the same, then one warm-up and `runs` timed writes;
#                  prints one line "TIMES t1 t2 ..." in seconds
# Other arguments: common=, rds=, tool=, out=, threads=, runs=, tools=.
raw <- commandArgs(trailingOnly = TRUE)
common <- sub("^common=", "", grep("^common=", raw, value = TRUE))
source(common)
args <- parse_kv_args(raw)

tools <- strsplit(args$tools, ",", fixed = TRUE)[[1]]
threads <- as.integer(args$threads)
load_tool_namespaces(tools)
x <- readRDS(args$rds)
invisible(gc())

if (args$mode == "write") {
  write_with(args$tool, x, args$out, threads)
} else if (args$mode == "time") {
  runs <- as.integer(args$runs)
  write_with(args$tool, x, args$out, threads)
  times <- numeric(runs)
  for (i in seq_len(runs)) {
    unlink(args$out)
    invisible(gc())
    t0 <- now_s()
    write_with(args$tool, x, args$out, threads)
    times[i] <- now_s() - t0
  }
  cat("TIMES", format(times, digits = 9), "\n")
}
unlink(args$out)
cat("CHILD-OK\n")
