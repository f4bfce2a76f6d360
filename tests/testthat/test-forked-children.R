# Writes in processes forked by parallel::mclapply().  A thread pool does
# not survive fork(): a child whose parent had started one used to
# wait forever in its first write.  Each scenario runs in its own R process
# under a time limit, so a hang fails the test instead of stopping the suite.

fork_code <- function(dir, write_in_parent_first) {
  c(
    child_prelude,
    sprintf("dir <- '%s'", dir),
    "df <- data.frame(n = seq_len(60000), s = sprintf('row %d', seq_len(60000)),",
    "                 x = seq_len(60000) / 7)",
    "out <- list()",
    if (write_in_parent_first) {
      "out$parent_before <- write_xlsx(df, file.path(dir, 'parent-before.xlsx'))"
    },
    "kids <- parallel::mclapply(1:4, function(i) {",
    "  path <- file.path(dir, sprintf('child-%d.xlsx', i))",
    "  tryCatch(write_xlsx(df, path), error = conditionMessage)",
    "}, mc.cores = 2)",
    "out$children <- unlist(kids)",
    "out$parent_after <- write_xlsx(df, file.path(dir, 'parent-after.xlsx'))",
    "emit(out)"
  )
}

expect_same_valid_sheets <- function(dir, files) {
  paths <- file.path(dir, files)
  expect_true(all(file.exists(paths)))
  for (p in paths) expect_true(unzip_test_ok(p), info = p)
  sheets <- lapply(paths, unzip_sheet_bytes)
  for (i in seq_along(sheets)[-1]) {
    expect_identical(sheets[[i]], sheets[[1]], info = files[[i]])
  }
  back <- readxl::read_excel(paths[[2]])
  expect_identical(dim(back), c(60000L, 3L))
  expect_identical(back$s[c(1, 60000)], c("row 1", "row 60000"))
}

test_that("parent, four mclapply children and the parent again all write; no hang", {
  skip_on_os("windows")
  dir <- scratch_dir("fork-")
  run <- run_r_child(fork_code(dir, TRUE), timeout = 120)
  expect_false(run$status == 124L, info = "timed out: a forked child hung")
  res <- child_result(run)
  children <- file.path(dir, sprintf("child-%d.xlsx", 1:4))
  expect_identical(res, list(parent_before = file.path(dir, "parent-before.xlsx"),
                             children = children,
                             parent_after = file.path(dir, "parent-after.xlsx")))
  expect_same_valid_sheets(dir, c("parent-before.xlsx", basename(children),
                                      "parent-after.xlsx"))
})

test_that("children forked before the parent's first write write too", {
  skip_on_os("windows")
  dir <- scratch_dir("fork-first-")
  run <- run_r_child(fork_code(dir, FALSE), timeout = 120)
  expect_false(run$status == 124L, info = "timed out: a forked child hung")
  res <- child_result(run)
  expect_identical(res$children, file.path(dir, sprintf("child-%d.xlsx", 1:4)))
  expect_same_valid_sheets(dir, c(sprintf("child-%d.xlsx", 1:4), "parent-after.xlsx"))
})

test_that("children write after another package's OpenMP pool started in the parent", {
  skip_on_os("windows")
  skip_if_not_installed("data.table")
  dir <- scratch_dir("fork-omp-")
  # data.table starts GNU OpenMP's threads in the parent; tabweave is loaded
  # for the first time inside the children.
  code <- c(
    child_emit,
    sprintf("dir <- '%s'", dir),
    "data.table::setDTthreads(2)",
    "dt <- data.table::data.table(a = sample(1e6), b = runif(1e6))",
    "invisible(data.table::setorder(dt, a))",
    "invisible(data.table::fwrite(dt, file.path(dir, 'warm.csv')))",
    "df <- data.frame(n = seq_len(60000), s = sprintf('row %d', seq_len(60000)))",
    "kids <- parallel::mclapply(1:4, function(i) {",
    "  path <- file.path(dir, sprintf('child-%d.xlsx', i))",
    "  tryCatch(tabweave::write_xlsx(df, path, threads = 2), error = conditionMessage)",
    "}, mc.cores = 2)",
    "emit(unlist(kids))"
  )
  run <- run_r_child(code, timeout = 120)
  expect_false(run$status == 124L, info = "timed out: a forked child hung")
  children <- file.path(dir, sprintf("child-%d.xlsx", 1:4))
  expect_identical(child_result(run), children)
  files <- lapply(children, file_bytes)
  for (i in 2:4) expect_identical(files[[i]], files[[1]])
  expect_true(unzip_test_ok(children[[1]]))
})
