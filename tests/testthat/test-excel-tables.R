# Excel tables (`table =`): one per sheet over the written range, named and
# styled, with column names as the applications require them, read back by
# openpyxl, exceljs, LibreOffice and readxl.

# Column names a table cannot take as they are: repeated (also in another
# case), empty, NA, with a line break.
awkward_df <- function() {
  df <- data.frame(1:3, c("x", "y", "z"), c(1.5, NA, 3), 4:6, 7:9, 10:12)
  names(df) <- c("a", "A", "", NA, "line\nbreak", "a")
  df
}
awkward_columns <- c("a", "A2", "Column3", "Column4", "line\nbreak", "a3")
# The table part stores the line break as a code: exceljs gives it as
# stored, openpyxl decoded.
awkward_stored <- sub("\n", "_x000a_", awkward_columns)

write_tables <- function(x, ...) {
  path <- xlsx_path()
  write_xlsx(x, path, ...)
  path
}

test_that("openpyxl reads each sheet's table: name, range, style and the header cells' names", {
  book <- list(awkward = awkward_df(), `no rows` = awkward_df()[0, ],
               cars = head(mtcars, 4)[1:3])
  path <- write_tables(book, table = TRUE)
  on.exit(unlink(path))
  sheets <- openpyxl_tables(path)
  expected <- list(
    list(name = "awkward", ref = "A1:F4", columns = awkward_columns),
    # No data rows: the header and one empty row, as a table needs one.
    list(name = "no_rows", ref = "A1:F2", columns = awkward_columns),
    list(name = "cars", ref = "A1:C5", columns = c("mpg", "cyl", "disp"))
  )
  for (i in seq_along(expected)) {
    info <- names(book)[[i]]
    table <- sheets[[i]]$tables
    expect_length(table, 1L)
    table <- table[[1]]
    expect_identical(table$name, expected[[i]]$name, info = info)
    expect_identical(table$display, expected[[i]]$name, info = info)
    expect_identical(table$ref, expected[[i]]$ref, info = info)
    expect_identical(table$filter, expected[[i]]$ref, info = info)
    expect_identical(table$header_rows, 1L, info = info)
    expect_identical(table$style, "TableStyleMedium2", info = info)
    expect_true(table$stripes, info = info)
    expect_identical(unlist(table$columns), expected[[i]]$columns, info = info)
    # The header cells hold the names the table's columns have.
    expect_identical(unlist(sheets[[i]]$first_row), expected[[i]]$columns, info = info)
    # The table's filter replaces the sheet's own.
    expect_null(sheets[[i]]$filter, info = info)
  }
  expect_false(grepl("_FilterDatabase", workbook_xml(path)))
})

test_that("table names are defined names unique in the workbook, ignoring case", {
  sheet_names <- c("my sheet", "A1", "2024", "R1C1", "r", "C", "a_b", "A B",
                   "Donn\u00e9es", "x.y", "TRUE", "_xlnm.x", "XFD1048576")
  expected <- c("my_sheet", "Table_A1", "Table_2024", "Table_R1C1", "Table_r",
                "Table_C", "a_b", "A_B_2", "Donn\u00e9es", "x.y", "Table_TRUE",
                "Table__xlnm.x", "Table_XFD1048576")
  book <- rep(list(data.frame(v = 1)), length(sheet_names))
  names(book) <- sheet_names
  path <- write_tables(book, table = "TableStyleLight9")
  on.exit(unlink(path))
  sheets <- openpyxl_tables(path)
  got <- vapply(sheets, function(s) s$tables[[1]]$name, "")
  expect_identical(got, enc2utf8(expected))
  expect_identical(unique(vapply(sheets, function(s) s$tables[[1]]$style, "")),
                   "TableStyleLight9")
})

# Each case: the arguments, and what the table's header rows, filter and
# columns become.
test_that("col_names = FALSE gives a table without header row; autofilter = FALSE one without buttons", {
  cases <- list(
    list(args = list(col_names = FALSE), header_rows = 0L, filter = NULL,
         ref = "A1:F3", first = list(1L, "x", 1.5, 4L, 7L, 10L)),
    list(args = list(autofilter = FALSE), header_rows = 1L, filter = NULL,
         ref = "A1:F4", first = as.list(awkward_columns)),
    list(args = list(), header_rows = 1L, filter = "A1:F4", ref = "A1:F4",
         first = as.list(awkward_columns))
  )
  for (case in cases) {
    info <- deparse(case$args)
    path <- do.call(write_tables, c(list(awkward_df(), table = TRUE), case$args))
    sheet <- openpyxl_tables(path)[[1]]
    table <- sheet$tables[[1]]
    expect_identical(table$header_rows, case$header_rows, info = info)
    expect_identical(table$filter, case$filter, info = info)
    expect_identical(table$ref, case$ref, info = info)
    expect_identical(unlist(table$columns), awkward_columns, info = info)
    expect_identical(sheet$first_row, case$first, info = info)
    expect_null(sheet$filter, info = info)
    unlink(path)
  }
})

test_that("`table` takes TRUE, FALSE or a built-in style's name; anything else stops before writing", {
  df <- small_df()
  path <- write_tables(df, table = "tablestyledark11")
  expect_identical(openpyxl_tables(path)[[1]]$tables[[1]]$style, "TableStyleDark11")
  unlink(path)
  path <- write_tables(df, table = FALSE)
  expect_length(openpyxl_tables(path)[[1]]$tables, 0L)
  expect_identical(openpyxl_tables(path)[[1]]$filter, "A1:B4")
  unlink(path)

  path <- xlsx_path()
  for (bad in list("TableStyleMedium29", "blue", NA, 1, c(TRUE, TRUE))) {
    expect_error(write_xlsx(df, path, table = bad),
                 "`table` must be TRUE, FALSE or a built-in table style such as \"TableStyleMedium2\" (TableStyleLight1 to 21, TableStyleMedium1 to 28, TableStyleDark1 to 11), not",
                 fixed = TRUE, info = deparse(bad))
  }
  expect_false(file.exists(path))
})

test_that("a sheet without columns gets no table, with a warning naming it", {
  path <- xlsx_path()
  on.exit(unlink(path))
  expect_warning(
    write_xlsx(list(data = small_df(), empty = data.frame()), path, table = TRUE),
    "sheet \"empty\" has no columns: no table is written on it.", fixed = TRUE)
  sheets <- openpyxl_tables(path)
  expect_length(sheets[[1]]$tables, 1L)
  expect_length(sheets[[2]]$tables, 0L)
  expect_false(any(grepl("xl/tables/table2", utils::unzip(path, list = TRUE)$Name)))
})

test_that("readxl reads the same cells with and without a table", {
  df <- data.frame(n = c(1.5, NA, 3), s = c("a", NA, "c"),
                   d = as.Date("2024-01-01") + 0:2, l = c(TRUE, FALSE, NA))
  df$link <- tw_hyperlink(c("https://r-project.org", "#Sheet1!A1", NA), c("R", "home", NA))
  plain <- write_tables(df)
  table <- write_tables(df, table = TRUE, formats = c(n = "0.00"))
  on.exit(unlink(c(plain, table)))
  expect_identical(readxl::read_xlsx(table), readxl::read_xlsx(plain))
  # The link's relationship comes first, the table's after it.
  sheet <- openpyxl_tables(table)[[1]]
  expect_identical(unlist(sheet$links), c("E2", "E3"))
  expect_identical(sheet$tables[[1]]$ref, "A1:E4")
  rels <- xlsx_member(table, "xl/worksheets/_rels/sheet1.xml.rels")
  expect_match(rels, "Id=\"rId2\" Type=\"[^\"]*/table\" Target=\"../tables/table1.xml\"")
})

test_that("LibreOffice opens every combination, finds the tables and shows the cells", {
  # Tables beside links and conditional formats, with and without header
  # row and filter buttons, on sheets with awkward names and without rows.
  book <- list(awkward = awkward_df(), `no rows` = awkward_df()[0, ],
               linked = data.frame(site = tw_hyperlink("https://r-project.org", "R")))
  cases <- list(
    list(args = list(table = TRUE, conditional_formats = list(a = xlsx_rule_cell(">", 1))),
         header = TRUE, filter = TRUE),
    list(args = list(table = "TableStyleLight1", col_names = FALSE), header = FALSE,
         filter = FALSE),
    list(args = list(table = TRUE, autofilter = FALSE, freeze_header = FALSE),
         header = TRUE, filter = FALSE)
  )
  awkward_csv <- c("a,A2,Column3,Column4,\"line\nbreak\",a3", "1,x,1.5,4,7,10",
                   "2,y,,5,8,11", "3,z,3,6,9,12")
  for (case in cases) {
    info <- deparse(case$args)
    path <- do.call(write_tables, c(list(book), case$args))
    view <- libreoffice_view(path)
    for (found in list(view$opened_tables, view$reopened_tables)) {
      found <- found[order(vapply(found, `[[`, "", "name"))]
      expect_identical(vapply(found, `[[`, "", "name"), c("awkward", "linked", "no_rows"),
                       info = info)
      expect_identical(vapply(found, `[[`, 0L, "sheet"), c(0L, 2L, 1L), info = info)
      rows <- if (case$header) c(3L, 1L, 1L) else c(2L, 0L, 0L)
      expect_identical(lapply(found, function(t) unlist(t$area)),
                       list(c(0L, 0L, 5L, rows[[1]]), c(0L, 0L, 0L, rows[[2]]),
                            c(0L, 0L, 5L, rows[[3]])), info = info)
      expect_true(all(vapply(found, `[[`, NA, "header") == case$header), info = info)
      expect_true(all(vapply(found, `[[`, NA, "filter") == case$filter), info = info)
    }
    csv <- libreoffice_csv_sheets(path, names(book))
    text <- lapply(csv, paste, collapse = "\n")
    expected <- if (case$header) {
      list(awkward_csv, awkward_csv[[1]], c("site", "R"))
    } else {
      list(awkward_csv[-1], character(), "R")
    }
    for (i in seq_along(book)) {
      expect_identical(text[[i]], paste(expected[[i]], collapse = "\n"),
                       info = paste(info, names(book)[[i]]))
    }
    unlink(c(path, view$saved))
  }
})

test_that("exceljs opens the tables and writes them again", {
  book <- list(awkward = awkward_df(), `no rows` = awkward_df()[0, ])
  path <- write_tables(book, table = "TableStyleMedium9")
  on.exit(unlink(path))
  sheets <- exceljs_tables(path)
  expect_identical(vapply(sheets, `[[`, "", "name"), names(book))
  refs <- c("A1:F4", "A1:F2")
  for (i in seq_along(sheets)) {
    table <- sheets[[i]]$tables
    expect_length(table, 1L)
    expect_identical(table[[1]]$name, c("awkward", "no_rows")[[i]])
    expect_identical(table[[1]]$ref, refs[[i]])
    expect_identical(table[[1]]$style, "TableStyleMedium9")
    expect_true(table[[1]]$header_row)
    expect_identical(unlist(table[[1]]$columns), awkward_stored)
    expect_identical(unlist(sheets[[i]]$first_row), awkward_columns)
  }
  no_header <- write_tables(awkward_df(), table = TRUE, col_names = FALSE)
  on.exit(unlink(no_header), add = TRUE)
  table <- exceljs_tables(no_header)[[1]]$tables[[1]]
  expect_false(table$header_row)
  expect_identical(table$ref, "A1:F3")
})
