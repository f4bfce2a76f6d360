# A list of data frames is a workbook of one sheet per element; a list of
# vectors stays one sheet of columns.

test_that("sheet names that spreadsheet applications refuse name the element", {
  df <- data.frame(a = 1)
  path <- xlsx_path()
  bad_utf8 <- "\xff"
  Encoding(bad_utf8) <- "bytes"
  cases <- list(
    list(x = list(ok = df, "a/b" = df),
         error = "sheet name \"a/b\" of `x` element 2 is not allowed: it contains '/'"),
    list(x = list(df, df, x = df, "'q" = df),
         error = "sheet name \"'q\" of `x` element 4 is not allowed: it starts or ends with an apostrophe"),
    list(x = structure(list(df, df), names = c("a", strrep("z", 32))),
         error = "of `x` element 2 is not allowed: it has 32 characters"),
    list(x = structure(list(df, df), names = c("a", bad_utf8)),
         error = "the name of `x` element 2 is not valid UTF-8 text."),
    list(x = list(Data = df, other = df, DATA = df),
         error = "sheet names must differ ignoring case: `x` element 3 (\"DATA\") repeats element 1 (\"Data\")."),
    list(x = list("donn\u00e9es" = df, "DONN\u00c9ES" = df),
         error = "sheet names must differ ignoring case: `x` element 2"),
    # A generated name may collide with a given one.
    list(x = list(df, sheet1 = df),
         error = "sheet names must differ ignoring case: `x` element 2 (\"sheet1\") repeats element 1 (\"Sheet1\")."),
    list(x = list(df, 1:3, letters),
         error = "`x` mixes data frames (element 1) with other elements (elements 2, 3, <integer> first)")
  )
  for (case in cases) {
    expect_error(write_xlsx(case$x, path), case$error, fixed = TRUE,
                 info = case$error)
  }
  expect_error(write_xlsx(list(a = df), path, sheet = "one"),
               "`sheet` names the sheet of a single table", fixed = TRUE)
  expect_false(file.exists(path))
})

test_that("each sheet's limits are tested, naming the sheet", {
  path <- xlsx_path()
  expect_error(write_xlsx(list(small = data.frame(a = 1),
                               big = data.frame(n = seq_len(1048576))), path),
               "sheet \"big\" has 1,048,576 rows and a header row", fixed = TRUE)
  expect_error(write_xlsx(list(data.frame(a = 1),
                               as.data.frame(as.list(seq_len(16385)))), path),
               "sheet \"Sheet2\" has 16,385 columns", fixed = TRUE)
  expect_false(file.exists(path))
})

test_that("a list of vectors stays one sheet of columns", {
  path <- xlsx_path()
  on.exit(unlink(path))
  write_xlsx(list(a = 1:2, b = c("x", "y")), path)
  expect_identical(readxl::excel_sheets(path), "Sheet1")
  expect_identical(names(readxl::read_excel(path)), c("a", "b"))
})

test_that("a list of data frames writes one sheet each, in order", {
  skip_if_not_installed("readxl")
  every_kind <- data.frame(
    int = c(1L, NA, -3L), dbl = c(1.5, NA, -2.25), lgl = c(TRUE, NA, FALSE),
    chr = c("a", NA, "<&>"), fct = factor(c("x", "y", NA)),
    day = as.Date(c("2024-01-31", NA, "1999-12-31")),
    stringsAsFactors = FALSE)
  set.seed(5)
  long <- data.frame(i = seq_len(100000), x = runif(100000),
                     s = sample(c("p", "q", "r"), 100000, TRUE))
  book <- list(zeta = every_kind, empty = data.frame(), alpha = long)
  path <- xlsx_path()
  on.exit(unlink(path))
  write_xlsx(book, path)
  expect_identical(readxl::excel_sheets(path), c("zeta", "empty", "alpha"))
  got <- as.data.frame(readxl::read_excel(path, sheet = "zeta"))
  expect_identical(got$int, c(1, NA, -3))
  expect_identical(got$dbl, c(1.5, NA, -2.25))
  expect_identical(got$lgl, c(TRUE, NA, FALSE))
  expect_identical(got$chr, c("a", NA, "<&>"))
  expect_identical(got$fct, c("x", "y", NA))
  expect_identical(as.Date(got$day), every_kind$day)
  expect_identical(nrow(readxl::read_excel(path, sheet = "empty")), 0L)
  got <- as.data.frame(readxl::read_excel(path, sheet = "alpha"))
  expect_identical(got$i, as.double(long$i))
  expect_identical(got$x, long$x)
  expect_identical(got$s, long$s)

  py <- xlsx_openpyxl(path)
  expect_identical(unlist(py$names), c("zeta", "empty", "alpha"))
  expect_identical(length(py$sheets[[3]]), 100001L)
  expect_identical(py_cell(py, 3, 100001, 1)[[2]], "100000")

  # Unnamed and empty names are numbered by position, as writexl does.
  write_xlsx(structure(list(every_kind, long[1:3, ], every_kind),
                       names = c("", "mid", NA)), path)
  expect_identical(readxl::excel_sheets(path), c("Sheet1", "mid", "Sheet3"))
  write_xlsx(list(long[1:2, ], long[3:4, ]), path)
  expect_identical(readxl::excel_sheets(path), c("Sheet1", "Sheet2"))
  expect_identical(readxl::read_excel(path, sheet = 2)$i, c(3, 4))
})

test_that("a plain one-table worksheet is what the one-sheet entry writes", {
  df <- data.frame(i = c(1L, NA), d = c(0.1, Inf), l = c(NA, TRUE),
                   s = c("a\tb", NA), f = factor(c("u", "v")))
  ours <- xlsx_path()
  theirs <- xlsx_path()
  on.exit(unlink(c(ours, theirs)))
  # With every presentation option off.
  write_xlsx(df, ours, sheet = "S", format_headers = FALSE,
             freeze_header = FALSE, autofilter = FALSE, col_widths = NULL)
  entry_call(theirs, "S", df)
  expect_identical(sheet_xml(ours), sheet_xml(theirs))
})

test_that("warnings in a workbook name the sheet and the column", {
  bad <- "\xff"
  Encoding(bad) <- "bytes"
  path <- xlsx_path()
  on.exit(unlink(path))
  seen <- character()
  withCallingHandlers(
    write_xlsx(list(first = data.frame(ok = 1),
                    second = data.frame(z = 1i, t = bad)), path),
    warning = function(w) {
      seen <<- c(seen, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_length(seen, 2L)
  expect_match(seen[[1]], "^sheet \"second\": cannot write column `z` \\(complex\\)")
  expect_match(seen[[2]], paste0("^sheet \"second\": 1 string not valid UTF-8 is ",
                                 "written as empty text \\(column `t`\\)"))
})
