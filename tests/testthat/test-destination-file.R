# The file layer of a write: replacement by rename, links and permissions,
# devices and named pipes, the signals a failing write raises, concurrent
# writers, a killed writer and an interrupted one.  Scenarios that can kill
# or hang a process run in their own R process under a time limit.

stream_df <- function(n = 2000) {
  data.frame(i = seq_len(n), s = sprintf("row %d", seq_len(n)), x = seq_len(n) / 7)
}

test_that("a link keeps pointing at the new file; permissions carry over; nothing is left", {
  dir <- scratch_dir("link-")
  target <- file.path(dir, "target.xlsx")
  link <- file.path(dir, "link.xlsx")
  writeBin(as.raw(1:10), target)
  Sys.chmod(target, "0640")
  file.symlink("target.xlsx", link)  # relative, as links often are
  write_xlsx(stream_df(), link)
  expect_identical(Sys.readlink(link), "target.xlsx")
  expect_true(unzip_test_ok(target))
  expect_identical(format(file.mode(target)), "640")
  # A new file gets the default permissions (the umask's).
  fresh <- file.path(dir, "fresh.xlsx")
  write_xlsx(stream_df(), fresh)
  expect_identical(file.mode(fresh), as.octmode("666") & !Sys.umask())
  # A dangling link: the file is made where it points.
  file.symlink("made.xlsx", file.path(dir, "dangling.xlsx"))
  write_xlsx(stream_df(), file.path(dir, "dangling.xlsx"))
  expect_true(unzip_test_ok(file.path(dir, "made.xlsx")))
  expect_identical(temporary_leftovers(dir), character())
})

test_that("named pipes: no reader is an error at once, a reader gets the workbook, a vanishing reader a broken pipe", {
  skip_on_os("windows")
  mkfifo <- tool_path("mkfifo")
  dir <- scratch_dir("fifo-")
  fifo <- file.path(dir, "pipe")
  system2(mkfifo, shQuote(fifo))
  ref <- file.path(dir, "ref.xlsx")
  write_xlsx(stream_df(200000), ref)
  code <- c(
    child_prelude,
    "df <- data.frame(i = seq_len(200000), s = sprintf('row %d', seq_len(200000)), x = seq_len(200000) / 7)",
    sprintf("fifo <- '%s'", fifo),
    sprintf("copy <- '%s'", file.path(dir, "copy.xlsx")),
    "fds <- function() length(list.files('/proc/self/fd'))",
    "no_reader <- err(write_xlsx(df, fifo))",
    "# A reader started in the background may not have opened the pipe yet.",
    "with_reader_started <- function(reader) {",
    "  system(paste(reader, '&'))",
    "  for (k in 1:100) {",
    "    e <- err(write_xlsx(df, fifo))",
    "    if (e != no_reader) return(e)",
    "    Sys.sleep(0.05)",
    "  }",
    "  e",
    "}",
    "with_reader <- with_reader_started(sprintf('cat %s > %s', fifo, copy))",
    "Sys.sleep(0.5)",
    "before <- fds()",
    "broken <- with_reader_started(sprintf('head -c 100 %s > /dev/null', fifo))",
    "after <- fds()",
    "emit(list(no_reader = no_reader, with_reader = with_reader, broken = broken,",
    "          fds = after - before, alive = 'yes'))"
  )
  run <- run_r_child(code, timeout = 60)
  expect_false(run$status == 124L, info = "timed out: a write waited for a reader")
  res <- child_result(run)
  failed <- function(what) paste0("cannot write '", fifo, "': ", what)
  expect_identical(res$no_reader, failed("no process is reading from the named pipe (FIFO)"))
  expect_identical(res$with_reader, "no error")
  expect_identical(file_bytes(file.path(dir, "copy.xlsx")), file_bytes(ref))
  # R's SIGPIPE handler never ran: the error is the write's own.
  expect_identical(res$broken, failed("Broken pipe (os error 32)"))
  expect_identical(res$fds, 0L)
  expect_identical(res$alive, "yes")
})

test_that("a file-size limit gives the write error instead of killing R", {
  skip_on_os("windows")
  dir <- scratch_dir("fsize-")
  p <- file.path(dir, "out.xlsx")
  writeBin(as.raw(1:50), p)
  code <- c(
    child_prelude,
    "df <- data.frame(i = seq_len(300000), x = seq_len(300000) / 7)",
    sprintf("p <- '%s'", p),
    "emit(list(error = err(write_xlsx(df, p)), alive = 'yes'))"
  )
  # 2,000 blocks of 512 bytes (dash's unit) or 1 KiB (bash's): either way
  # well below the workbook's size.
  run <- run_r_child(code, prefix = c("sh", "-c", shQuote("ulimit -f 2000 && exec \"$@\""), "sh"))
  res <- child_result(run)
  expect_identical(res$error, paste0("cannot write '", p, "': File too large (os error 27)"))
  expect_identical(file_bytes(p), as.raw(1:50))
  expect_identical(temporary_leftovers(dir), character())
})

test_that("two processes writing one path at once leave one valid workbook", {
  dir <- scratch_dir("race-")
  p <- file.path(dir, "shared.xlsx")
  writer <- function(tag) c(
    "library(tabweave)",
    sprintf("df <- data.frame(who = rep('%s', 100000), i = seq_len(100000), x = seq_len(100000) / 3)", tag),
    sprintf("for (k in 1:8) write_xlsx(df, '%s')", p),
    "cat('done\\n')"
  )
  logs <- vapply(c("a", "b"), function(tag) run_r_child(writer(tag), wait = FALSE)$log,
                 character(1))
  deadline <- Sys.time() + 120
  while (Sys.time() < deadline &&
         !all(vapply(logs, function(l) file.exists(l) && any(readLines(l, warn = FALSE) == "done"),
                     logical(1)))) {
    Sys.sleep(0.2)
  }
  for (l in logs) expect_true(any(readLines(l, warn = FALSE) == "done"), info = paste(readLines(l), collapse = "\n"))
  # Checked by real readers: CRCs by Python's zipfile, cells by readxl.
  expect_well_formed(python_inspect(p, cells = FALSE)[[1]])
  back <- readxl::read_excel(p)
  expect_identical(dim(back), c(100000L, 3L))
  expect_length(unique(back$who), 1L)
  expect_identical(temporary_leftovers(dir), character())
})

test_that("a writer killed with SIGKILL leaves the old file or a complete new one, never a stub", {
  skip_on_os("windows")
  dir <- scratch_dir("kill-")
  p <- file.path(dir, "book.xlsx")
  write_xlsx(data.frame(old = 1:10), p)
  old <- file_bytes(p)
  code <- c(
    "library(tabweave)",
    "set.seed(1)",
    "df <- data.frame(x = runif(1e6), y = runif(1e6), s = sprintf('%09.0f', runif(1e6) * 1e9))",
    "cat('ready\\n')",
    sprintf("repeat write_xlsx(df, '%s')", p)
  )
  states <- character()
  for (round in 1:3) {
    child <- run_r_child(code, wait = FALSE)
    # Killed while a temporary file is being written.
    deadline <- Sys.time() + 60
    while (Sys.time() < deadline && !length(temporary_leftovers(dir))) Sys.sleep(0.01)
    Sys.sleep(0.05 * round)
    pid <- readLines(child$pid_file)
    system2("kill", c("-9", pid))
    Sys.sleep(0.3)
    now <- file_bytes(p)
    states[[round]] <- if (identical(now, old)) "old" else if (unzip_test_ok(p)) "new" else "stub"
    unlink(file.path(dir, temporary_leftovers(dir)))
  }
  expect_false(any(states == "stub"), info = paste(states, collapse = " "))
})

test_that("an interrupt from another process stops a large write: old file kept, R goes on", {
  skip_on_os("windows")
  dir <- scratch_dir("int-")
  p <- file.path(dir, "book.xlsx")
  write_xlsx(data.frame(old = 1:10), p)
  old <- file_bytes(p)
  code <- c(
    child_prelude,
    "set.seed(1)",
    "n <- 1e6",
    "df <- data.frame(a = runif(n), b = runif(n), c = seq_len(n), d = sprintf('%09.0f', runif(n) * 1e9),",
    "                 e = runif(n) > 0.5, f = factor(sample(letters, n, TRUE)))",
    sprintf("dir <- '%s'", dir),
    "threads_before <- length(list.files('/proc/self/task'))",
    "write_xlsx(data.frame(warm = 1), file.path(dir, 'warm.xlsx'))",
    "threads_warm <- length(list.files('/proc/self/task'))",
    "# A child process sends SIGINT once the temporary file exists.",
    "watch <- sprintf(\"while ! ls -a %s | grep -q book.xlsx.tabweave-; do sleep 0.01; done; kill -INT %d\", dir, Sys.getpid())",
    "system(paste('sh -c', shQuote(watch)), wait = FALSE)",
    "t0 <- Sys.time()",
    "res <- tryCatch({ write_xlsx(df, file.path(dir, 'book.xlsx')); 'finished' },",
    "                interrupt = function(e) 'interrupted')",
    "left <- list.files(dir, all.files = TRUE, no.. = TRUE, pattern = 'tabweave-')",
    "again <- tryCatch({ write_xlsx(data.frame(a = 1:3), file.path(dir, 'after.xlsx')); 'ok' }, error = conditionMessage)",
    "emit(list(res = res, left = left, again = again,",
    "          threads = length(list.files('/proc/self/task')) - threads_warm))"
  )
  run <- run_r_child(code, timeout = 120)
  res <- child_result(run)
  expect_identical(res$res, "interrupted")
  expect_identical(res$left, character())
  expect_identical(res$again, "ok")
  expect_identical(res$threads, 0L)
  expect_identical(file_bytes(p), old)
})
