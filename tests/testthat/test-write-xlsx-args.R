# Argument checks of write_xlsx(): every bad argument fails with a message
# that names it, before any file is touched.

test_that("x must be a data frame, a list or a matrix", {
  path <- xlsx_path()
  bad <- list(
    list(value = 1:3, class = "<integer>"),
    list(value = NULL, class = "<NULL>"),
    list(value = "a", class = "<character>"),
    list(value = as.POSIXlt("2024-01-01", tz = "UTC"),
         class = "<POSIXlt/POSIXt>"),
    list(value = structure(list(a = 1), class = "record"),
         class = "<record>"),
    list(value = mean, class = "<function>")
  )
  for (case in bad) {
    expect_error(write_xlsx(case$value, path),
                 paste0("`x` must be a data frame, a list of columns or a ",
                        "matrix, not ", case$class),
                 fixed = TRUE, info = case$class)
  }
  expect_false(file.exists(path))
})

test_that("path must be one non-missing, non-empty string", {
  bad <- list(NA_character_, "", c("a.xlsx", "b.xlsx"), character(), 1,
              NULL, list("a.xlsx"))
  for (p in bad) {
    expect_error(write_xlsx(small_df(), p),
                 "`path` must be one non-missing, non-empty string",
                 fixed = TRUE, info = deparse(p))
  }
})

test_that("a missing directory is an error naming the path", {
  dir <- file.path(tempdir(), "tabweave-no-such-dir")
  path <- file.path(dir, "out.xlsx")
  expect_error(write_xlsx(small_df(), path),
               paste0("cannot write '", path, "': the directory '", dir,
                      "' does not exist"),
               fixed = TRUE)
  expect_false(dir.exists(dir))
})

test_that("a path naming a directory is an error", {
  expect_error(write_xlsx(small_df(), tempdir()), "it is a directory",
               fixed = TRUE)
})

test_that("~ in the path is expanded", {
  home <- tempfile("home")
  dir.create(home)
  old <- Sys.getenv("HOME")
  on.exit({
    Sys.setenv(HOME = old)
    unlink(home, recursive = TRUE)
  })
  Sys.setenv(HOME = home)
  res <- write_xlsx(small_df(), "~/out.xlsx")
  expect_identical(res, file.path(home, "out.xlsx"))
  expect_true(file.exists(file.path(home, "out.xlsx")))
  # The error for a missing directory shows the expanded path too.
  expect_error(write_xlsx(small_df(), "~/missing/out.xlsx"),
               file.path(home, "missing"), fixed = TRUE)
})

test_that("the path is returned invisibly and the file is written", {
  path <- xlsx_path()
  on.exit(unlink(path))
  expect_invisible(res <- write_xlsx(small_df(), path))
  expect_identical(res, path)
  expect_true(file.exists(path))
  # A ZIP archive: local file header signature.
  expect_identical(file_bytes(path)[1:4], as.raw(c(0x50, 0x4b, 0x03, 0x04)))
})

test_that("an existing file is overwritten", {
  path <- xlsx_path()
  on.exit(unlink(path))
  writeLines(strrep("old content ", 10000), path)
  write_xlsx(small_df(), path)
  fresh <- xlsx_path()
  on.exit(unlink(fresh), add = TRUE)
  write_xlsx(small_df(), fresh)
  expect_identical(file_bytes(path), file_bytes(fresh))
})

test_that("path and sheet must be valid UTF-8 once converted", {
  path <- xlsx_path()
  bad <- "\xff.xlsx"
  Encoding(bad) <- "bytes"
  expect_error(write_xlsx(small_df(), bad),
               "`path` must be valid UTF-8 text", fixed = TRUE)
  if (l10n_info()[["UTF-8"]]) {
    expect_error(write_xlsx(small_df(), "\xff.xlsx"),
                 "`path` must be valid UTF-8 text", fixed = TRUE)
  }
  bad_sheet <- "\xff"
  Encoding(bad_sheet) <- "bytes"
  expect_error(write_xlsx(small_df(), path, sheet = bad_sheet),
               "`sheet` must be valid UTF-8 text", fixed = TRUE)
  if (l10n_info()[["UTF-8"]]) {
    # Invalid bytes in the native encoding are not turned into "<ff>" text.
    expect_error(write_xlsx(small_df(), path, sheet = "\xff"),
                 "`sheet` must be valid UTF-8 text", fixed = TRUE)
  }
  expect_false(file.exists(path))
  # A latin1 path is converted, not refused.
  latin <- "caf\xe9.xlsx"
  Encoding(latin) <- "latin1"
  target <- file.path(tempdir(), latin)
  on.exit(unlink(target))
  expect_identical(write_xlsx(small_df(), target),
                   enc2utf8(target))
  expect_true(file.exists(enc2utf8(target)))
})

test_that("level must be a whole number from 1 to 9", {
  path <- xlsx_path()
  bad <- list(0, 10, 1.5, NA, NA_integer_, NA_real_, "6", -1L, 10L, Inf,
              NaN, c(1L, 2L), integer(), TRUE, NULL, factor(6), list(6))
  for (lv in bad) {
    expect_error(write_xlsx(small_df(), path, level = lv),
                 "`level` must be a whole number from 1 to 9",
                 fixed = TRUE, info = deparse(lv))
  }
  expect_false(file.exists(path))
})

test_that("level 6 and 6L write the same file, unlike level 1", {
  df <- data.frame(n = seq_len(20000), s = rep(c("alpha", "beta"), 10000))
  paths <- c(xlsx_path(), xlsx_path(), xlsx_path())
  on.exit(unlink(paths))
  write_xlsx(df, paths[1], level = 6)
  write_xlsx(df, paths[2], level = 6L)
  write_xlsx(df, paths[3], level = 1L)
  expect_identical(file_bytes(paths[1]), file_bytes(paths[2]))
  # Level 6 given as a double must not fall back to level 1.
  expect_false(identical(file_bytes(paths[1]), file_bytes(paths[3])))
  for (lv in c(1, 2, 3, 4, 5, 7, 8, 9)) {
    expect_identical(write_xlsx(df, paths[1], level = lv), paths[1])
  }
})

test_that("arguments are checked in order x, path, sheet, level", {
  expect_error(write_xlsx(1, NA, sheet = "", level = 0), "`x` must be")
  expect_error(write_xlsx(small_df(), NA, sheet = "", level = 0),
               "`path` must be")
  expect_error(write_xlsx(small_df(), xlsx_path(), sheet = "", level = 0),
               "`sheet` name")
  expect_error(write_xlsx(small_df(), xlsx_path(), level = 0), "`level`")
})
