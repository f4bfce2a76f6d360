# Helpers for tests that run R in a separate process (scenarios that may
# crash, hang, need another locale or environment, or must be killed) and
# that look at this process's memory and threads.

tool_path <- function(name) {
  path <- Sys.which(name)
  if (!nzchar(path)) skip(paste(name, "not available"))
  unname(path)
}

heavy_tests_enabled <- function() identical(Sys.getenv("TABWEAVE_HEAVY_TESTS"), "1")

# Runs the R code `code` (lines) in a fresh `Rscript --vanilla` with this
# session's library paths and without core dumps, standard error merged into
# standard output. `env` is a named character vector of extra environment
# variables (NA: removed); `prefix` a command (with arguments) to run
# Rscript under. With `wait`, the child is killed after `timeout` seconds
# (`NULL`: no limit) and the result is list(out, status): its output lines
# and its exit status (0, 124 when timed out, 128 + the signal that ended
# it). Without, it runs in the background with no time limit and the result
# is list(log, pid_file): its output goes to the file `log` and `pid_file`
# holds the process id of the R process itself, for tests that kill it.
run_r_child <- function(code, env = character(), timeout = 120, prefix = character(),
                        wait = TRUE) {
  script <- tempfile("child-", fileext = ".R")
  writeLines(code, script)
  rscript <- file.path(R.home("bin"), "Rscript")
  env <- c(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep), env)
  # Under a preloaded sanitizer runtime, it must stay first in LD_PRELOAD.
  if ("LD_PRELOAD" %in% names(env) && nzchar(Sys.getenv("LD_PRELOAD")))
    env[["LD_PRELOAD"]] <- paste(Sys.getenv("LD_PRELOAD"), env[["LD_PRELOAD"]])
  unset <- is.na(env)
  assignments <- c(if (any(unset)) paste("-u", names(env)[unset]),
                   paste0(names(env)[!unset], "=", shQuote(env[!unset])))
  limit <- if (wait && !is.null(timeout)) c(shQuote(tool_path("timeout")), "-k", "10", timeout)
  command <- paste(c("env", assignments, prefix, limit, shQuote(rscript), "--vanilla",
                     shQuote(script)), collapse = " ")
  if (!wait) {
    log <- tempfile("child-", fileext = ".log")
    pid_file <- tempfile("child-", fileext = ".pid")
    # The shell's process id is R's: the shell becomes env, env Rscript and
    # Rscript R, each by exec.
    system(paste("sh -c", shQuote(paste("ulimit -c 0; echo $$ >", shQuote(pid_file),
                                        "; exec", command, ">", shQuote(log), "2>&1"))),
           wait = FALSE)
    return(list(log = log, pid_file = pid_file))
  }
  on.exit(unlink(script))
  # Not exec: the shell waits and reports a child ended by a signal as 128 +
  # the signal.
  out <- suppressWarnings(system(paste("ulimit -c 0;", command, "2>&1"), intern = TRUE))
  status <- attr(out, "status")
  list(out = out, status = if (is.null(status)) 0L else status)
}

# The command that runs a child as nobody when this session is root (root
# may write any file, so checks of what a user may not do need another
# user), else none.
unprivileged_prefix <- function() {
  as_root <- identical(unname(Sys.info()[["effective_user"]]), "root")
  if (as_root) {
    c(tool_path("setpriv"), "--reuid=nobody", "--regid=nogroup", "--clear-groups")
  }
}

# Runs the R code `code` (lines, after child_prelude) from the script
# "scenario.R" in `dir`
# (where an unprivileged child can read it) under `prefix`, with this
# session's library paths; returns what it emit()s.
child_in_folder <- function(dir, code, prefix = unprivileged_prefix()) {
  script <- file.path(dir, "scenario.R")
  writeLines(c(child_prelude, code), script)
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  out <- suppressWarnings(system2(
    "env", c(paste0("R_LIBS=", shQuote(libs)), prefix,
             shQuote(file.path(R.home("bin"), "Rscript")), "--vanilla", shQuote(script)),
    stdout = TRUE, stderr = TRUE))
  child_result(list(out = out, status = attr(out, "status")))
}

# The value a child printed on its line "RESULT <dput text>".
child_result <- function(run) {
  line <- grep("^RESULT ", run$out, value = TRUE)
  if (length(line) != 1L) {
    stop("no result (status ", run$status, "):\n", paste(run$out, collapse = "\n"))
  }
  eval(parse(text = sub("^RESULT ", "", line)))
}

# R code that defines emit(), which prints a value for child_result().
child_emit <- "emit <- function(x) cat('RESULT', paste(deparse(x, control = c('keepNA', 'keepInteger', 'niceNames', 'showAttributes')), collapse = ' '), '\\n')"

# The opening of most child scripts: emit(), tabweave attached, err() (an
# expression's error message, or "no error") and bytes() (a file's bytes).
child_prelude <- c(
  child_emit,
  "library(tabweave)",
  "err <- function(expr) tryCatch({ force(expr); 'no error' }, error = conditionMessage)",
  "bytes <- function(path) readBin(path, 'raw', file.size(path))"
)

# A private mount namespace where mounting works, or a skip saying why not.
unshare_prefix <- function() {
  unshare <- Sys.which("unshare")
  if (!nzchar(unshare)) skip("unshare not available")
  target <- scratch_dir("mount-probe-")
  probe <- suppressWarnings(system2(
    unshare, c("-m", "sh", "-c", shQuote(sprintf(
      "mount -t tmpfs -o size=64k tmpfs %s && umount %s", target, target))),
    stdout = TRUE, stderr = TRUE))
  if (!is.null(attr(probe, "status"))) {
    skip(paste("cannot mount in a private mount namespace:", paste(probe, collapse = " ")))
  }
  unname(unshare)
}

# VmRSS of this process in KiB.
process_rss_kib <- function() {
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

# Threads of this process.
thread_count <- function() length(list.files("/proc/self/task"))
