# How the columns of the data argument become names and cells, checked in
# the written sheet and read back with readxl and openpyxl.

bytes <- function(...) rawToChar(as.raw(c(...)))

sheet_xml <- function(path) entry_member(path, "xl/worksheets/sheet1.xml")
dimension <- function(path) sub(".*<dimension ref=\"([^\"]*)\".*", "\\1", sheet_xml(path))

write_ok <- function(data, sheet = NULL, level = NULL) {
  p <- entry_tempfile()
  expect_null(entry_call(p, sheet, data, level))
  p
}

test_that("automatic names only when the names attribute is absent", {
  p <- write_ok(list(1:2, "a", TRUE))
  expect_identical(names(readxl::read_excel(p)), c("Col_1", "Col_2", "Col_3"))

  p <- write_ok(rep(list(1L), 12))
  expect_identical(names(readxl::read_excel(p)), paste0("Col_", 1:12))

  # A partly named list keeps its empty names empty.
  p <- write_ok(list(a = 1, 2, c = 3))
  cells <- entry_cells(p)
  expect_identical(entry_cell(cells, "A1"), "a")
  expect_identical(entry_cell(cells, "B1"), "")
  expect_identical(cells["B1", "type"], "inlineStr")
  expect_identical(entry_cell(cells, "C1"), "c")

  # NA names are the text NA; names that are not UTF-8 become empty.
  x <- list(1, 2, 3, 4)
  names(x) <- c(NA, bytes(0x62, 0xff), "\u00fcber", "")
  cells <- entry_cells(write_ok(x))
  expect_identical(entry_cell(cells, "A1"), "NA")
  expect_identical(entry_cell(cells, "B1"), "")
  expect_identical(enc2utf8(entry_cell(cells, "C1")), "\u00fcber")
  expect_identical(entry_cell(cells, "D1"), "")
})

test_that("no columns: no names, no cells, the workbook is still written", {
  for (data in list(list(), data.frame(), data.frame(row.names = 1:3), structure(list(), names = character(0)))) {
    p <- write_ok(data)
    expect_identical(nrow(entry_cells(p)), 0L)
    expect_identical(dimension(p), "A1:A1")
    expect_identical(entry_sheet_name(p), "Sheet1")
  }
  # Columns without values: the header row only.
  p <- write_ok(list(a = integer(0), b = character(0), c = NULL))
  cells <- entry_cells(p)
  expect_identical(rownames(cells), c("A1", "B1", "C1"))
  expect_identical(dimension(p), "A1:C1")
})

test_that("factor codes map onto their levels; other codes leave cells out", {
  f <- structure(c(2L, NA, 1L, 5L, 0L, -1L, 3L), levels = c("x", "y", NA), class = "factor")
  cells <- entry_cells(write_ok(list(f = f)))
  expect_identical(vapply(sprintf("A%d", 2:8), entry_cell, "", cells = cells),
                   c(A2 = "y", A3 = NA, A4 = "x", A5 = NA, A6 = NA, A7 = NA, A8 = "NA"))
  expect_identical(dimension(write_ok(list(f = f))), "A1:A8")

  # No levels attribute at all: every cell missing, the rows still count.
  bare <- structure(c(1L, 2L, 1L), class = "factor")
  p <- write_ok(list(a = 1:3, f = bare))
  cells <- entry_cells(p)
  expect_false(any(grepl("^B[2-9]", rownames(cells))))
  expect_identical(dimension(p), "A1:B4")

  # Ordered factors are factors; a level that is not UTF-8 gives empty cells.
  o <- factor(c("lo", "hi", "lo"), levels = c("lo", "hi"), ordered = TRUE)
  bad <- structure(c(1L, 2L), levels = c(bytes(0xc3, 0x28), "\u00e9t\u00e9"), class = "factor")
  cells <- entry_cells(write_ok(list(o = o, bad = bad)))
  expect_identical(unname(cells[c("A2", "A3", "A4"), "value"]), c("lo", "hi", "lo"))
  expect_identical(entry_cell(cells, "B2"), "")
  expect_identical(cells["B2", "type"], "inlineStr")
  expect_identical(enc2utf8(entry_cell(cells, "B3")), "\u00e9t\u00e9")

  # An integer vector that merely has levels is not a factor.
  cells <- entry_cells(write_ok(list(n = structure(1:2, levels = c("a", "b")))))
  expect_identical(cells["A2", ], data.frame(type = "n", value = "1", row.names = "A2"))
})

test_that("factor levels that are not character fail with R's own error", {
  p <- entry_tempfile()
  f <- structure(1L, levels = 1:2, class = "factor")
  expect_error(entry_call(p, NULL, list(a = c("x", "y"), f = f)), "character vector")
  expect_false(file.exists(p))
})

test_that("text cells: NA missing, empty and non-UTF-8 present and empty", {
  latin1 <- "caf\xe9"
  Encoding(latin1) <- "latin1"
  raw_bytes <- "\xff\xfe"
  Encoding(raw_bytes) <- "bytes"
  x <- c("a", NA, "", raw_bytes, latin1, "\u00e9")
  p <- write_ok(list(x = x))
  cells <- entry_cells(p)
  # Latin-1 text is translated; bytes without an encoding stay empty.
  expect_identical(vapply(sprintf("A%d", 2:7), entry_cell, "", cells = cells),
                   c(A2 = "a", A3 = NA, A4 = "", A5 = "", A6 = "caf\u00e9", A7 = "\u00e9"))
  expect_true(all(cells[c("A4", "A5", "A6"), "type"] == "inlineStr"))
  book <- entry_openpyxl(p)
  expect_null(entry_py_cell(book, 3, 1)$value)
})

test_that("unsupported columns stay empty but count their rows", {
  data <- list(a = 1:2, z = complex(5), r = as.raw(1:3), l = list(1, "a", TRUE, NULL),
               n = NULL, fn = function() 1)
  p <- write_ok(data)
  cells <- entry_cells(p)
  expect_identical(dimension(p), "A1:F6")
  expect_identical(rownames(cells), c("A1", "B1", "C1", "D1", "E1", "F1", "A2", "A3"))
  expect_identical(unname(cells[paste0(LETTERS[1:6], 1), "value"]), names(data))
  # Only the unsupported column is long: it alone sets the row count.
  expect_identical(dimension(write_ok(list(a = 1, z = complex(9)))), "A1:B10")
})

test_that("dates and times are written as their stored numbers", {
  d <- as.Date(c("2024-01-02", NA, "1970-01-01"))
  t <- as.POSIXct(c(0, 1.5), origin = "1970-01-01", tz = "UTC")
  cells <- entry_cells(write_ok(list(d = d, t = t)))
  expect_identical(entry_cell(cells, "A2"), "19724.0")
  expect_identical(entry_cell(cells, "A3"), NA_character_)
  expect_identical(entry_cell(cells, "A4"), "0.0")
  expect_identical(entry_cell(cells, "B2"), "0.0")
  expect_identical(entry_cell(cells, "B3"), "1.5")
})

test_that("ALTREP vectors are read like ordinary ones", {
  # 1:n is a compact sequence and as.character(1:n) a deferred string
  # vector: both materialise while the column is read.
  n <- 250000L
  data <- list(seq = 1:n, chr = as.character(1:n), rev = rev(seq_len(n)))
  p <- write_ok(data)
  back <- readxl::read_excel(p, col_types = c("numeric", "text", "numeric"))
  expect_identical(back$seq, as.numeric(1:n))
  expect_identical(back$chr, as.character(1:n))
  expect_identical(back$rev, as.numeric(n:1))
})

round_trip_data <- function() {
  list(
    lgl = c(TRUE, FALSE, NA, TRUE, FALSE, TRUE),
    int = c(1L, -5L, NA, .Machine$integer.max, -.Machine$integer.max, 0L),
    dbl = c(1.5, NA, Inf, -Inf, NaN, 0.1 + 0.2),
    chr = c("plain", NA, "", "  both sides  ", "a\001b\002c\037", "<&>\"'"),
    utf = c("Gr\u00f6\u00dfe", "\u20ac 5", "\U0001F600", "\u65e5\u672c", "tab\there", "line\nbreak"),
    fct = factor(c("lo", "hi", NA, "hi", "lo", "mid"), levels = c("lo", "mid", "hi")),
    cpx = complex(6),
    day = as.Date("2000-03-01") + 0:5
  )
}

test_that("every cell kind reads back with readxl", {
  skip_if_not_installed("readxl")
  data <- round_trip_data()
  p <- write_ok(data, sheet = "Kinds")
  expect_identical(readxl::excel_sheets(p), "Kinds")
  back <- readxl::read_excel(p, trim_ws = FALSE,
                             col_types = c("logical", "numeric", "numeric", "text", "text",
                                           "text", "text", "numeric"))
  expect_identical(names(back), names(data))
  expect_identical(back$lgl, data$lgl)
  expect_identical(back$int, as.numeric(data$int))
  # Infinities become the #DIV/0! error, which readxl reads as NA; NaN is left out.
  expect_identical(back$dbl, c(1.5, NA, NA, NA, NA, 0.1 + 0.2))
  expect_identical(back$chr, c("plain", NA, NA, "  both sides  ", "abc", "<&>\"'"))
  expect_identical(back$utf, data$utf)
  expect_identical(back$fct, as.character(data$fct))
  expect_identical(back$cpx, rep(NA_character_, 6))
  expect_identical(back$day, as.numeric(data$day))
})

test_that("every cell kind reads back with openpyxl", {
  data <- round_trip_data()
  p <- write_ok(data, sheet = "\u00dcbersicht")
  book <- entry_openpyxl(p)
  expect_identical(book$sheets[[1]], "\u00dcbersicht")
  rows <- book$rows
  expect_length(rows, 7)
  header <- vapply(rows[[1]], function(c) c$value, "")
  expect_identical(header, names(data))
  col <- function(j, what = "value") lapply(rows[-1], function(r) r[[j]][[what]])
  expect_identical(col(1), list(TRUE, FALSE, NULL, TRUE, FALSE, TRUE))
  expect_identical(unlist(col(2, "type")), c("int", "int", "NoneType", "int", "int", "int"))
  expect_identical(col(2), list(1L, -5L, NULL, .Machine$integer.max, -.Machine$integer.max, 0L))
  expect_identical(col(3), list(1.5, NULL, "#DIV/0!", "#DIV/0!", NULL, 0.1 + 0.2))
  expect_identical(unlist(col(3, "data_type")), c("n", "n", "e", "e", "n", "n"))
  # Empty text is a present cell; openpyxl reads an empty inline string as None.
  expect_identical(col(4)[-c(2, 3)], list("plain", "  both sides  ", "abc", "<&>\"'"))
  expect_identical(col(5), as.list(data$utf))
  expect_identical(col(6), list("lo", "hi", NULL, "hi", "lo", "mid"))
  expect_identical(col(7), rep(list(NULL), 6))
  expect_identical(unlist(col(8)), as.numeric(data$day))
})
