# A list of data frames is a workbook of one sheet per element; a list of
# vectors stays one sheet of columns.

test_that("sheet names no fix makes usable name the element", {
  df <- data.frame(a = 1)
  path <- xlsx_path()
  bad_utf8 <- "\xff"
  Encoding(bad_utf8) <- "bytes"
  cases <- list(
    list(x = list(ok = df, "a\x01" = df),
         error = "sheet name \"a\001\" of `x` element 2 is not allowed: it contains control characters"),
    list(x = list(df, df, x = df, "'" = df),
         error = "sheet name \"'\" of `x` element 4 is not allowed: nothing is left once the apostrophes"),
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

test_that("a plain one-table worksheet holds the data's cells and nothing else", {
  df <- data.frame(i = c(1L, NA), d = c(0.1, Inf), l = c(NA, TRUE),
                   s = c("a\tb", NA), f = factor(c("u", "v")))
  path <- xlsx_path()
  on.exit(unlink(path))
  # With every presentation option off.
  write_xlsx(df, path, sheet = "S", format_headers = FALSE,
             freeze_header = FALSE, autofilter = FALSE, col_widths = NULL)
  xml <- sheet_xml(path)
  # The cells as the format spells them: plain header text, numbers as
  # values, Inf as the error #DIV/0!, TRUE as boolean 1, the tab kept, the
  # factor's labels; NA has no cell at all.
  number <- function(ref, v) paste0("<c r=\"", ref, "\"><v>", v, "</v></c>")
  expected <- paste0(
    "<sheetData>",
    "<row r=\"1\">", text_cell("A1", "i"), text_cell("B1", "d"), text_cell("C1", "l"),
    text_cell("D1", "s"), text_cell("E1", "f"), "</row>",
    "<row r=\"2\">", number("A2", "1"), number("B2", "0.1"), text_cell("D2", "a\tb"),
    text_cell("E2", "u"), "</row>",
    "<row r=\"3\"><c r=\"B3\" t=\"e\"><v>#DIV/0!</v></c><c r=\"C3\" t=\"b\"><v>1</v></c>",
    text_cell("E3", "v"), "</row>",
    "</sheetData>")
  expect_identical(regmatches(xml, regexpr("<sheetData>.*</sheetData>", xml)), expected)
  expect_match(xml, "<dimension ref=\"A1:E3\"/>", fixed = TRUE)
  for (part in c("<cols>", "<pane ", "<autoFilter ", " s=\"")) {
    expect_false(grepl(part, xml, fixed = TRUE), info = part)
  }
  # And a reader gets the data back.
  back <- readxl::read_excel(path, sheet = "S")
  expect_identical(back$i, c(1, NA))
  expect_identical(back$d[[1]], 0.1)
  expect_identical(back$l, c(NA, TRUE))
  expect_identical(back$s, c("a\tb", NA))
  expect_identical(back$f, c("u", "v"))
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
