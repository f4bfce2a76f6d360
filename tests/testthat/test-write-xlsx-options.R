# Checks of the presentation arguments: each bad value fails with a message
# that names the argument; good values come back in the writer's form.

test_that("switches must be TRUE or FALSE", {
  flag <- tabweave:::xlsx_flag
  for (arg in c("col_names", "format_headers", "freeze_header", "autofilter",
                "row_names")) {
    expect_identical(flag(TRUE, arg), TRUE)
    expect_identical(flag(FALSE, arg), FALSE)
  }
  bad <- list(
    list(NA, "not NA"),
    list(c(TRUE, FALSE), "not an object of class <logical> and length 2"),
    list(logical(), "not an object of class <logical> and length 0"),
    list(1, "not 1"),
    list("yes", "not \"yes\""),
    list(NULL, "not an object of class <NULL> and length 0"),
    list(structure(TRUE, class = "flag"),
         "not an object of class <flag> and length 1")
  )
  for (case in bad) {
    expect_error(flag(case[[1]], "freeze_header"),
                 paste0("`freeze_header` must be TRUE or FALSE, ", case[[2]]),
                 fixed = TRUE, info = case[[2]])
  }
})

test_that("col_widths is \"auto\", NULL or widths in range", {
  widths <- tabweave:::xlsx_col_widths
  expect_identical(widths("auto"), "auto")
  expect_null(widths(NULL))
  expect_identical(widths(12L), 12)
  expect_identical(widths(c(a = 8.5, b = NA)), c(8.5, NA))
  expect_identical(widths(NA), NA_real_)
  expect_identical(widths(255), 255)

  bad_kind <- list("wide", c("auto", "auto"), TRUE, list(10), numeric(),
                   factor("auto"), as.Date("2024-01-01"))
  for (value in bad_kind) {
    expect_error(widths(value),
                 "`col_widths` must be \"auto\", NULL or numeric widths, not",
                 fixed = TRUE, info = deparse(value))
  }
  bad_range <- list(list(0, "not 0"), list(c(10, -1), "not -1"),
                    list(256, "not 256"), list(Inf, "not Inf"),
                    list(NaN, "not NaN"))
  for (case in bad_range) {
    expect_error(widths(case[[1]]),
                 paste0("`col_widths` must be above 0 and at most 255 (or NA ",
                        "for the default width), ", case[[2]]),
                 fixed = TRUE, info = case[[2]])
  }
})

test_that("numeric widths apply to every column or one per column", {
  per_sheet <- tabweave:::sheet_col_widths
  expect_identical(per_sheet(10, 3L, "sheet \"a\""), c(10, 10, 10))
  expect_identical(per_sheet(c(5, NA, 7), 3L, "sheet \"a\""), c(5, 0, 7))
  expect_identical(per_sheet(NA_real_, 2L, "sheet \"a\""), c(0, 0))
  expect_identical(per_sheet("auto", 3L, "sheet \"a\""), "auto")
  expect_null(per_sheet(NULL, 3L, "sheet \"a\""))
  expect_error(per_sheet(c(5, 6), 3L, "sheet \"cars\""),
               paste0("`col_widths` has 2 widths, but sheet \"cars\" has 3 ",
                      "columns: give one width for all or one per column."),
               fixed = TRUE)
})

test_that("na is one string of valid UTF-8, or NA for no cell", {
  na <- tabweave:::xlsx_na
  expect_identical(na(""), "")
  expect_identical(na(NA), "")
  expect_identical(na(NA_character_), "")
  expect_identical(na("NA"), "NA")
  expect_identical(Encoding(na(enc2native("caf\u00e9"))), "UTF-8")
  bad <- list(list(NA_real_, "not NA_real_"),
              list(c("a", "b"), "not an object of class <character> and length 2"), list(0, "not 0"),
              list(NULL, "not an object of class <NULL> and length 0"))
  for (case in bad) {
    expect_error(na(case[[1]]),
                 paste0("`na` must be one string (or NA for empty cells), ", case[[2]]),
                 fixed = TRUE, info = case[[2]])
  }
  expect_error(na(rawToChar(as.raw(c(0x61, 0xff)))),
               "`na` must be valid UTF-8 text.", fixed = TRUE)
})

test_that("row names become a first column without copying the others", {
  rows <- tabweave:::with_row_names
  df <- data.frame(a = 1:2, b = c("x", "y"), row.names = c("r1", "r2"))
  out <- rows(df)
  expect_identical(names(out), c("", "a", "b"))
  expect_identical(out[[1]], c("r1", "r2"))
  expect_identical(.row_names_info(out, 2L), 2L)
  expect_identical(rows(mtcars)[[1]], rownames(mtcars))
  expect_identical(rows(data.frame(a = 1:3))[[1]], c("1", "2", "3"))
  expect_identical(rows(data.frame())[[1]], character())
  cols <- list(a = 1:2)
  expect_identical(rows(cols), cols)
})
