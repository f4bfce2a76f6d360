# c_write_workbook: several sheets, date formats, the findings report and
# the refusal of arguments that are not shaped as agreed with write_xlsx().

workbook_call <- function(path, sheets, level = 1L, threads = 0L) {
  .Call(tabweave:::c_write_workbook, path, sheets, list(level = level, threads = threads))
}

# One sheet as the entry takes it; formats default to general.
sheet_spec <- function(name, columns, formats = integer(length(columns)),
                       names = if (length(columns)) base::names(columns) else character()) {
  list(name = name, columns = unname(columns), names = names, formats = as.integer(formats))
}

# Spreadsheet serial numbers: days since 1899-12-30; date-times as UTC
# wall-clock.
serial_date <- function(d) as.numeric(d) + 25569
serial_time <- function(t) as.numeric(t) / 86400 + 25569

# Runs Python with openpyxl over `path` and returns, per sheet, its name,
# its size and every cell as list(value, type) (datetimes as ISO text).
workbook_openpyxl <- function(path) {
  script <- paste(
    "import datetime, json, sys",
    "import openpyxl",
    "wb = openpyxl.load_workbook(sys.argv[1])",
    "def cell(v):",
    "    if isinstance(v, (datetime.datetime, datetime.date, datetime.time)):",
    "        return {'value': v.isoformat(), 'type': type(v).__name__}",
    "    if isinstance(v, datetime.timedelta):",
    "        return {'value': v.total_seconds(), 'type': 'timedelta'}",
    "    return {'value': v, 'type': type(v).__name__}",
    "out = []",
    "for ws in wb.worksheets:",
    "    rows = [[cell(c.value) for c in row] for row in ws.iter_rows(max_row=4)]",
    "    out.append({'name': ws.title, 'max_row': ws.max_row, 'max_column': ws.max_column,",
    "                'rows': rows})",
    "print(json.dumps(out))",
    sep = "\n")
  entry_python_json(script, path)
}

# LibreOffice's CSV export of every sheet, values as shown in their cells:
# a list of character matrices named by sheet.
libreoffice_sheets <- function(path, sheet_names) {
  soffice <- Sys.which("soffice")
  skip_if(!nzchar(soffice), "LibreOffice not installed")
  out <- tempfile("lo-out-")
  profile <- tempfile("lo-profile-")
  dir.create(out)
  on.exit(unlink(c(out, profile), recursive = TRUE))
  # Own profile: several LibreOffice runs at once must not share one.
  # Filter options: comma, quote, UTF-8, first line 1, ..., values as
  # shown, every sheet to its own file (-1).
  filter <- "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true,false,false,-1"
  log <- system2("env", c(foreign_program_env, shQuote(soffice),
                          paste0("-env:UserInstallation=file://", profile), "--headless",
                          "--convert-to", shQuote(filter), "--outdir", shQuote(out),
                          shQuote(path)), stdout = TRUE, stderr = TRUE)
  stem <- tools::file_path_sans_ext(basename(path))
  files <- file.path(out, paste0(stem, "-", sheet_names, ".csv"))
  if (!all(file.exists(files))) stop("LibreOffice wrote ", paste(list.files(out), collapse = ", "),
                                     "; log: ", paste(log, collapse = " "))
  stats::setNames(lapply(files, function(f) {
    if (file.size(f) <= 1) return(matrix(character(), 0, 0))
    as.matrix(utils::read.csv(f, header = FALSE, colClasses = "character",
                              encoding = "UTF-8", na.strings = character()))
  }), sheet_names)
}

every_kind_sheet <- function() {
  days <- as.Date(c("2024-01-01", "1900-03-01", NA, "2099-12-31"))
  times <- as.POSIXct(c("2024-03-10 02:30:00", "2024-11-03 01:59:59.25", NA,
                        "1999-12-31 23:59:59"), tz = "UTC")
  sheet_spec("every kind", list(
    flag = c(TRUE, FALSE, NA, TRUE),
    count = c(1L, NA, -7L, 2147483647L),
    value = c(2.5, NaN, 1e300, -0.125),
    label = c("a", NA, "", "x < y & z"),
    group = factor(c("lo", "hi", NA, "lo"), levels = c("lo", "hi")),
    day = serial_date(days),
    stamp = serial_time(times),
    span = c(1.5, 26.25, NA, 0) / 24,
    odd = as.complex(1:4)
  ), formats = c(0, 0, 0, 0, 0, 1, 2, 3, 0))
}

test_that("three sheets keep their names, order and values in readxl", {
  path <- entry_tempfile()
  on.exit(unlink(path))
  big <- 100000L
  sheets <- list(
    every_kind_sheet(),
    sheet_spec("empty", list()),
    sheet_spec("big", list(id = seq_len(big), x = seq_len(big) / 8,
                           s = rep(c("even", "odd"), big / 2)))
  )
  report <- workbook_call(path, sheets)
  expect_length(report, 3)
  expect_equal(report[[1]]$unsupported, c(rep(FALSE, 8), TRUE))
  expect_equal(report[[2]]$invalid_utf8, integer())

  expect_equal(readxl::excel_sheets(path), c("every kind", "empty", "big"))
  one <- readxl::read_excel(path, sheet = 1)
  expect_equal(names(one), c("flag", "count", "value", "label", "group", "day", "stamp",
                             "span", "odd"))
  expect_equal(one$flag, c(TRUE, FALSE, NA, TRUE))
  expect_equal(one$count, c(1, NA, -7, 2147483647))
  expect_equal(one$value, c(2.5, NA, 1e300, -0.125))
  expect_equal(one$label, c("a", NA, NA, "x < y & z"))
  expect_equal(one$group, c("lo", "hi", NA, "lo"))
  expect_s3_class(one$day, "POSIXct")
  expect_equal(as.Date(one$day), as.Date(c("2024-01-01", "1900-03-01", NA, "2099-12-31")))
  expect_s3_class(one$stamp, "POSIXct")
  expect_equal(format(one$stamp, "%Y-%m-%d %H:%M:%OS2", tz = "UTC"),
               c("2024-03-10 02:30:00.00", "2024-11-03 01:59:59.25", NA,
                 "1999-12-31 23:59:59.00"))
  expect_true(all(is.na(one$odd)))

  expect_equal(nrow(readxl::read_excel(path, sheet = "empty")), 0)
  third <- readxl::read_excel(path, sheet = "big")
  expect_equal(dim(third), c(big, 3L))
  expect_equal(third$id, as.numeric(seq_len(big)))
  expect_equal(third$x, seq_len(big) / 8)
  expect_equal(third$s[c(1, 2, big)], c("even", "odd", "odd"))
})

test_that("openpyxl reads every sheet, with dates as datetimes and durations as timedeltas", {
  path <- entry_tempfile()
  on.exit(unlink(path))
  workbook_call(path, list(every_kind_sheet(), sheet_spec("empty", list()),
                           sheet_spec("big", list(n = seq_len(100000L)))))
  book <- workbook_openpyxl(path)
  expect_equal(vapply(book, `[[`, "", "name"), c("every kind", "empty", "big"))
  expect_equal(book[[3]]$max_row, 100001)
  expect_equal(book[[1]]$max_column, 9)
  row2 <- book[[1]]$rows[[2]]
  expect_equal(row2[[6]], list(value = "2024-01-01T00:00:00", type = "datetime"))
  expect_equal(row2[[7]], list(value = "2024-03-10T02:30:00", type = "datetime"))
  expect_equal(row2[[8]], list(value = 5400, type = "timedelta"))
  expect_equal(book[[1]]$rows[[3]][[7]]$value, "2024-11-03T01:59:59.250000")
  expect_equal(book[[1]]$rows[[3]][[8]]$value, 26.25 * 3600)
  # A missing date is no cell at all.
  expect_null(book[[1]]$rows[[4]][[6]]$value)
  expect_equal(book[[1]]$rows[[2]][[4]], list(value = "a", type = "str"))
})

test_that("LibreOffice opens the workbook and shows the dates in their formats", {
  path <- entry_tempfile()
  on.exit(unlink(path))
  workbook_call(path, list(every_kind_sheet(), sheet_spec("empty", list()),
                           sheet_spec("small", list(n = 1:3))))
  shown <- libreoffice_sheets(path, c("every kind", "empty", "small"))
  one <- shown[["every kind"]]
  expect_equal(one[1, 6:8], c(V6 = "day", V7 = "stamp", V8 = "span"))
  expect_equal(unname(one[2:5, 6]), c("2024-01-01", "1900-03-01", "", "2099-12-31"))
  expect_equal(unname(one[2:5, 7]), c("2024-03-10 02:30:00", "2024-11-03 01:59:59", "",
                                      "1999-12-31 23:59:59"))
  expect_equal(unname(one[2:5, 8]), c("1:30:00", "26:15:00", "", "0:00:00"))
  expect_equal(unname(shown[["small"]][, 1]), c("n", "1", "2", "3"))
})

test_that("tidyxl reads the style sheet and sees the date cells", {
  skip_if_not_installed("tidyxl")
  path <- entry_tempfile()
  on.exit(unlink(path))
  workbook_call(path, list(every_kind_sheet()))
  # A child process: a reader that rejects the style sheet aborts its R.
  script <- paste0(
    "cells <- tidyxl::xlsx_cells(", deparse(path), ");",
    "day <- cells[cells$col == 6 & cells$row == 2, ];",
    "cat(day$data_type, format(day$date), '\\n')")
  run <- run_r_child(script)
  expect_identical(run$status, 0L)
  expect_equal(trimws(tail(run$out, 1)), "date 2024-01-01")
})

test_that("a sheet without date columns has the worksheet of the one-sheet routine", {
  a <- entry_tempfile()
  b <- entry_tempfile()
  on.exit(unlink(c(a, b)))
  data <- list(n = c(1L, NA, 3L), x = c(0.5, Inf, NA), s = c(" pad", "<&>", NA),
               f = factor(c("u", NA, "v")), l = c(TRUE, NA, FALSE))
  entry_call(a, "data", data, 1L)
  workbook_call(b, list(sheet_spec("data", data)))
  expect_identical(entry_member(b, "xl/worksheets/sheet1.xml"),
                   entry_member(a, "xl/worksheets/sheet1.xml"))
  # The style sheets differ only in the spelled-out empty fill.
  expect_identical(entry_member(b, "xl/styles.xml"),
                   sub("<patternFill/>", "<patternFill patternType=\"none\"/>",
                       entry_member(a, "xl/styles.xml"), fixed = TRUE))
})

test_that("only the formats in use reach the style sheet", {
  path <- entry_tempfile()
  on.exit(unlink(path))
  sheets <- list(sheet_spec("a", list(t = 0.5), formats = 3),
                 sheet_spec("b", list(d = 45000, e = 45001), formats = c(1, 3)))
  workbook_call(path, sheets)
  styles <- entry_member(path, "xl/styles.xml")
  expect_match(styles, "<numFmts count=\"2\"><numFmt numFmtId=\"164\" formatCode=\"[h]:mm:ss\"/>",
               fixed = TRUE)
  expect_match(styles, "<cellXfs count=\"3\">", fixed = TRUE)
  second <- entry_member(path, "xl/worksheets/sheet2.xml")
  expect_match(second, "<c r=\"A2\" s=\"2\"><v>45000.0</v></c><c r=\"B2\" s=\"1\">", fixed = TRUE)
  expect_no_match(second, "tabSelected")
  expect_match(entry_member(path, "xl/worksheets/sheet1.xml"), "tabSelected=\"1\"", fixed = TRUE)
})

test_that("the report counts invalid text, flags long text and translates latin1", {
  path <- entry_tempfile()
  on.exit(unlink(path))
  latin <- iconv("caf\u00e9", "UTF-8", "latin1")
  expect_equal(Encoding(latin), "latin1")
  bad <- "\xff\xfe"
  Encoding(bad) <- "bytes"
  native_bad <- rawToChar(as.raw(c(0x61, 0xC3)))
  long <- strrep("\u00e9", 32768)          # 65,536 bytes, 32,768 characters
  fits <- strrep("\u00e9", 20000)          # 40,000 bytes, 20,000 characters
  levels <- c("ok", native_bad)
  columns <- list(
    s = c(latin, bad, native_bad, NA, "x"),
    long = c(long, "y", NA, NA, NA),
    fits = c(fits, NA, NA, NA, NA),
    f = factor(c("ok", native_bad, native_bad, NA, "ok"), levels = levels),
    l = list(1, 2),
    n = 1:5
  )
  report <- workbook_call(path, list(sheet_spec("text", columns)))[[1]]
  expect_equal(report$invalid_utf8, c(2L, 0L, 0L, 2L, 0L, 0L))
  expect_equal(report$long_text, c(FALSE, TRUE, FALSE, FALSE, FALSE, FALSE))
  expect_equal(report$unsupported, c(FALSE, FALSE, FALSE, FALSE, TRUE, FALSE))
  back <- readxl::read_excel(path)
  expect_equal(back$s, c("caf\u00e9", NA, NA, NA, "x"))
  expect_equal(nchar(back$long[1]), 32768)
  expect_equal(back$f, c("ok", NA, NA, NA, "ok"))
})

test_that("limits are checked per sheet from lengths alone and name the sheet", {
  path <- entry_tempfile()
  on.exit(unlink(path))
  writeLines("keep", path)
  rows <- seq_len(1048576L)                 # compact: never expanded
  cases <- list(
    list(list(sheet_spec("fine", list(a = 1)), sheet_spec("tall", list(n = rows))),
         "tabweave write error: sheet \"tall\": row count 1048577 exceeds Excel limit of 1,048,576"),
    list(list(sheet_spec("wide", rep(list(1), 16385),
                         names = rep("c", 16385))),
         "tabweave write error: sheet \"wide\": column count 16385 exceeds Excel limit of 16,384")
  )
  for (case in cases) {
    expect_identical(entry_error(workbook_call(path, case[[1]])), case[[2]])
  }
  expect_identical(readLines(path), "keep")
  # Without header texts the last row of the sheet holds data.
  headless <- sheet_spec("all", list(n = rows), names = character())
  workbook_call(path, list(headless))
  last <- readxl::read_excel(path, col_names = FALSE, skip = 1048575,
                             .name_repair = "minimal")
  expect_equal(last[[1]], 1048576)
})

test_that("arguments not shaped as agreed are refused loudly", {
  path <- entry_tempfile()
  on.exit(unlink(path))
  good <- sheet_spec("s", list(a = 1:2, d = c(1, 2)), formats = c(0, 1))
  with_field <- function(field, value) {
    sheet <- good
    sheet[field] <- list(value)
    list(sheet)
  }
  no_field <- function(field) list(good[setdiff(names(good), field)])
  factor_int_levels <- structure(1:2, levels = 1:2, class = "factor")
  opts <- list(level = 1L, threads = 0L)
  cases <- list(
    list(NA_character_, list(good), opts, "`path`"),
    list(c("a", "b"), list(good), opts, "`path`"),
    list(path, good$columns, opts, "sheet 1: not a list"),
    list(path, list(), opts, "`sheets`"),
    list(path, NULL, opts, "`sheets`"),
    list(path, list(good), list(level = 1, threads = 0L), "`options$level`"),
    list(path, list(good), list(level = 10L, threads = 0L), "`options$level`"),
    list(path, list(good), list(level = 1L), "`options$threads`"),
    list(path, list(good), list(level = 1L, threads = NA_integer_), "`options$threads`"),
    list(path, list(good), NULL, "`options$level`"),
    list(path, with_field("name", NA_character_), opts, "sheet 1: `name`"),
    list(path, with_field("name", "\xff"), opts, "sheet 1: `name`"),
    list(path, no_field("formats"), opts, "sheet 1: `formats`"),
    list(path, with_field("formats", c(0, 1)), opts, "sheet 1: `formats`"),
    list(path, with_field("formats", 0L), opts, "sheet 1: `formats`"),
    list(path, with_field("formats", c(0L, 4L)), opts, "sheet 1, column 2: format"),
    list(path, with_field("formats", c(1L, 0L)), opts, "sheet 1, column 1: a date"),
    list(path, with_field("names", "a"), opts, "sheet 1: `names`"),
    list(path, with_field("names", c("a", NA)), opts, "sheet 1, column 2: header"),
    list(path, with_field("columns", 1:2), opts, "sheet 1: `columns`"),
    list(path, with_field("columns", list(factor_int_levels, 1)), opts,
         "sheet 1, column 1: factor levels"),
    list(path, list(good, "sheet"), opts, "sheet 2: not a list")
  )
  writeLines("keep", path)
  for (case in cases) {
    message <- entry_error(.Call(tabweave:::c_write_workbook, case[[1]], case[[2]], case[[3]]))
    expect_true(startsWith(message, paste0("internal error in tabweave: ", case[[4]])),
                label = paste(case[[4]], "->", message))
  }
  expect_identical(readLines(path), "keep")
})
