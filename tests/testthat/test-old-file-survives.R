# An error always means the old file is untouched, success that the new one
# is in place: warnings that become errors, interrupts around the rename,
# pipes whose reader stops, descriptor links, link loops, files the user may
# not write and empty input, each as a user meets them.

survivor_dir <- function() {
  dir <- tempfile("survives-")
  dir.create(dir)
  dir
}

# Data that makes write_xlsx() warn, one kind each.
warning_cases <- list(
  "date before 1900-03-01" = list(
    data = function() data.frame(d = as.Date("1890-01-01")),
    pattern = "dates before 1900-03-01"),
  "list column" = list(
    data = function() {
      df <- data.frame(a = 1:2)
      df$l <- list(1, "x")
      df
    },
    pattern = "left empty"),
  "invalid UTF-8" = list(
    data = function() {
      bad <- "caf\xe9"
      Encoding(bad) <- "bytes"
      data.frame(s = bad)
    },
    pattern = "not valid UTF-8"),
  "text over 32,767 characters" = list(
    data = function() data.frame(s = strrep("x", 32768)),
    pattern = "longer than 32,767")
)

test_that("a warning made an error leaves the old file byte for byte", {
  dir <- survivor_dir()
  on.exit(unlink(dir, recursive = TRUE))
  p <- file.path(dir, "book.xlsx")
  write_xlsx(data.frame(old = 1:3), p)
  old <- file_bytes(p)
  for (what in names(warning_cases)) {
    case <- warning_cases[[what]]
    # options(warn = 2), as pipelines and CI set it.
    saved <- options(warn = 2)
    err <- tryCatch(write_xlsx(case$data(), p), error = function(e) e)
    options(saved)
    expect_s3_class(err, "error")
    expect_match(conditionMessage(err), case$pattern, info = what)
    expect_true(identical(file_bytes(p), old), info = what)
    expect_identical(temporary_leftovers(dir), character(), info = what)
    # A calling handler that stops, and one that jumps elsewhere.
    err <- tryCatch(withCallingHandlers(write_xlsx(case$data(), p),
                                        warning = function(w) stop("refused: ", conditionMessage(w))),
                    error = conditionMessage)
    expect_match(err, "^refused: ", info = what)
    expect_true(identical(file_bytes(p), old), info = what)
    jumped <- withRestarts(
      withCallingHandlers(write_xlsx(case$data(), p),
                          warning = function(w) invokeRestart("elsewhere")),
      elsewhere = function() "jumped")
    expect_identical(jumped, "jumped", info = what)
    expect_true(identical(file_bytes(p), old), info = what)
    expect_identical(temporary_leftovers(dir), character(), info = what)
  }
  # Warnings that return (the default, or muffled) let the new file in.
  for (what in names(warning_cases)) {
    case <- warning_cases[[what]]
    expect_warning(write_xlsx(case$data(), p), case$pattern, info = what)
    expect_false(identical(file_bytes(p), old), info = what)
    write_xlsx(data.frame(old = 1:3), p)
    withCallingHandlers(write_xlsx(case$data(), p),
                        warning = function(w) invokeRestart("muffleWarning"))
    expect_false(identical(file_bytes(p), old), info = what)
    write_xlsx(data.frame(old = 1:3), p)
  }
})

test_that("an interrupt is never reported by a call whose new file is in place", {
  skip_on_os("windows")
  # SIGINTs from another process at random moments of many writes.  For each
  # write: whether it returned, whether the interrupt was raised while
  # write_xlsx() was on the stack, and whether the file changed.  An
  # interrupt raised inside write_xlsx() must find the old file; a write
  # that returned must have put the new one in place.
  dir <- survivor_dir()
  on.exit(unlink(dir, recursive = TRUE))
  code <- c(
    child_prelude,
    sprintf("p <- file.path('%s', 'book.xlsx')", dir),
    "n <- 3e5",
    "df <- data.frame(a = runif(n), b = seq_len(n), c = sprintf('%08d', seq_len(n)))",
    "write_xlsx(df[1:10, ], p)",
    "on_stack <- function() any(vapply(sys.calls(), function(cl) identical(cl[[1]], quote(write_xlsx)), NA))",
    "kills <- sprintf('while kill -INT %d 2>/dev/null; do sleep 0.$(( $(od -An -N1 -tu1 /dev/urandom) %% 4 ))$(( $(od -An -N1 -tu1 /dev/urandom) %% 10 )); done', Sys.getpid())",
    "# Interrupts reach R only while it writes; the bookkeeping holds them.",
    "suspendInterrupts({",
    "  invisible(system(paste('sh -c', shQuote(kills)), wait = FALSE))",
    "  outcomes <- character()",
    "  for (i in 1:40) {",
    "    df$b[1] <- i",
    "    before <- unname(tools::md5sum(p))",
    "    state <- new.env()",
    "    state$returned <- FALSE",
    "    state$inside <- FALSE",
    "    state$interrupted <- FALSE",
    "    tryCatch(withCallingHandlers(allowInterrupts({",
    "      write_xlsx(df, p)",
    "      state$returned <- TRUE",
    "    }), interrupt = function(e) {",
    "      state$interrupted <- TRUE",
    "      state$inside <- on_stack()",
    "    }), interrupt = function(e) NULL)",
    "    changed <- unname(tools::md5sum(p)) != before",
    "    outcomes[i] <- paste(if (state$returned) 'returned' else 'stopped',",
    "                         if (!state$interrupted) 'quiet' else if (state$inside) 'inside' else 'outside',",
    "                         if (changed) 'new' else 'old')",
    "  }",
    "  left <- list.files(dirname(p), all.files = TRUE, pattern = 'tabweave-')",
    "  emit(list(outcomes = outcomes, left = left))",
    "})",
    "quit(save = 'no', status = 0)"
  )
  run <- run_r_child(code, timeout = 600)
  res <- child_result(run)
  outcomes <- res$outcomes
  shown <- paste(outcomes, collapse = "; ")
  expect_length(outcomes, 40L)
  # Told it stopped, yet the new file is in place: the fault this prevents.
  expect_false(any(grepl("^stopped inside new$", outcomes)), info = shown)
  # A write that returned put its file in place.  ("stopped outside new" is
  # sound: an interrupt held at the rename, taken once the call returned.)
  expect_false(any(grepl("^returned .* old$", outcomes)), info = shown)
  # Interrupts did arrive while writing.
  expect_true(any(grepl("^stopped inside old$", outcomes)), info = shown)
  expect_identical(res$left, character())
})

test_that("Ctrl-C stops a write to a pipe whose reader never reads", {
  skip_on_os("windows")
  mkfifo <- tool_path("mkfifo")
  dir <- survivor_dir()
  on.exit(unlink(dir, recursive = TRUE))
  fifo <- file.path(dir, "pipe")
  system2(mkfifo, shQuote(fifo))
  code <- c(
    child_prelude,
    sprintf("fifo <- '%s'", fifo),
    "n <- 3e5",
    "df <- data.frame(a = runif(n), b = seq_len(n))",
    "# A reader that opens the pipe and never reads; the interrupt comes 1 s",
    "# into the write, long after the pipe has filled.  The reader's output",
    "# goes nowhere: holding this process's output open, it would keep the",
    "# test waiting for that output to end until it did.",
    "reader_pid <- tempfile()",
    "reader <- sprintf('echo $$ > %s; exec 3< %s; exec sleep 300', reader_pid, fifo)",
    "system(sprintf('sh -c %s < /dev/null > /dev/null 2>&1', shQuote(reader)), wait = FALSE)",
    "Sys.sleep(0.5)",
    "system(sprintf('sh -c \"sleep 1; kill -INT %d\"', Sys.getpid()), wait = FALSE)",
    "t0 <- Sys.time()",
    "res <- tryCatch({ write_xlsx(df, fifo); 'finished' }, interrupt = function(e) 'interrupted',",
    "                error = conditionMessage)",
    "took <- as.numeric(Sys.time() - t0, units = 'secs')",
    "again <- tryCatch({ write_xlsx(data.frame(a = 1), tempfile(fileext = '.xlsx')); 'ok' },",
    "                  error = conditionMessage)",
    "if (file.exists(reader_pid)) tools::pskill(as.integer(readLines(reader_pid)))",
    "emit(list(res = res, took = took, again = again))"
  )
  # A write stuck in the kernel would run into this limit.
  run <- run_r_child(code, timeout = 90)
  res <- child_result(run)
  expect_identical(res$res, "interrupted")
  expect_identical(res$again, "ok")
  # The interrupt comes at 1 s; a generous bound for a loaded machine.
  expect_lt(res$took, 30)
})

test_that("/dev/stdout, /dev/fd/1 and /proc/self/fd/1 into a pipe get the workbook", {
  skip_on_os("windows")
  dir <- survivor_dir()
  on.exit(unlink(dir, recursive = TRUE))
  reference <- file.path(dir, "file.xlsx")
  df <- data.frame(a = 1:1000, b = sprintf("row %d", 1:1000))
  write_xlsx(df, reference)
  saveRDS(df, file.path(dir, "df.rds"))
  rscript <- file.path(R.home("bin"), "Rscript")
  libs <- paste(.libPaths(), collapse = .Platform$path.sep)
  for (target in c("/dev/stdout", "/dev/fd/1", "/proc/self/fd/1")) {
    out <- file.path(dir, "piped.xlsx")
    unlink(out)
    code <- sprintf("tabweave::write_xlsx(readRDS('%s'), '%s')", file.path(dir, "df.rds"), target)
    status <- system(sprintf("R_LIBS=%s %s --vanilla -e %s | cat > %s", shQuote(libs),
                             shQuote(rscript), shQuote(code), shQuote(out)))
    expect_identical(status, 0L, info = target)
    expect_true(identical(file_bytes(out), file_bytes(reference)), info = target)
  }
})

test_that("a loop of symbolic links is the system's error and stays a loop", {
  skip_on_os("windows")
  dir <- survivor_dir()
  on.exit(unlink(dir, recursive = TRUE))
  a <- file.path(dir, "a.xlsx")
  b <- file.path(dir, "b.xlsx")
  file.symlink("b.xlsx", a)
  file.symlink("a.xlsx", b)
  expect_error(write_xlsx(data.frame(x = 1), a),
               "cannot write '.*a\\.xlsx': Too many levels of symbolic links")
  expect_identical(Sys.readlink(a), "b.xlsx")
  expect_identical(Sys.readlink(b), "a.xlsx")
  expect_identical(temporary_leftovers(dir), character())
})

test_that("a file the user may not write is refused as base R refuses it", {
  # R CMD check installs the package in a temporary library only root can
  # read, so a child running as another user cannot load it there.
  skip_if(nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_")),
          "the check's temporary library is private to root")
  skip_on_os("windows")
  # Root may write any file: the check then runs in a child R as nobody, in
  # a folder (and from a script) that nobody may use.
  dir <- tempfile("survives-ro-", tmpdir = "/tmp")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  Sys.chmod(dir, "0777", use_umask = FALSE)
  res <- child_in_folder(dir, c(
    sprintf("p <- file.path('%s', 'locked.xlsx')", dir),
    "write_xlsx(data.frame(old = 1), p)",
    "Sys.chmod(p, '0444', use_umask = FALSE)",
    "old <- readBin(p, 'raw', file.size(p))",
    "ours <- tryCatch({ write_xlsx(data.frame(new = 2), p); 'replaced' }, error = conditionMessage)",
    "base <- tryCatch({ writeLines('x', p); 'written' }, error = conditionMessage,",
    "                 warning = conditionMessage)",
    "emit(list(ours = ours, base = base, kept = identical(readBin(p, 'raw', file.size(p)), old),",
    "          mode = format(file.mode(p)),",
    "          left = list.files(dirname(p), all.files = TRUE, pattern = 'tabweave-')))"
  ))
  expect_match(res$ours, "^cannot write '.*locked\\.xlsx': Permission denied")
  expect_match(res$base, "Permission denied")
  expect_true(res$kept)
  expect_identical(res$mode, "444")
  expect_identical(res$left, character())
})

test_that("an empty list or an empty matrix gives what data.frame() gives", {
  dir <- survivor_dir()
  on.exit(unlink(dir, recursive = TRUE))
  reference <- file.path(dir, "df.xlsx")
  write_xlsx(data.frame(), reference)
  empties <- list("list()" = list(), "0 x 0 matrix" = matrix(nrow = 0, ncol = 0),
                  "0 x 0 character matrix" = matrix(character(), nrow = 0, ncol = 0))
  for (what in names(empties)) {
    p <- file.path(dir, "empty.xlsx")
    expect_silent(write_xlsx(empties[[what]], p))
    expect_true(identical(file_bytes(p), file_bytes(reference)), info = what)
  }
  skip_if_not_installed("readxl")
  expect_identical(dim(readxl::read_xlsx(p)), c(0L, 0L))
})
