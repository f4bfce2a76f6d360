# How failures reach R: the writer's errors with their prefix, R errors
# raised while the arguments are read (no C++ object may leak), the message
# slot, and the abort hook.

failing_strings <- function(n, fail_at, gc_every = 0L) {
  entry_probe()
  .Call("probe_failing_strings", as.integer(n), as.integer(fail_at), as.integer(gc_every),
        PACKAGE = "entry_probe")
}

failing_ints <- function(n) {
  entry_probe()
  .Call("probe_failing_ints", as.integer(n), PACKAGE = "entry_probe")
}

missing_dir_path <- function() file.path(tempfile("entry-missing-"), "sub", "out.xlsx")

test_that("writer errors arrive prefixed, with their exact text", {
  p <- entry_tempfile()
  expect_identical(entry_error(entry_call(p, NULL, rep(list(1:10), 20000))),
                   "tabweave write error: column count 20000 exceeds Excel limit of 16,384")
  expect_identical(entry_error(entry_call(p, NULL, list(a = 1, z = complex(1048576)))),
                   "tabweave write error: row count 1048577 exceeds Excel limit of 1,048,576")
  expect_false(file.exists(p))
  expect_identical(entry_error(entry_call(missing_dir_path(), NULL, list(a = 1:3))),
                   "tabweave write error: No such file or directory (os error 2)")
  expect_identical(entry_error(entry_call(tempdir(), NULL, list(a = 1:3))),
                   "tabweave write error: Is a directory (os error 21)")
  skip_if_not(file.exists("/dev/full"), "no /dev/full")
  expect_identical(entry_error(entry_call("/dev/full", NULL, list(a = 1:3))),
                   "tabweave write error: No space left on device (os error 28)")
})

test_that("a rejected call leaves an existing file as it was", {
  p <- entry_tempfile()
  writeBin(as.raw(1:10), p)
  expect_match(entry_error(entry_call(p, NULL, rep(list(1L), 16385))), "column count 16385")
  expect_identical(readBin(p, "raw", 100), as.raw(1:10))
  # ...and a successful one replaces it.
  expect_null(entry_call(p, NULL, list(a = 1)))
  expect_identical(readxl::read_excel(p)$a, 1)
})

test_that("calls after a failure work normally", {
  p <- entry_tempfile()
  for (i in 1:3) {
    expect_identical(entry_error(entry_call(missing_dir_path(), NULL, list(a = 1))),
                     "tabweave write error: No such file or directory (os error 2)")
    expect_identical(entry_error(entry_call(p, NULL, NULL)), "data must be a data.frame or list")
    expect_null(entry_call(p, NULL, list(a = i)))
    expect_identical(readxl::read_excel(p)$a, as.numeric(i))
  }
})

test_that("messages are delivered as data: '%' stays literal, NUL gives an empty message", {
  entry_probe()
  raise <- function(text, nul = FALSE) {
    entry_error(.Call("probe_raise_stored", text, nul, PACKAGE = "entry_probe"))
  }
  expect_identical(raise("100% %s %d %n %%"), "100% %s %d %n %%")
  expect_identical(raise("tabweave write error: x"), "tabweave write error: x")
  expect_identical(raise("before", nul = TRUE), "")
  # The slot takes a new message each time.
  expect_identical(raise("second"), "second")
})

test_that("the boundary turns every outcome into one message, after releasing everything", {
  entry_boundary()
  call <- function(mode) {
    entry_error(.Call("c_write_xlsx", mode, NULL, NULL, NULL, PACKAGE = "entry_boundary"))
  }
  counts <- function() .Call("boundary_counts", PACKAGE = "entry_boundary")
  cases <- list(
    c("success", NA),
    c("argument", "data must be a data.frame or list"),
    c("write-percent", "tabweave write error: 100% %s %d %n done"),
    c("os", "tabweave write error: Permission denied (os error 13)"),
    c("write-nul", ""),
    c("fault", "tabweave panic during serialization"),
    c("bad-alloc", "tabweave write error: out of memory"),
    c("runtime", "tabweave panic during serialization"),
    c("int", "tabweave panic during serialization"),
    c("success", NA)
  )
  before <- counts()[2]
  for (case in cases) {
    expect_identical(call(case[[1]]), case[[2]], info = case[[1]])
    # The call's objects were destroyed before R's error exit.
    expect_identical(counts()[1], 0L, info = case[[1]])
  }
  expect_identical(counts()[2] - before, length(cases))
  # A write stopped by an interrupt raises R's interrupt condition, again
  # only after the call's objects are gone.
  got <- tryCatch(.Call("c_write_xlsx", "interrupted", NULL, NULL, NULL, PACKAGE = "entry_boundary"),
                  interrupt = function(e) class(e))
  expect_identical(got, c("interrupt", "condition"))
  expect_identical(counts()[1], 0L)
})

test_that("an R error while a column is read leaves no C++ object behind", {
  p <- entry_tempfile()
  text <- sprintf("row %06d", 1:1000)
  bad_factor <- structure(1L, levels = 1:2, class = "factor")
  expect_error(entry_call(p, NULL, list(t = text, f = bad_factor, u = text)), "character vector")
  expect_false(file.exists(p))
  # Failing in the measuring pass, in the copying pass (element 4 fetched a
  # second time), as the only column, and after other text was copied.
  cases <- list(
    list(list(t = text, f = failing_strings(5, 3)), "probe element 2 cannot be produced"),
    list(list(t = text, f = failing_strings(5, 9)), "probe element 3 cannot be produced"),
    list(list(f = failing_strings(5, 1)), "probe element 0 cannot be produced"),
    list(list(a = 1:3, i = failing_ints(4)), "probe vector cannot be materialised"),
    # Columns are read in list order: the first failing one is reported.
    list(list(t = text, i = failing_ints(4), f = failing_strings(5, 1)),
         "probe vector cannot be materialised"),
    list(list(t = text, f = failing_strings(5, 1), i = failing_ints(4)),
         "probe element 0 cannot be produced")
  )
  for (case in cases) {
    expect_identical(entry_error(entry_call(p, NULL, case[[1]])), case[[2]])
    expect_false(file.exists(p))
  }
  # Column names and factor levels are read the same way.
  named <- list(1, 2)
  attr(named, "names") <- failing_strings(2, 2)
  expect_identical(entry_error(entry_call(p, NULL, named)), "probe element 1 cannot be produced")
  f <- structure(c(1L, 2L), class = "factor")
  attr(f, "levels") <- failing_strings(2, 2)
  expect_identical(entry_error(entry_call(p, NULL, list(t = text, f = f))),
                   "probe element 1 cannot be produced")
  # So are the path and the sheet, before anything is owned.
  expect_identical(entry_error(entry_call(failing_strings(1, 1), NULL, list())),
                   "probe element 0 cannot be produced")
  expect_identical(entry_error(entry_call(p, failing_strings(1, 1), list())),
                   "probe element 0 cannot be produced")
  expect_false(file.exists(p))
  expect_null(entry_call(p, NULL, list(a = 1)))
})

test_that("strings are copied before R can collect them", {
  # Every element is a fresh, uncached CHARSXP and R collects garbage every
  # 7 element reads, also between the measuring and the copying pass.
  p <- entry_tempfile()
  x <- failing_strings(3000, 0, gc_every = 7)
  f <- structure(rep(1:3, 100), class = "factor")
  attr(f, "levels") <- failing_strings(3, 0, gc_every = 2)
  data <- list(x = x, f = f, n = 1:3000)
  names(data) <- c("x", "f", "n")
  expect_null(entry_call(p, NULL, data))
  back <- readxl::read_excel(p, col_types = c("text", "text", "numeric"))
  expect_identical(back$x, sprintf("probe text %d", 0:2999))
  expect_identical(back$f[1:300], rep(sprintf("probe text %d", 0:2), 100))
  expect_identical(back$n, as.numeric(1:3000))

  # Path and sheet taken from such vectors survive the collections made
  # while the columns are read.
  dir <- tempfile("entry-altrep-path-")
  dir.create(dir)
  old <- setwd(dir)
  on.exit(setwd(old))
  expect_null(entry_call(failing_strings(1, 0), failing_strings(1, 0),
                         list(x = failing_strings(2000, 0, gc_every = 3))))
  expect_identical(list.files(dir), "probe text 0")
  expect_identical(entry_sheet_name(file.path(dir, "probe text 0")), "probe text 0")
})

measure_growth <- function(calls, warmup, fn) {
  for (i in seq_len(warmup)) fn()
  invisible(gc())
  before <- entry_rss_kib()
  for (i in seq_len(calls)) fn()
  invisible(gc())
  entry_rss_kib() - before
}

test_that("failing calls do not leak what they converted", {
  skip_if(is.na(entry_rss_kib()), "no /proc/self/status")
  text <- sprintf("some text value %08d", 1:100000)
  one_call_kib <- sum(nchar(text)) / 1024
  too_wide <- c(list(t = text), rep(list(1L), 16384))
  miss <- missing_dir_path()

  # Converted in full (text copies included), then rejected by the writer.
  growth <- measure_growth(300, 5, function() entry_error(entry_call(miss, NULL, too_wide)))
  expect_lt(growth, one_call_kib / 2)

  # Stopped by an R error (levels that are not strings) after the text
  # column was copied.
  bad_factor <- structure(1L, levels = 1:2, class = "factor")
  growth <- measure_growth(300, 5, function() {
    entry_error(entry_call(miss, NULL, list(t = text, f = bad_factor)))
  })
  expect_lt(growth, one_call_kib / 2)

  # Compressed in full, then the file cannot be created: every buffer of
  # the writer is released too.  The pool threads' heaps settle first.
  growth <- measure_growth(60, 30, function() entry_error(entry_call(miss, NULL, list(t = text))))
  expect_lt(growth, one_call_kib)

  # Argument errors and small write errors, many times: nothing per call.
  growth <- measure_growth(20000, 100, function() {
    entry_error(entry_call(miss, NULL, list(a = "x")))
    entry_error(entry_call(miss, NULL, 1))
  })
  expect_lt(growth, 512)
})

test_that("failing ALTREP columns do not leak what was converted before them", {
  skip_if(is.na(entry_rss_kib()), "no /proc/self/status")
  entry_probe()
  text <- sprintf("some text value %08d", 1:100000)
  one_call_kib <- sum(nchar(text)) / 1024
  miss <- missing_dir_path()
  # In the measuring pass, then in the copying pass of the failing column.
  for (fail_at in c(5, 15)) {
    growth <- measure_growth(300, 5, function() {
      entry_error(entry_call(miss, NULL, list(t = text, f = failing_strings(10, fail_at))))
    })
    expect_lt(growth, one_call_kib / 2)
  }
})

test_that("an abort from the module's code becomes an R error on R's thread", {
  entry_probe()
  expect_identical(entry_error(.Call("probe_abort", FALSE, PACKAGE = "entry_probe")),
                   "internal error in tabweave")
  # R carries on.
  expect_identical(entry_error(.Call("probe_abort", FALSE, PACKAGE = "entry_probe")),
                   "internal error in tabweave")
  expect_null(entry_call(entry_tempfile(), NULL, list(a = 1)))
})

test_that("an abort on another thread ends the process instead of calling R", {
  so <- entry_probe()
  run <- function(off_thread) {
    code <- sprintf(paste0("dyn.load('%s'); r <- tryCatch(.Call('probe_abort', %s, ",
                           "PACKAGE = 'entry_probe'), error = conditionMessage); cat(r); ",
                           "quit(status = 3)"), so, off_thread)
    # From a scratch directory: the process aborts.
    old <- setwd(tempdir())
    on.exit(setwd(old))
    run_r_child(code)
  }
  on_r <- run("FALSE")
  expect_identical(on_r$status, 3L)
  expect_true(any(grepl("internal error in tabweave", on_r$out, fixed = TRUE)))
  off <- run("TRUE")
  # SIGABRT, reported by the shell as 128 + 6.
  expect_identical(off$status, 134L)
  expect_false(any(grepl("internal error in tabweave", off$out, fixed = TRUE)))
})

test_that("the library does not export abort", {
  nm <- Sys.which("nm")
  skip_if(!nzchar(nm), "nm not available")
  so <- getLoadedDLLs()[["tabweave"]][["path"]]
  defined <- system2(nm, c("-D", "--defined-only", shQuote(so)), stdout = TRUE)
  symbols <- sub("^.* ", "", defined)
  expect_false("abort" %in% symbols)
  expect_false(any(grepl("abort", symbols)))
  expect_true(all(c("R_init_tabweave", "c_write_xlsx") %in% symbols))
  # The hook is linked in, as a local symbol.
  all_symbols <- suppressWarnings(system2(nm, shQuote(so), stdout = TRUE, stderr = TRUE))
  skip_if(any(grepl("no symbols", all_symbols)), "library is stripped")
  expect_true(any(grepl(" t __wrap_abort$", all_symbols)))
})
