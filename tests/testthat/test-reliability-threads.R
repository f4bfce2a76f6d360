# Thread settings change how the rows are cut into compressed pieces, never
# the worksheet text; and the thread pool is made once, not per call.

test_that("OpenMP settings change the thread count, not the worksheet", {
  dir <- tempfile("rel-threads-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  code <- function(path) c(
    rel_emit,
    "library(tabweave)",
    "n <- 120000",
    "df <- data.frame(i = seq_len(n), d = seq_len(n) / 3, b = seq_len(n) %% 3 == 0,",
    "                 s = sprintf('text <%d> & \"q\"', seq_len(n)))",
    "df$d[seq(5, n, 11)] <- NA",
    "before <- length(list.files('/proc/self/task'))",
    sprintf("write_xlsx(df, '%s')", path),
    "emit(c(before = before, after = length(list.files('/proc/self/task'))))"
  )
  settings <- list(
    default = character(),
    one = c(OMP_NUM_THREADS = "1"),
    limit2 = c(OMP_THREAD_LIMIT = "2"),
    four = c(OMP_NUM_THREADS = "4"),
    four_limit1 = c(OMP_NUM_THREADS = "4", OMP_THREAD_LIMIT = "1")
  )
  tasks <- integer()
  for (name in names(settings)) {
    path <- file.path(dir, paste0(name, ".xlsx"))
    # Nothing of the test session's own OpenMP settings leaks in.
    env <- c(OMP_NUM_THREADS = NA, OMP_THREAD_LIMIT = NA)
    env[names(settings[[name]])] <- settings[[name]]
    res <- rel_result(rel_run_r(code(path), env = env, timeout = 120))
    tasks[[name]] <- res[["after"]] - res[["before"]] + 1L
    expect_true(rel_unzip_ok(path), info = name)
  }
  # The pool's size, seen as threads added by the first write.
  cores <- parallel::detectCores()
  expect_identical(tasks[["one"]], 1L)
  expect_identical(tasks[["four"]], 4L)
  expect_identical(tasks[["four_limit1"]], 1L)
  expect_identical(tasks[["limit2"]], min(2L, tasks[["default"]]))
  if (!is.na(cores)) expect_identical(tasks[["default"]], as.integer(cores))

  sheets <- lapply(file.path(dir, paste0(names(settings), ".xlsx")), rel_sheet_bytes)
  names(sheets) <- names(settings)
  for (name in names(sheets)) {
    expect_identical(sheets[[name]], sheets[["default"]], info = name)
  }
  expect_gt(length(sheets[["default"]]), 10e6)
  # The pieces follow the thread count: one thread cuts the rows differently.
  if (tasks[["default"]] > 1L) {
    expect_false(identical(rel_bytes(file.path(dir, "one.xlsx")),
                           rel_bytes(file.path(dir, "default.xlsx"))))
  }
})

test_that("1,000 calls, failing ones among them, start no thread after the first", {
  skip_if_not(dir.exists("/proc/self/task"), "no /proc/self/task")
  dir <- tempfile("rel-tasks-")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  p <- file.path(dir, "out.xlsx")
  df <- data.frame(a = seq_len(2000), b = sprintf("v%d", seq_len(2000)))
  wide <- rep(list(1L), 16385)
  write_xlsx(df, p)
  before <- rel_thread_count()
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
  expect_identical(rel_thread_count(), before)
  expect_true(rel_unzip_ok(p))
})
