# How long Ctrl-C takes to stop a write: from the SIGINT (sent by another
# process, which notes the time just before it sends) to R's interrupt
# condition reaching a handler.  Two cases, each interrupted `runs` times:
#   stalled pipe  a FIFO whose reader opened it and never reads (the write
#                 waits for room the whole time)
#   1M-row file   a 1,000,000-row table written to a file, interrupted at a
#                 random moment 0.1 to 0.6 s into the write
# Prints the median, the 90th percentile and the largest latency of each, in
# milliseconds.  Run with the package installed:
#   Rscript bench/interrupt-latency.R [runs]        (default 50)
# Linux or another POSIX system with mkfifo, sh and date +%N.
library(tabweave)

args <- commandArgs(trailingOnly = TRUE)
runs <- if (length(args)) as.integer(args[[1]]) else 50L
dir <- tempfile("latency-")
dir.create(dir)
stamp <- file.path(dir, "sent")

set.seed(1)
n <- 1e6
rows <- data.frame(a = runif(n), b = rnorm(n), c = seq_len(n), d = sample(1e6, n, TRUE),
                   e = sprintf("id%07d", sample(n)), f = runif(n) > 0.5)
small <- rows[seq_len(2e5), c("a", "c")]

# Sends SIGINT to this process after `delay` seconds, writing the time of
# sending (seconds since the epoch) to `stamp` first.
interrupt_after <- function(delay) {
  unlink(stamp)
  script <- sprintf("sleep %.3f; date +%%s.%%N > %s; kill -INT %d", delay, stamp, Sys.getpid())
  system(paste("sh -c", shQuote(script)), wait = FALSE)
}

# Milliseconds from the SIGINT to the handler, or NA when the write ended
# before the signal came.
latency_ms <- function(write, delay) {
  interrupt_after(delay)
  caught <- tryCatch({
    write()
    NA_real_
  }, interrupt = function(e) as.numeric(Sys.time()))
  if (is.na(caught)) {
    Sys.sleep(delay + 0.5)  # let the signal land outside the measurement
    return(tryCatch({ Sys.sleep(0.2); NA_real_ }, interrupt = function(e) NA_real_))
  }
  for (i in 1:100) if (file.exists(stamp) && file.size(stamp) > 0) break else Sys.sleep(0.01)
  sent <- as.numeric(readLines(stamp))
  (caught - sent) * 1000
}

summarise <- function(name, ms) {
  ms <- ms[!is.na(ms)]
  cat(sprintf("%-14s n=%d  median %.1f ms  p90 %.1f ms  max %.1f ms\n", name, length(ms),
              median(ms), unname(quantile(ms, 0.9)), max(ms)))
}

fifo <- file.path(dir, "pipe")
system2("mkfifo", shQuote(fifo))
# The reader: holds the pipe open and never reads.
reader_pid <- file.path(dir, "reader.pid")
system(paste("sh -c", shQuote(sprintf("exec 3< %s; echo $$ > %s; exec sleep 3600", fifo,
                                      reader_pid))), wait = FALSE)
Sys.sleep(0.5)
pipe_ms <- vapply(seq_len(runs), function(i) {
  latency_ms(function() write_xlsx(small, fifo), 0.3)
}, numeric(1))
summarise("stalled pipe", pipe_ms)

path <- file.path(dir, "big.xlsx")
write_xlsx(rows, path)  # warm: the pool started, the table's pages in memory
file_ms <- vapply(seq_len(runs), function(i) {
  latency_ms(function() write_xlsx(rows, path), runif(1, 0.1, 0.6))
}, numeric(1))
summarise("1M-row file", file_ms)
tools::pskill(as.integer(readLines(reader_pid)))
unlink(dir, recursive = TRUE)
