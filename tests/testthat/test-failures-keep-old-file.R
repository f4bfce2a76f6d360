# Faults from the file system, the compressor and R itself, through
# write_xlsx(): the exact error, and exactly what is left on disk.  The new
# workbook is written beside the destination and renamed over it only when
# complete: whatever fails, an existing file stays byte for byte and no
# temporary file is left behind.

# What write_xlsx() says when the writer fails: the path, then the writer's
# words.
cannot_write <- function(path, what) paste0("cannot write '", path, "': ", what)

# Enough random doubles that the compressed worksheet (over 1 MiB) is written
# straight to the file rather than through the 1 MiB buffer.
big_df <- function() {
  set.seed(20240101)
  data.frame(x = runif(150000), y = runif(150000))
}

test_that("file-system faults give their exact error and touch nothing", {
  dir <- scratch_dir("fs-")
  a_file <- file.path(dir, "file.txt")
  writeBin(as.raw(1:5), a_file)
  sub <- file.path(dir, "sub")
  dir.create(sub)
  writeBin(as.raw(9:1), file.path(sub, "inside.bin"))
  listing <- function() sort(list.files(dir, recursive = TRUE, all.files = TRUE,
                                        include.dirs = TRUE))
  before <- listing()

  cases <- list(
    list(path = sub, error = paste0("cannot write '", sub, "': it is a directory.")),
    list(path = file.path(dir, "missing", "x.xlsx"),
         error = paste0("cannot write '", file.path(dir, "missing", "x.xlsx"),
                        "': the directory '", file.path(dir, "missing"),
                        "' does not exist.")),
    # A path through a regular file: R's directory check already says no.
    list(path = file.path(a_file, "x.xlsx"),
         error = paste0("cannot write '", file.path(a_file, "x.xlsx"),
                        "': the directory '", a_file, "' does not exist."))
  )
  for (case in cases) {
    expect_error(write_xlsx(small_df(), case$path), case$error, fixed = TRUE, info = case$path)
  }
  # The native routine, reached directly, reports what the system says.
  expect_identical(entry_error(entry_call(file.path(a_file, "x.xlsx"), NULL, small_df())),
                   "tabweave write error: Not a directory (os error 20)")
  expect_identical(listing(), before)
  expect_identical(file_bytes(a_file), as.raw(1:5))
  expect_identical(file_bytes(file.path(sub, "inside.bin")), as.raw(9:1))
})

test_that("a full device and a file system that refuses new files", {
  skip_if_not(file.exists("/dev/full"), "no /dev/full")
  expect_error(write_xlsx(small_df(), "/dev/full"),
               cannot_write("/dev/full", "No space left on device (os error 28)"),
               fixed = TRUE)
  # sysfs creates no files, not even for root; EACCES where it is mounted
  # read-write, EROFS where it is mounted read-only.
  skip_if_not(dir.exists("/sys/kernel"), "no /sys")
  path <- "/sys/kernel/tabweave-test.xlsx"
  msg <- tryCatch(write_xlsx(small_df(), path), error = conditionMessage)
  expect_true(msg %in% cannot_write(path, c("Permission denied (os error 13)",
                                               "Read-only file system (os error 30)")),
              info = msg)
  expect_false(file.exists(path))
})

test_that("a read-only mount refuses for root too and leaves an existing file as it was", {
  unshare <- unshare_prefix()
  dir <- scratch_dir("ro-")
  existing <- file.path(dir, "existing.xlsx")
  writeBin(as.raw(0:255), existing)
  code <- c(
    child_prelude,
    "df <- data.frame(a = 1:3, b = c('x', 'y', 'z'))",
    sprintf("dir <- '%s'", dir),
    "emit(list(new = err(write_xlsx(df, file.path(dir, 'new.xlsx'))),",
    "          existing = err(write_xlsx(df, file.path(dir, 'existing.xlsx')))))"
  )
  # The directory is bind-mounted read-only onto itself in a private mount
  # namespace that ends with the process.
  mount <- sprintf("mount --bind %s %s && mount -o remount,bind,ro %s && exec \"$@\"",
                   dir, dir, dir)
  run <- run_r_child(code, prefix = c(unshare, "-m", "sh", "-c", shQuote(mount), "sh"))
  res <- child_result(run)
  expect_identical(res$new, cannot_write(file.path(dir, "new.xlsx"),
                                             "Read-only file system (os error 30)"))
  expect_identical(res$existing, cannot_write(existing, "Read-only file system (os error 30)"))
  expect_identical(list.files(dir), "existing.xlsx")
  expect_identical(file_bytes(existing), as.raw(0:255))
})

test_that("a disk that fills up mid-write keeps the old workbook; the next write recovers", {
  unshare <- unshare_prefix()
  dir <- scratch_dir("full-")
  code <- c(
    child_prelude,
    "set.seed(20240101)",
    "big <- data.frame(x = runif(1e6), y = runif(1e6), s = sprintf('%09.0f', runif(1e6) * 1e9))",
    sprintf("dir <- '%s'", file.path(dir, "small-disk")),
    "p <- file.path(dir, 'out.xlsx')",
    "write_xlsx(data.frame(old = 1:1000), p)",
    "old <- bytes(p)",
    "full <- err(write_xlsx(big, p))",
    "kept <- identical(bytes(p), old)",
    "left <- list.files(dir, all.files = TRUE, no.. = TRUE)",
    "again <- err(write_xlsx(data.frame(a = 1), p))",
    "emit(list(full = full, kept = kept, left = left, again = again,",
    "          again_zip = system2('unzip', c('-tq', p), stdout = FALSE) == 0))"
  )
  # An 8 MiB file system, mounted in a private namespace: the old file and
  # part of the new one fit, the whole new one does not.
  dir.create(file.path(dir, "small-disk"))
  mount <- sprintf("mount -t tmpfs -o size=8m tmpfs %s && exec \"$@\"",
                   file.path(dir, "small-disk"))
  run <- run_r_child(code, prefix = c(unshare, "-m", "sh", "-c", shQuote(mount), "sh"))
  res <- child_result(run)
  expect_identical(res$full, cannot_write(file.path(dir, "small-disk", "out.xlsx"),
                                              "No space left on device (os error 28)"))
  expect_true(res$kept)
  expect_identical(res$left, "out.xlsx")
  expect_identical(res$again, "no error")
  expect_true(res$again_zip)
})

test_that("injected write faults: retries succeed, failures keep the old file and leave nothing", {
  shim <- fault_shim()
  dir <- scratch_dir("write-")
  big_ref <- file.path(dir, "big-ref.xlsx")
  small_ref <- file.path(dir, "small-ref.xlsx")
  write_xlsx(big_df(), big_ref)
  write_xlsx(small_df(), small_ref)
  code <- c(
    child_prelude,
    "set.seed(20240101)",
    "big <- data.frame(x = runif(150000), y = runif(150000))",
    "small <- data.frame(a = 1:3, b = c('x', 'y', 'z'))",
    sprintf("refs <- list(big = bytes('%s'), small = bytes('%s'))", big_ref, small_ref),
    sprintf("dir <- '%s'", dir),
    "p <- file.path(dir, 'target.xlsx')",
    "# The error, whether the file is the old one or the complete new one,",
    "# and what else the write left in the directory.",
    "case <- function(which, mode, after = 0, min = 0) {",
    "  writeBin(as.raw(1:100), p)  # the existing file",
    "  if (mode != 'none') {",
    "    Sys.setenv(FAULT_SHIM_WRITE = mode, FAULT_SHIM_WRITE_AFTER = after,",
    "               FAULT_SHIM_WRITE_MIN = min)",
    "  }",
    "  e <- err(write_xlsx(get(which), p))",
    "  Sys.unsetenv('FAULT_SHIM_WRITE')",
    "  now <- bytes(p)",
    "  ref <- refs[[which]]",
    "  # Neither: what a failure needs to tell a corrupt file from other bytes.",
    "  common <- seq_len(pmin(length(now), length(ref)))",
    "  state <- if (identical(now, as.raw(1:100))) 'old' else if (identical(now, ref)) 'new' else",
    "    sprintf('other: %d bytes against %d, first difference at byte %d, unzip -t %s',",
    "            length(now), length(ref), which(c(now[common] != ref[common], TRUE))[1],",
    "            if (system2('unzip', c('-tq', p), stdout = FALSE, stderr = FALSE) == 0) 'ok' else 'fails')",
    "  list(e, state, length(list.files(dir, all.files = TRUE, no.. = TRUE, pattern = 'tabweave-')))",
    "}",
    "emit(list(",
    "  eintr = case('big', 'eintr'),",
    "  short = case('big', 'short'),",
    "  eio = case('big', 'eio', after = 5000),",
    "  eio_late = case('big', 'eio', after = 1500000),",
    "  enospc = case('small', 'enospc'),",
    "  zero_flush = case('small', 'zero'),",
    "  zero_direct = case('big', 'zero', min = 65536),",
    "  none = case('small', 'none')))"
  )
  run <- run_r_child(code, env = c(LD_PRELOAD = shim, FAULT_SHIM_PATH = "target.xlsx"))
  res <- child_result(run)
  failed <- function(what) cannot_write(file.path(dir, "target.xlsx"), what)
  expect_identical(res, list(
    # Interrupted writes are retried and short writes continued.
    eintr = list("no error", "new", 0L),
    short = list("no error", "new", 0L),
    eio = list(failed("Input/output error (os error 5)"), "old", 0L),
    eio_late = list(failed("Input/output error (os error 5)"), "old", 0L),
    enospc = list(failed("No space left on device (os error 28)"), "old", 0L),
    zero_flush = list(failed("failed to write the buffered data"), "old", 0L),
    zero_direct = list(failed("failed to write whole buffer"), "old", 0L),
    none = list("no error", "new", 0L)
  ))
})

test_that("a compression fault in any piece leaves an existing file byte for byte", {
  shim <- fault_shim()
  dir <- scratch_dir("deflate-")
  reference <- file.path(dir, "reference.xlsx")
  write_xlsx(big_df(), reference)
  code <- c(
    child_prelude,
    "set.seed(20240101)",
    "big <- data.frame(x = runif(150000), y = runif(150000))",
    sprintf("dir <- '%s'", dir),
    "k <- 0",
    "arm <- function(n) {",
    "  k <<- k + 1",
    "  Sys.setenv(FAULT_SHIM_DEFLATE_FAIL_AT = paste0(n, ':', k))",
    "}",
    "keep <- file.path(dir, 'keep.xlsx')",
    "out <- list()",
    "for (n in 1:3) {",
    "  writeBin(as.raw(0:255), keep)",
    "  arm(n)",
    "  out[[paste0('call', n)]] <- list(err(write_xlsx(big, keep)),",
    "                                    identical(readBin(keep, 'raw', 1000), as.raw(0:255)))",
    "}",
    "arm(1)",
    "fresh <- file.path(dir, 'fresh.xlsx')",
    "out$fresh <- list(err(write_xlsx(big, fresh)), file.exists(fresh))",
    "arm(1)",
    "empty <- file.path(dir, 'empty.xlsx')",
    "out$empty_sheet <- list(err(write_xlsx(list(a = integer()), empty)), file.exists(empty))",
    "arm(0)",
    "out$next_call <- list(err(write_xlsx(big, keep)), TRUE)",
    "emit(out)"
  )
  run <- run_r_child(code, env = c(LD_PRELOAD = shim))
  res <- child_result(run)
  panic <- function(file) {
    cannot_write(file.path(dir, file), "tabweave panic during serialization")
  }
  keep <- panic("keep.xlsx")
  expect_identical(res, list(call1 = list(keep, TRUE), call2 = list(keep, TRUE),
                             call3 = list(keep, TRUE), fresh = list(panic("fresh.xlsx"), FALSE),
                             empty_sheet = list(panic("empty.xlsx"), FALSE),
                             next_call = list("no error", TRUE)))
  # The call after the faults wrote the same file as a clean process.
  expect_identical(file_bytes(file.path(dir, "keep.xlsx")), file_bytes(reference))
})

test_that("an ALTREP column that fails to materialise: R's error, no file, no leak", {
  entry_probe()
  failing_ints <- function(n) .Call("probe_failing_ints", as.integer(n), PACKAGE = "entry_probe")
  failing_strings <- function(n, at) {
    .Call("probe_failing_strings", as.integer(n), as.integer(at), 0L, PACKAGE = "entry_probe")
  }
  dir <- scratch_dir("altrep-")
  p <- file.path(dir, "out.xlsx")
  existing <- file.path(dir, "existing.xlsx")
  writeBin(as.raw(1:50), existing)
  text <- sprintf("a text cell of some length %08d", 1:100000)
  # Integer columns are read by the native routine; the encoding marks of
  # text are read in R first, where the failure surfaces (at whichever read
  # the probe fails).  The probes count their reads, so each call gets fresh
  # ones.  R's own error reaches the caller unchanged.
  cases <- list(
    list(function() list(t = text, i = failing_ints(100000)),
         "probe vector cannot be materialised"),
    list(function() data.frame(t = text, i = failing_ints(100000)),
         "probe vector cannot be materialised"),
    list(function() list(t = text, s = failing_strings(5, 3)),
         "^probe element [0-4] cannot be produced$")
  )
  for (case in cases) {
    for (target in c(p, existing)) {
      expect_match(entry_error(write_xlsx(case[[1]](), target)), case[[2]])
    }
  }
  expect_false(file.exists(p))
  expect_identical(file_bytes(existing), as.raw(1:50))

  # Failures after the text column was copied by the native routine.
  # Collections at fixed points keep R's own heap from growing with the
  # allocation rate (by tens of MB after other tests), which would hide what
  # the calls keep.
  skip_if(is.na(entry_rss_kib()), "no /proc/self/status")
  data <- list(t = text[1:50000], i = failing_ints(50000))
  for (i in 1:50) entry_error(write_xlsx(data, p))
  invisible(gc())
  before <- process_rss_kib()
  for (i in 1:150) {
    entry_error(write_xlsx(data, p))
    if (i %% 25 == 0) invisible(gc())
  }
  growth <- process_rss_kib() - before
  # One call's text copy is about 1.6 MB: 150 leaked copies would be 240 MB.
  # The bound (ten copies) leaves room for R's heap, which varies by a few MB.
  expect_lt(growth, 16 * 1024)
  write_xlsx(list(a = 1), p)
  expect_true(unzip_test_ok(p))
})
