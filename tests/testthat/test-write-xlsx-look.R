# How a written sheet looks, read back by openpyxl, readxl and LibreOffice:
# header format, frozen header, filter, widths, missing-value text, row
# names and the header row itself.

look_df <- function() {
  data.frame(
    id = 1:3,
    name = c("ann", NA, "a name of thirty characters ok"),
    score = c(2.5, NaN, -10),
    passed = c(TRUE, NA, FALSE),
    kind = factor(c("a", NA, "b")),
    day = as.Date(c("2024-01-01", NA, "2024-03-01")),
    stringsAsFactors = FALSE
  )
}

all_off <- list(format_headers = FALSE, freeze_header = FALSE,
                autofilter = FALSE, col_widths = NULL)

write_look <- function(x, ...) {
  path <- tempfile(fileext = ".xlsx")
  write_xlsx(x, path, ...)
}

test_that("the defaults: bold centred frozen header, filter, fitted widths", {
  path <- write_look(look_df())
  on.exit(unlink(path))
  sheet <- openpyxl_presentation(path)[[1]]
  expect_identical(sheet$freeze, "A2")
  expect_identical(sheet$filter, "A1:F4")
  expect_true(all(unlist(sheet$bold)))
  expect_true(all(unlist(sheet$centred)))
  widths <- unlist(sheet$widths)
  expect_identical(names(widths), LETTERS[1:6])
  # The 30-character name needs more room than "id"; every header fits
  # with its filter button.
  expect_gt(widths[["B"]], 30)
  expect_true(all(widths >= 4 & widths <= 60))
  expect_equal(widths[["F"]], 11.5)  # "2024-01-01" and the margins
})

test_that("each option alone changes only its own part", {
  base <- openpyxl_presentation(do.call(write_look, c(list(look_df()), all_off)))[[1]]
  expect_null(base$freeze)
  expect_null(base$filter)
  expect_false(any(unlist(base$bold)))
  expect_length(base$widths, 0)
  cases <- list(
    list(arg = list(format_headers = TRUE), field = "bold"),
    list(arg = list(freeze_header = TRUE), field = "freeze"),
    list(arg = list(autofilter = TRUE), field = "filter"),
    list(arg = list(col_widths = "auto"), field = "widths"),
    list(arg = list(col_widths = c(5, NA, 20, 8, 8, 12)), field = "widths")
  )
  for (case in cases) {
    args <- utils::modifyList(all_off, case$arg)
    sheet <- openpyxl_presentation(do.call(write_look, c(list(look_df()), args)))[[1]]
    for (field in c("bold", "freeze", "filter", "widths")) {
      if (field == case$field) {
        expect_false(identical(sheet[[field]], base[[field]]),
                     info = paste(names(case$arg), field))
      } else {
        expect_identical(sheet[[field]], base[[field]],
                         info = paste(names(case$arg), field))
      }
    }
  }
  given <- openpyxl_presentation(do.call(write_look, c(list(look_df()),
    utils::modifyList(all_off, list(col_widths = c(5, NA, 20, 8, 8, 12))))))[[1]]
  expect_identical(unlist(given$widths),
                   c(A = 5, C = 20, D = 8, E = 8, F = 12))
  one <- openpyxl_presentation(write_look(look_df(), col_widths = 9.5))[[1]]
  expect_identical(unname(unlist(one$widths)), rep(9.5, 6))
})

test_that("format_headers = FALSE alone keeps the plain style sheet", {
  path <- write_look(look_df()[c("id", "name")], format_headers = FALSE)
  plain <- tempfile(fileext = ".xlsx")
  entry_call(plain, "Sheet1", list(id = 1L))
  # The workbook entry spells out the empty fill (a reader needs it); apart
  # from that it is the one-format style sheet of the one-sheet routine.
  expect_identical(entry_member(path, "xl/styles.xml"),
                   sub("<patternFill/>", "<patternFill patternType=\"none\"/>",
                       entry_member(plain, "xl/styles.xml"), fixed = TRUE))
  unlink(c(path, plain))
})

test_that("col_names = FALSE writes no header row and nothing that needs one", {
  path <- write_look(look_df(), col_names = FALSE)
  on.exit(unlink(path))
  back <- suppressMessages(readxl::read_xlsx(path, col_names = FALSE))
  expect_identical(dim(back), c(3L, 6L))
  expect_identical(back[[1]], c(1, 2, 3))
  expect_identical(back[[2]], look_df()$name)
  sheet <- openpyxl_presentation(path)[[1]]
  expect_null(sheet$freeze)
  expect_null(sheet$filter)
  expect_length(sheet$widths, 6)  # widths still fit the cells
  expect_match(entry_member(path, "xl/worksheets/sheet1.xml"),
               "<dimension ref=\"A1:F3\"/>", fixed = TRUE)
  expect_false(grepl("definedName", entry_member(path, "xl/workbook.xml")))
  # Without a header row a sheet holds one more data row.
  tall <- list(a = seq_len(1048576))
  expect_error(write_look(tall), "1,048,576 rows and a header row",
               fixed = TRUE)
  expect_error(write_look(list(a = seq_len(1048577)), col_names = FALSE),
               "`x` has 1,048,577 rows, more than the 1,048,576 rows",
               fixed = TRUE)
})

test_that("na is written for a missing value of every kind", {
  df <- look_df()
  df$when <- as.POSIXct(c("2024-01-01 10:00", NA, "2024-01-02 11:30"),
                        tz = "UTC")
  path <- write_look(df, na = "n/a")
  on.exit(unlink(path))
  raw <- readxl::read_xlsx(path, col_types = "text")
  expect_identical(unname(unlist(raw[2, -1])), rep("n/a", ncol(df) - 1L))
  back <- readxl::read_xlsx(path, na = "n/a")
  expect_identical(back$name, df$name)
  expect_identical(back$score, c(2.5, NA, -10))
  expect_identical(back$passed, df$passed)
  expect_identical(as.Date(back$day), df$day)
  expect_equal(back$when, df$when, ignore_attr = TRUE)
  # An empty na, or NA as writexl takes it, writes no cell.
  for (na in list("", NA)) {
    xml <- entry_member(write_look(df, na = na), "xl/worksheets/sheet1.xml")
    expect_false(grepl("<c r=\"B3\"", xml, fixed = TRUE), info = deparse(na))
  }
  # Infinity stays an error cell.
  xml <- entry_member(write_look(list(x = c(Inf, NA)), na = "NA"),
                      "xl/worksheets/sheet1.xml")
  expect_match(xml, "<c r=\"A2\" t=\"e\"><v>#DIV/0!</v></c>", fixed = TRUE)
  expect_match(xml, "<c r=\"A3\" t=\"inlineStr\"><is><t>NA</t></is></c>",
               fixed = TRUE)
})

test_that("row names are written on request, as a first column", {
  df <- data.frame(x = 1:2, row.names = c("first", "second"))
  path <- write_look(df, row_names = TRUE)
  back <- readxl::read_xlsx(path, .name_repair = "minimal")
  expect_identical(names(back), c("", "x"))
  expect_identical(back[[1]], c("first", "second"))
  dropped <- readxl::read_xlsx(write_look(df))
  expect_identical(names(dropped), "x")
  expect_error(write_look(df, row_names = NA),
               "`row_names` must be TRUE or FALSE, not NA.", fixed = TRUE)
})

test_that("every sheet of a workbook gets its own filter and widths", {
  book <- list(cars = mtcars[1:5, 1:3], `it's` = iris[1:4, ])
  path <- write_look(book)
  on.exit(unlink(path))
  sheets <- openpyxl_presentation(path)
  expect_identical(vapply(sheets, `[[`, "", "filter"), c("A1:C6", "A1:E5"))
  expect_identical(vapply(sheets, `[[`, "", "freeze"), c("A2", "A2"))
  expect_identical(lengths(lapply(sheets, `[[`, "widths")), c(3L, 5L))
  expect_match(entry_member(path, "xl/workbook.xml"),
               "localSheetId=\"1\" hidden=\"1\">&apos;it&apos;&apos;s&apos;!$A$1:$E$5<",
               fixed = TRUE)
  expect_error(write_look(book, col_widths = c(10, 12, 14)),
               paste0("`col_widths` has 3 widths, but sheet \"it's\" has 5 ",
                      "columns"), fixed = TRUE)
})

test_that("writexl's call forms work unchanged", {
  df <- look_df()
  path <- write_xlsx(df)
  expect_true(file.exists(path))
  expect_match(path, "\\.xlsx$")
  expect_identical(write_xlsx(df, path, TRUE, TRUE), path)
  expect_identical(write_xlsx(df, path, col_names = TRUE,
                              format_headers = FALSE, use_zip64 = TRUE), path)
  expect_error(write_xlsx(df, path, "data"),
               "give the sheet name as `sheet = \"data\"`", fixed = TRUE)
  expect_error(write_xlsx(df, path, freze_header = TRUE),
               "unknown argument to write_xlsx(): `freze_header`: did you mean `freeze_header`?",
               fixed = TRUE)
  unlink(path)
})

test_that("LibreOffice opens the sheet frozen and filtered and keeps the filter", {
  book <- list(data = look_df(), more = mtcars[1:3, 1:2])
  path <- write_look(book, na = "n/a")
  on.exit(unlink(path))
  csv <- libreoffice_convert(path, "csv")
  lines <- readLines(csv)
  expect_identical(lines[[1]], "id,name,score,passed,kind,day")
  expect_identical(lines[[3]], "2,n/a,n/a,n/a,n/a,n/a")

  view <- libreoffice_view(path)
  expected_filters <- list(list(0L, 0L, 5L, 3L), list(0L, 0L, 1L, 3L))
  for (i in 1:2) {
    expect_identical(view$opened[[i]]$frozen_rows, 1L)
    expect_identical(view$opened[[i]]$filter, expected_filters[[i]])
    expect_identical(view$reopened[[i]]$filter, expected_filters[[i]])
  }
  # LibreOffice's own xlsx export keeps the filter where Excel looks for it.
  saved <- openpyxl_presentation(view$saved)
  expect_identical(vapply(saved, `[[`, "", "filter"), c("A1:F4", "A1:B4"))
  # Its headless export writes no pane for any workbook, even one frozen
  # through its own interface, so the frozen row is checked on opening only.
})
