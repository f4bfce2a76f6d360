# Thread settings change how many workers compress, never the file: the
# chunks do not depend on the thread count.  Workers are started once per
# process and never more than the processors available.

processor_count <- function() {
  n <- suppressWarnings(as.integer(system2("nproc", stdout = TRUE, stderr = FALSE)))
  if (length(n) != 1L || is.na(n)) skip("nproc not available")
  n
}

test_that("threads come from the argument, the option or OMP_*, capped; the file never changes", {
  cores <- processor_count()
  dir <- scratch_dir("threads-")
  code <- function(path, call) c(
    child_prelude,
    "n <- 120000",
    "df <- data.frame(i = seq_len(n), d = seq_len(n) / 3, b = seq_len(n) %% 3 == 0,",
    "                 s = sprintf('text <%d> & \"q\"', seq_len(n)))",
    "df$d[seq(5, n, 11)] <- NA",
    "before <- length(list.files('/proc/self/task'))",
    sprintf("write_xlsx(df, '%s'%s)", path, call),
    "after <- length(list.files('/proc/self/task'))",
    sprintf("write_xlsx(df, '%s'%s)", path, call),
    "emit(c(added = after - before, again = length(list.files('/proc/self/task')) - after))"
  )
  # Setting, extra arguments of the call, expected workers.
  cases <- list(
    default = list(character(), "", cores),
    one = list(c(OMP_NUM_THREADS = "1"), "", 1L),
    limit2 = list(c(OMP_THREAD_LIMIT = "2"), "", min(2L, cores)),
    four_limit1 = list(c(OMP_NUM_THREADS = "4", OMP_THREAD_LIMIT = "1"), "", 1L),
    nested_list = list(c(OMP_NUM_THREADS = "1,4"), "", 1L),
    # Settings that used to kill or bloat the process.
    huge = list(c(OMP_NUM_THREADS = "2147483647"), "", cores),
    thousand = list(c(OMP_NUM_THREADS = "1000"), "", cores),
    tiny_stack = list(c(OMP_STACKSIZE = "16K"), "", cores),
    nonsense = list(c(OMP_NUM_THREADS = "lots", OMP_THREAD_LIMIT = "-3"), "", cores),
    argument = list(c(OMP_NUM_THREADS = "1"), ", threads = 2", min(2L, cores)),
    argument_big = list(character(), ", threads = 1e9", cores),
    option = list(character(), ", threads = (function() { options(tabweave.threads = 1); getOption('tabweave.threads') })()", 1L)
  )
  for (name in names(cases)) {
    case <- cases[[name]]
    path <- file.path(dir, paste0(name, ".xlsx"))
    env <- c(OMP_NUM_THREADS = NA, OMP_THREAD_LIMIT = NA, OMP_STACKSIZE = NA)
    env[names(case[[1]])] <- case[[1]]
    res <- child_result(run_r_child(code(path, case[[2]]), env = env, timeout = 120))
    expect_identical(res[["added"]], as.integer(case[[3]]), info = name)
    expect_identical(res[["again"]], 0L, info = name)
    expect_true(unzip_test_ok(path), info = name)
  }
  files <- lapply(file.path(dir, paste0(names(cases), ".xlsx")), file_bytes)
  names(files) <- names(cases)
  for (name in names(files)) {
    expect_identical(files[[name]], files[["default"]], info = name)
  }
  expect_gt(length(unzip_sheet_bytes(file.path(dir, "default.xlsx"))), 10e6)
})

test_that("threads = 1, 2 and 8 write identical files that readers accept", {
  dir <- scratch_dir("threads-same-")
  set.seed(7)
  n <- 200000
  df <- data.frame(i = seq_len(n), x = runif(n), s = sprintf("s%06d", sample.int(n)),
                   f = factor(sample(letters, n, TRUE)))
  paths <- file.path(dir, paste0("t", c(1, 2, 8), ".xlsx"))
  for (k in seq_along(paths)) write_xlsx(df, paths[[k]], threads = c(1, 2, 8)[[k]])
  expect_identical(file_bytes(paths[[2]]), file_bytes(paths[[1]]))
  expect_identical(file_bytes(paths[[3]]), file_bytes(paths[[1]]))
  back <- readxl::read_excel(paths[[3]])
  expect_identical(nrow(back), as.integer(n))
  expect_equal(back$x, df$x)
  expect_identical(back$f, as.character(df$f))
})

test_that("repeated writes give one file, whichever worker got which buffer", {
  # Output buffers are reused from chunk to chunk and go to whichever worker
  # is free; random doubles outgrow them, so the compressor's room differed
  # from run to run when it was whatever the buffer had free.
  dir <- scratch_dir("threads-repeat-")
  set.seed(20240101)
  big <- data.frame(x = runif(150000), y = runif(150000))
  first <- file.path(dir, "first.xlsx")
  write_xlsx(big, first, threads = 1)
  reference <- file_bytes(first)
  same <- vapply(rep(c(2, 1), 6), function(threads) {
    p <- file.path(dir, "again.xlsx")
    write_xlsx(big, p, threads = threads)
    identical(file_bytes(p), reference)
  }, TRUE)
  expect_true(all(same))
})

test_that("bad threads arguments are refused before anything is written", {
  p <- tempfile(fileext = ".xlsx")
  for (bad in list(0, -1, 1.5, NA, "2", c(1, 2), TRUE, list(2))) {
    expect_error(write_xlsx(data.frame(a = 1), p, threads = bad), "`threads` must be a whole number of 1 or more",
                 info = deparse(bad))
  }
  expect_false(file.exists(p))
})

test_that("1,000 calls, failing ones among them, start no thread after the first", {
  skip_if_not(dir.exists("/proc/self/task"), "no /proc/self/task")
  dir <- scratch_dir("tasks-")
  p <- file.path(dir, "out.xlsx")
  df <- data.frame(a = seq_len(2000), b = sprintf("v%d", seq_len(2000)))
  wide <- rep(list(1L), 16385)
  write_xlsx(df, p)
  before <- thread_count()
  errors <- 0L
  for (i in seq_len(1000)) {
    r <- switch(i %% 4 + 1,
                write_xlsx(df, p),
                tryCatch(entry_call(p, NULL, wide), error = function(e) NULL),
                entry_error(entry_call(file.path(dir, "missing", "x.xlsx"), NULL, df)),
                write_xlsx(list(a = integer()), p))
    if (is.null(r) || identical(r, "tabweave write error: No such file or directory (os error 2)")) {
      errors <- errors + 1L
    }
  }
  expect_identical(errors, 500L)
  expect_identical(thread_count(), before)
  expect_true(unzip_test_ok(p))
})
