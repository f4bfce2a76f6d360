# The arguments of c_write_xlsx: their errors, the order in which they are
# tested, and the defaults for the sheet name and the compression level.

bytes <- function(...) rawToChar(as.raw(c(...)))

test_that("registration offers the four-argument routine and the workbook entries", {
  routines <- getDLLRegisteredRoutines("tabweave")
  expect_setequal(names(routines$.Call), c("c_write_xlsx", "c_write_workbook"))
  expect_identical(routines$.Call$c_write_xlsx$numParameters, 4L)
  expect_identical(routines$.Call$c_write_workbook$numParameters, 3L)
  expect_length(routines$.C, 0)
  expect_length(routines$.Fortran, 0)
  expect_length(routines$.External, 0)
  # R itself refuses a call with another argument count.
  expect_error(.Call(tabweave:::c_write_xlsx, "x.xlsx", NULL, list()),
               "Incorrect number of arguments \\(3\\), expecting 4")
  # Dynamic lookup is off: no other symbol of the library is reachable.
  for (name in c("run_write_call", "R_init_tabweave", "abort", "__wrap_abort")) {
    expect_error(.Call(name, PACKAGE = "tabweave"), "not available", info = name)
  }
})

test_that("argument errors are raised in their order, first one wins", {
  p <- entry_tempfile()
  not_utf8 <- bytes(0x61, 0xff)
  cases <- list(
    list(NULL, NULL, list(a = 1), NULL, "invalid path"),
    list(NULL, 42, 42, "x", "invalid path"),
    list(character(0), NULL, list(a = 1), NULL, "invalid path"),
    list(integer(0), NULL, NULL, NULL, "invalid path"),
    list(not_utf8, NULL, 42, NULL, "path must be valid UTF-8"),
    list(c(not_utf8, p), NULL, list(), NULL, "path must be valid UTF-8"),
    list(p, NULL, 42, NULL, "data must be a data.frame or list"),
    list(p, NULL, NULL, NULL, "data must be a data.frame or list"),
    list(p, "S", "a", 6L, "data must be a data.frame or list"),
    list(p, NULL, as.pairlist(list(a = 1)), NULL, "data must be a data.frame or list"),
    list(p, NULL, new.env(), NULL, "data must be a data.frame or list"),
    list(p, NULL, expression(1), NULL, "data must be a data.frame or list"),
    list(p, not_utf8, matrix(1:4, 2), NULL, "data must be a data.frame or list")
  )
  for (case in cases) {
    expect_identical(entry_error(entry_call(case[[1]], case[[2]], case[[3]], case[[4]])),
                     case[[5]], info = deparse(case[1:3]))
  }
  expect_false(file.exists(p))
})

test_that("a non-character path or sheet fails with R's own error", {
  p <- entry_tempfile()
  expect_error(entry_call(1, NULL, list(a = 1)), "character vector")
  expect_error(entry_call(list("a"), NULL, list(a = 1)), "character vector")
  # The sheet is read before data is checked.
  expect_error(entry_call(p, 1L, NULL), "character vector")
  expect_error(entry_call(p, TRUE, list(a = 1)), "character vector")
  expect_false(file.exists(p))
  # The module still works normally afterwards.
  expect_null(entry_call(p, NULL, list(a = 1)))
})

test_that("path validity follows RFC 3629", {
  valid <- list(
    "", "abc", "\u00e9", "\u20ac", "\U0001F600",
    bytes(0xc2, 0x80), bytes(0xdf, 0xbf), bytes(0xe0, 0xa0, 0x80), bytes(0xed, 0x9f, 0xbf),
    bytes(0xee, 0x80, 0x80), bytes(0xef, 0xbf, 0xbf), bytes(0xf0, 0x90, 0x80, 0x80),
    bytes(0xf4, 0x8f, 0xbf, 0xbf), bytes(0xf1, 0x80, 0x80, 0x80), bytes(0x7f))
  invalid <- list(
    bytes(0x80), bytes(0xbf), bytes(0xc0, 0x80), bytes(0xc1, 0xbf), bytes(0xc3),
    bytes(0xc3, 0x41), bytes(0xe0, 0x80, 0x80), bytes(0xe0, 0x9f, 0xbf),
    bytes(0xed, 0xa0, 0x80), bytes(0xed, 0xbf, 0xbf), bytes(0xe2, 0x82),
    bytes(0xe2, 0x41, 0xac), bytes(0xe2, 0x82, 0x41), bytes(0xf0, 0x80, 0x80, 0x80),
    bytes(0xf0, 0x8f, 0xbf, 0xbf), bytes(0xf4, 0x90, 0x80, 0x80), bytes(0xf5, 0x80, 0x80, 0x80),
    bytes(0xf0, 0x9f, 0x98), bytes(0xf0, 0x9f, 0x41, 0x80), bytes(0xf0, 0x9f, 0x98, 0x41),
    bytes(0xfe), bytes(0xff), bytes(0xf8, 0x88, 0x80, 0x80, 0x80))
  # Around the eight-byte ASCII stride: the odd byte at every offset.
  for (k in 0:17) {
    pad <- strrep("a", k)
    valid[[length(valid) + 1]] <- paste0(pad, "\u00e9", strrep("b", 17 - k))
    valid[[length(valid) + 1]] <- paste0(pad, "\U0001F600")
    invalid[[length(invalid) + 1]] <- paste0(pad, bytes(0xff), strrep("b", 17 - k))
    invalid[[length(invalid) + 1]] <- paste0(pad, bytes(0xe2, 0x82))
  }
  # With data = NULL a valid path moves on to the data check.
  for (s in valid) {
    expect_identical(entry_error(entry_call(s, NULL, NULL)), "data must be a data.frame or list",
                     info = paste(charToRaw(s), collapse = " "))
  }
  for (s in invalid) {
    expect_identical(entry_error(entry_call(s, NULL, NULL)), "path must be valid UTF-8",
                     info = paste(charToRaw(s), collapse = " "))
  }
})

test_that("only the first path element is used", {
  p1 <- entry_tempfile()
  p2 <- entry_tempfile()
  expect_null(entry_call(c(p1, p2), NULL, list(a = 1:3)))
  expect_true(file.exists(p1))
  expect_false(file.exists(p2))
  expect_identical(readxl::read_excel(p1)$a, c(1, 2, 3))
})

test_that("a missing path is refused, no file named NA is written", {
  dir <- tempfile("entry-na-")
  dir.create(dir)
  old <- setwd(dir)
  on.exit(setwd(old))
  expect_identical(entry_error(entry_call(NA_character_, NULL, list(a = "x"))),
                   "path must not be NA")
  # After the path's own checks, before the data's.
  expect_identical(entry_error(entry_call(c(NA, "a.xlsx"), NULL, 42)), "path must not be NA")
  expect_identical(entry_error(entry_call(character(0), NULL, list())), "invalid path")
  expect_identical(list.files(dir), character(0))
})

test_that("an empty path passes conversion and fails at file creation", {
  expect_identical(entry_error(entry_call("", NULL, list(a = 1))),
                   "tabweave write error: No such file or directory (os error 2)")
})

test_that("sheet name defaults to Sheet1 and is otherwise used as given", {
  cases <- list(
    list(NULL, "Sheet1"),
    list(character(0), "Sheet1"),
    list(bytes(0x53, 0xff), "Sheet1"),
    list(bytes(0xed, 0xa0, 0x80), "Sheet1"),
    list("", ""),
    list("Data", "Data"),
    list(c("First", "Second"), "First"),
    list(NA_character_, "NA"),
    list("\u00dcbersicht", "\u00dcbersicht")
  )
  for (case in cases) {
    p <- entry_tempfile()
    expect_null(entry_call(p, case[[1]], list(a = 1)))
    name <- entry_sheet_name(p)
    Encoding(name) <- "UTF-8"
    expect_identical(name, case[[2]], info = deparse(case[[1]]))
  }
  p <- entry_tempfile()
  entry_call(p, "R&D <2024>", list(a = 1))
  expect_identical(entry_openpyxl(p)$sheets[[1]], "R&D <2024>")
})

test_that("only an integer level of 2 or more changes the compression", {
  set.seed(1)
  data <- list(a = sprintf("%08.3f", runif(30000) * 1e4), b = round(rnorm(30000), 4))
  size <- function(level) {
    p <- entry_tempfile()
    expect_null(entry_call(p, NULL, data, level))
    file.size(p)
  }
  fastest <- size(1L)
  for (level in list(NULL, 0L, -3L, NA_integer_, 6, 6.0, 9, integer(0), c(1L, 9L), "9", TRUE)) {
    expect_identical(size(level), fastest, info = deparse(level))
  }
  expect_lt(size(6L), fastest)
  expect_identical(size(12L), size(9L))
  expect_identical(size(.Machine$integer.max), size(9L))
  expect_identical(size(c(6L, 1L)), size(6L))
  # Every level writes a readable workbook.
  for (level in c(2L, 3L, 4L, 5L, 7L, 8L)) {
    p <- entry_tempfile()
    expect_null(entry_call(p, NULL, data, level))
    expect_identical(readxl::read_excel(p)$b, data$b, info = level)
  }
})
