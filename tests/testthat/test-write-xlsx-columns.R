# What write_xlsx() makes of each kind of input and column: checked on the
# worksheet XML and, where a real reader helps, with readxl.

test_that("a data frame writes its header row and one row per row", {
  xml <- write_and_read(data.frame(n = c(1L, -5L), d = c(2.5, 3),
                                   l = c(TRUE, FALSE), s = c("x", "y")),
                        format_headers = FALSE)
  expect_match(xml, paste0(
    "<row r=\"1\">", text_cell("A1", "n"), text_cell("B1", "d"),
    text_cell("C1", "l"), text_cell("D1", "s"), "</row>",
    "<row r=\"2\"><c r=\"A2\"><v>1</v></c><c r=\"B2\"><v>2.5</v></c>",
    "<c r=\"C2\" t=\"b\"><v>1</v></c>", text_cell("D2", "x"), "</row>",
    "<row r=\"3\"><c r=\"A3\"><v>-5</v></c><c r=\"B3\"><v>3.0</v></c>",
    "<c r=\"C3\" t=\"b\"><v>0</v></c>", text_cell("D3", "y"), "</row>"),
    fixed = TRUE)
})

test_that("missing values leave the cell out and infinities are errors", {
  xml <- write_and_read(data.frame(i = c(NA, 1L), d = c(NaN, NA),
                                   l = c(NA, TRUE), s = c(NA, ""),
                                   inf = c(Inf, -Inf)))
  for (ref in c("A2", "B2", "C2", "D2", "B3")) {
    expect_identical(cell_xml(xml, ref), NA_character_, info = ref)
  }
  expect_identical(cell_xml(xml, "D3"), text_cell("D3", ""))
  expect_identical(cell_xml(xml, "E2"),
                   "<c r=\"E2\" t=\"e\"><v>#DIV/0!</v></c>")
  expect_identical(cell_xml(xml, "E3"),
                   "<c r=\"E3\" t=\"e\"><v>#DIV/0!</v></c>")
})

test_that("tibbles, data.tables, lists and matrices are accepted", {
  ref <- write_and_read(data.frame(a = 1:2, b = c("p", "q")))
  if (requireNamespace("tibble", quietly = TRUE)) {
    expect_identical(write_and_read(tibble::tibble(a = 1:2, b = c("p", "q"))),
                     ref)
  }
  if (requireNamespace("data.table", quietly = TRUE)) {
    expect_identical(
      write_and_read(data.table::data.table(a = 1:2, b = c("p", "q"))), ref)
  }
  expect_identical(write_and_read(list(a = 1:2, b = c("p", "q"))), ref)
  m <- matrix(1:4, 2, dimnames = list(NULL, c("a", "b")))
  expect_identical(write_and_read(m),
                   write_and_read(data.frame(a = 1:2, b = 3:4)))
  # A matrix without column names gets the names as.data.frame() gives.
  expect_identical(write_and_read(matrix(c("u", "v"), 1)),
                   write_and_read(data.frame(V1 = "u", V2 = "v")))
})

test_that("lists may be ragged and unnamed", {
  xml <- write_and_read(list(1:3, c("a", "b")), format_headers = FALSE)
  expect_match(xml, paste0("<row r=\"1\">", text_cell("A1", "Col_1"),
                           text_cell("B1", "Col_2"), "</row>"), fixed = TRUE)
  expect_match(xml, "<row r=\"4\"><c r=\"A4\"><v>3</v></c></row>",
               fixed = TRUE)
})

test_that("an empty data frame writes a valid workbook", {
  path <- xlsx_path()
  on.exit(unlink(path))
  write_xlsx(data.frame(), path)
  expect_true(file.exists(path))
  write_xlsx(data.frame(a = integer(), b = character()), path,
             format_headers = FALSE)
  expect_match(sheet_xml(path), paste0(text_cell("A1", "a"),
                                       text_cell("B1", "b")), fixed = TRUE)
})

test_that("factors write their labels", {
  xml <- write_and_read(data.frame(f = factor(c("lo", NA, "hi"),
                                              levels = c("lo", "hi"))))
  expect_identical(cell_xml(xml, "A2"), text_cell("A2", "lo"))
  expect_identical(cell_xml(xml, "A3"), NA_character_)
  expect_identical(cell_xml(xml, "A4"), text_cell("A4", "hi"))
})

test_that("Dates as text are ISO 8601 and NA stays empty", {
  d <- as.Date(c("2024-02-29", NA, "1999-12-31"))
  xml <- write_and_read(data.frame(d = d), dates = "text")
  expect_identical(cell_xml(xml, "A2"), text_cell("A2", "2024-02-29"))
  expect_identical(cell_xml(xml, "A3"), NA_character_)
  expect_identical(cell_xml(xml, "A4"), text_cell("A4", "1999-12-31"))
})

test_that("POSIXct as text shows the column's time zone", {
  t <- as.POSIXct(c("2024-01-01 12:34:56", NA, "2024-07-01 00:00:00"),
                  tz = "UTC")
  ny <- t
  attr(ny, "tzone") <- "America/New_York"
  tokyo <- t
  attr(tokyo, "tzone") <- "Asia/Tokyo"
  xml <- write_and_read(data.frame(utc = t, ny = ny, tokyo = tokyo),
                        dates = "text")
  expect_identical(cell_xml(xml, "A2"), text_cell("A2", "2024-01-01 12:34:56"))
  expect_identical(cell_xml(xml, "B2"), text_cell("B2", "2024-01-01 07:34:56"))
  expect_identical(cell_xml(xml, "C2"), text_cell("C2", "2024-01-01 21:34:56"))
  expect_identical(cell_xml(xml, "B4"), text_cell("B4", "2024-06-30 20:00:00"))
  for (ref in c("A3", "B3", "C3")) {
    expect_identical(cell_xml(xml, ref), NA_character_, info = ref)
  }
})

test_that("POSIXct as text without a time zone uses the session's", {
  old <- Sys.getenv("TZ", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("TZ") else Sys.setenv(TZ = old))
  Sys.setenv(TZ = "Asia/Tokyo")
  t <- .POSIXct(0)                      # 1970-01-01 00:00:00 UTC
  attr(t, "tzone") <- NULL
  xml <- write_and_read(list(t = t), dates = "text")
  expect_identical(cell_xml(xml, "A2"), text_cell("A2", "1970-01-01 09:00:00"))
  lt <- as.POSIXlt(.POSIXct(0, tz = "UTC"))
  xml <- write_and_read(list(t = lt), dates = "text")
  expect_identical(cell_xml(xml, "A2"), text_cell("A2", "1970-01-01 00:00:00"))
})

test_that("integer64 columns keep their exact digits, as text", {
  skip_if_not_installed("bit64")
  big <- bit64::as.integer64(c("9007199254740993", NA, "-42"))
  xml <- write_and_read(data.frame(big = big))
  expect_identical(cell_xml(xml, "A2"), text_cell("A2", "9007199254740993"))
  expect_identical(cell_xml(xml, "A3"), NA_character_)
  expect_identical(cell_xml(xml, "A4"), text_cell("A4", "-42"))
})

test_that("latin1 strings are converted to UTF-8", {
  e <- "caf\xe9"
  Encoding(e) <- "latin1"
  # The same bytes as UTF-8 would read differently: they must be converted.
  mojibake <- "\xc3\xa9"
  Encoding(mojibake) <- "latin1"
  df <- data.frame(s = c(e, mojibake), f = factor(c(e, e)))
  names(df) <- c(e, "f")
  path <- xlsx_path()
  on.exit(unlink(path))
  expect_silent(write_xlsx(df, path, sheet = e, format_headers = FALSE))
  xml <- sheet_xml(path)
  expect_identical(cell_xml(xml, "A1"), text_cell("A1", "caf\u00e9"))
  expect_identical(cell_xml(xml, "A2"), text_cell("A2", "caf\u00e9"))
  expect_identical(cell_xml(xml, "A3"), text_cell("A3", "\u00c3\u00a9"))
  expect_identical(cell_xml(xml, "B2"), text_cell("B2", "caf\u00e9"))
  expect_match(workbook_xml(path), "<sheet name=\"caf\u00e9\"", fixed = TRUE)
})

test_that("text that is not valid UTF-8 is written empty, with one warning", {
  bad <- "\xff\xfe"
  Encoding(bad) <- "bytes"
  mislabelled <- "caf\xe9"
  Encoding(mislabelled) <- "UTF-8"
  df <- list(a = c(bad, "ok", mislabelled),
             b = structure(c(1L, 1L, 2L), levels = c(bad, "z"),
                           class = "factor"),
             c = c("fine", "fine", "fine"))
  path <- xlsx_path()
  on.exit(unlink(path))
  expect_warning(
    write_xlsx(df, path),
    "4 strings not valid UTF-8 are written as empty text (column `a`, column `b`)",
    fixed = TRUE)
  xml <- sheet_xml(path)
  expect_identical(cell_xml(xml, "A2"), text_cell("A2", ""))
  expect_identical(cell_xml(xml, "A3"), text_cell("A3", "ok"))
  expect_identical(cell_xml(xml, "A4"), text_cell("A4", ""))
  expect_identical(cell_xml(xml, "B2"), text_cell("B2", ""))
  expect_identical(cell_xml(xml, "B4"), text_cell("B4", "z"))
})

test_that("bytes invalid in a UTF-8 session are reported, not escaped", {
  skip_if_not(l10n_info()[["UTF-8"]], "needs a UTF-8 session")
  raw_latin1 <- "caf\xe9"               # native encoding, invalid bytes
  xml <- NULL
  expect_warning(xml <- write_and_read(list(s = raw_latin1)),
                 "1 string not valid UTF-8 is written as empty text",
                 fixed = TRUE)
  expect_identical(cell_xml(xml, "A2"), text_cell("A2", ""))
})

test_that("an invalid column name is reported", {
  bad <- "\xff"
  Encoding(bad) <- "bytes"
  x <- list(1L)
  names(x) <- bad
  expect_warning(write_and_read(x), "the name of column #1", fixed = TRUE)
})

test_that("unsupported columns are left empty, with one warning naming them", {
  df <- data.frame(n = 1:2)
  df$z <- c(1i, 2i)
  df$r <- as.raw(1:2)
  df$l <- list(1, "a")
  path <- xlsx_path()
  on.exit(unlink(path))
  expect_warning(
    write_xlsx(df, path, format_headers = FALSE),
    "cannot write columns `z` (complex), `r` (raw), `l` (list): left empty",
    fixed = TRUE)
  xml <- sheet_xml(path)
  expect_match(xml, paste0("<row r=\"2\"><c r=\"A2\"><v>1</v></c></row>",
                           "<row r=\"3\"><c r=\"A3\"><v>2</v></c></row>"),
               fixed = TRUE)
  expect_match(xml, text_cell("D1", "l"), fixed = TRUE)
})

test_that("matrix and data frame columns are left empty without extra rows", {
  df <- data.frame(n = 1:2)
  df$m <- matrix(1:6, 2)
  df$inner <- data.frame(p = 1:2, q = 3:4, r = 5:6)
  xml <- NULL
  expect_warning(xml <- write_and_read(df),
                 "cannot write columns `m` (matrix), `inner` (data frame)",
                 fixed = TRUE)
  expect_false(grepl("<row r=\"4\"", xml, fixed = TRUE))
  expect_match(xml, "<row r=\"3\"><c r=\"A3\"><v>2</v></c></row>",
               fixed = TRUE)
})

test_that("strings over 32,767 characters are kept whole, with a warning", {
  long <- strrep("\u00e9", 32768)
  limit <- strrep("\u00e9", 32767)      # at the limit: no warning
  path <- xlsx_path()
  on.exit(unlink(path))
  limit_bytes <- limit
  Encoding(limit_bytes) <- "bytes"
  expect_silent(write_xlsx(list(ok = limit, b = limit_bytes), path))
  long_bytes <- long
  Encoding(long_bytes) <- "bytes"
  expect_warning(
    write_xlsx(list(ok = limit, big = c("a", long), f = factor(long),
                    b = long_bytes), path),
    "columns `big`, `f`, `b` hold strings longer than 32,767 characters",
    fixed = TRUE)
  expect_identical(cell_xml(sheet_xml(path), "B3"), text_cell("B3", long))
})

test_that("numeric columns are not copied", {
  skip_if_not(capabilities("profmem"), "needs memory profiling")
  df <- data.frame(a = runif(1e5), b = seq_len(1e5), s = "x")
  path <- xlsx_path()
  on.exit(unlink(path))
  # tracemem() returns "<0x...>"; a copy is reported as "tracemem[0x... -> ".
  trace_a <- paste0("tracemem[", gsub("[<>]", "", tracemem(df$a)), " ")
  trace_b <- paste0("tracemem[", gsub("[<>]", "", tracemem(df$b)), " ")
  on.exit({
    untracemem(df$a)
    untracemem(df$b)
  }, add = TRUE)
  out <- utils::capture.output(write_xlsx(df, path))
  expect_false(any(grepl(trace_a, out, fixed = TRUE)))
  expect_false(any(grepl(trace_b, out, fixed = TRUE)))
})

test_that("readxl reads back what was written", {
  skip_if_not_installed("readxl")
  df <- data.frame(
    int = c(1L, NA, -3L),
    dbl = c(1.5, 1e300, NA),
    lgl = c(TRUE, NA, FALSE),
    chr = c("plain", "<&>\"'", NA),
    fct = factor(c("b", "a", NA)),
    day = as.Date(c("2024-01-31", NA, "2000-02-29")),
    stringsAsFactors = FALSE
  )
  e <- "\xe9t\xe9"
  Encoding(e) <- "latin1"
  df$enc <- c(e, "b", "c")
  path <- xlsx_path()
  on.exit(unlink(path))
  write_xlsx(df, path, sheet = "Data")
  expect_identical(readxl::excel_sheets(path), "Data")
  got <- as.data.frame(readxl::read_excel(path, sheet = "Data"))
  expect_identical(names(got), names(df))
  expect_identical(got$int, c(1, NA, -3))
  expect_identical(got$dbl, c(1.5, 1e300, NA))
  expect_identical(got$lgl, c(TRUE, NA, FALSE))
  expect_identical(got$chr, c("plain", "<&>\"'", NA))
  expect_identical(got$fct, c("b", "a", NA))
  expect_identical(as.Date(got$day), df$day)
  expect_identical(got$enc, c("\u00e9t\u00e9", "b", "c"))
})
