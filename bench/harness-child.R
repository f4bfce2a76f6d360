# One measuring process, started by harness-main.R.
#   mode=baseline  load the tools and the table, write nothing
#   mode=write     the same, then one write (peak memory is read outside);
#                  prints "WRITE wall_s cpu_s rss_before_kib peak_during_kib"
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

status_kib <- function(field) {
  line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

if (args$mode == "write") {
  # Resetting the peak (VmHWM) just before the write isolates the write's
  # own peak from the transient memory of loading the table.
  before <- status_kib("VmRSS")
  reset <- tryCatch({ writeLines("5", "/proc/self/clear_refs"); TRUE },
                    error = function(e) FALSE, warning = function(w) FALSE)
  c0 <- proc.time()
  t0 <- now_s()
  write_with(args$tool, x, args$out, threads)
  wall <- now_s() - t0
  cpu <- sum((proc.time() - c0)[c("user.self", "sys.self")])
  hwm <- if (reset) status_kib("VmHWM") else NA
  cat("WRITE", format(c(wall, cpu, before, hwm), digits = 9), "\n")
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
