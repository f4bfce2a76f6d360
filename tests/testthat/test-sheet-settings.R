# Per-sheet settings: xlsx_sheet() wrappers and writexl 2.x's xl_sheet()
# objects in a list of data frames, their settings laid over the call's for
# their sheet alone, read back by openpyxl and readxl.

# Per sheet, as openpyxl reads it (see openpyxl_tables()), with the styles
# of its tables.
openpyxl_sheet_settings <- function(path) {
  lapply(openpyxl_tables(path), function(sheet) {
    sheet$tables <- lapply(sheet$tables, `[[`, "style")
    sheet
  })
}

test_that("a sheet's own settings take the place of the call's for that sheet only", {
  cars <- head(mtcars)[1:3]
  book <- list(
    own = xlsx_sheet(cars, formats = c(mpg = "0.0"), table = TRUE, col_widths = NA,
                     hidden_cols = "cyl"),
    flat = xlsx_sheet(cars, col_widths = 14, freeze_header = FALSE, table = FALSE,
                      autofilter = FALSE),
    plain = cars
  )
  path <- xlsx_path()
  on.exit(unlink(path))
  write_xlsx(book, path, table = "TableStyleDark1", formats = c(disp = "0"))
  sheets <- openpyxl_sheet_settings(path)
  expect_identical(vapply(sheets, `[[`, "", "name"), names(book))
  own <- sheets[[1]]
  expect_identical(unlist(own$tables), "TableStyleMedium2")
  expect_identical(unlist(own$formats), c("0.0", "General", "General"))
  expect_identical(unlist(own$hidden), "B")
  expect_identical(own$freeze, "A2")
  flat <- sheets[[2]]
  expect_length(flat$tables, 0L)
  expect_null(flat$freeze)
  expect_null(flat$filter)
  expect_identical(unique(unlist(flat$widths)), 14)
  plain <- sheets[[3]]
  expect_identical(unlist(plain$tables), "TableStyleDark1")
  expect_identical(unlist(plain$formats), c("General", "General", "0"))
  expect_length(plain$hidden, 0L)
  # The cells are the data's, whatever the settings.
  for (i in seq_along(book)) {
    expect_equal(as.data.frame(readxl::read_xlsx(path, sheet = i)), cars,
                 ignore_attr = TRUE, info = names(book)[[i]])
  }
})

test_that("xlsx_sheet() alone is one sheet, checks its settings as write_xlsx() does, and prints", {
  path <- xlsx_path()
  on.exit(unlink(path))
  write_xlsx(xlsx_sheet(small_df(), table = "TableStyleLight9"), path, sheet = "one")
  sheets <- openpyxl_sheet_settings(path)
  expect_identical(sheets[[1]]$name, "one")
  expect_identical(unlist(sheets[[1]]$tables), "TableStyleLight9")

  refusals <- list(
    list(quote(xlsx_sheet(small_df(), table = "blue")), "`table` must be TRUE, FALSE"),
    list(quote(xlsx_sheet(small_df(), formats = "0.0")), "`formats` must name a format"),
    list(quote(xlsx_sheet(small_df(), col_widths = -1)), "`col_widths` must be above 0"),
    list(quote(xlsx_sheet(small_df(), freeze_header = NA)), "`freeze_header` must be TRUE or FALSE"),
    list(quote(xlsx_sheet(list(a = small_df(), b = small_df()))), "one sheet's data")
  )
  for (case in refusals) {
    expect_error(eval(case[[1]]), case[[2]], fixed = TRUE, info = deparse(case[[1]]))
  }
  # A name the sheet does not have is an error, as for the call's.
  expect_error(write_xlsx(list(a = xlsx_sheet(small_df(), formats = c(zz = "0"))), path),
               "`formats` names a column that `x` does not have: \"zz\"", fixed = TRUE)
  expect_output(print(xlsx_sheet(small_df(), table = TRUE, col_widths = 9)),
                "<tabweave sheet> 3 rows x 2 columns; own settings: col_widths, table",
                fixed = TRUE)
})

test_that("writexl's xl_sheet() objects bring the settings that map onto ours, and one warning for the rest", {
  skip_if_not_installed("writexl", "2.0")
  wx <- asNamespace("writexl")
  wx_sheet <- wx$xl_sheet(
    data.frame(a = c(1.25, 2.5), b = c("x", "y")),
    cols = list(wx$xl_col_spec("a", format = wx$xl_num_format("0.0"), width = 12),
                wx$xl_col_spec("b", hidden = TRUE)),
    freeze = c(1, 0), autofilter = TRUE, table = wx$xl_table(style = "light 9"),
    tab_color = "red", zoom = 120)
  other <- wx$xl_sheet(data.frame(n = 1:2), zoom = 90)
  path <- xlsx_path()
  on.exit(unlink(path))
  expect_warning(
    write_xlsx(list(wx = wx_sheet, other = other, plain = small_df()), path),
    paste0("writexl sheet settings with no counterpart here were dropped (sheet \"wx\": ",
           "tab_color, zoom; sheet \"other\": zoom)."), fixed = TRUE)
  sheets <- openpyxl_sheet_settings(path)
  expect_identical(unlist(sheets[[1]]$tables), "TableStyleLight9")
  expect_identical(unlist(sheets[[1]]$formats), c("0.0", "General"))
  expect_identical(sheets[[1]]$widths$A, 12)
  expect_identical(unlist(sheets[[1]]$hidden), "B")
  expect_identical(sheets[[1]]$freeze, "A2")
  # Settings an xl_sheet() leaves at writexl's defaults keep the call's.
  expect_identical(sheets[[2]]$filter, "A1:A3")
  expect_equal(readxl::read_xlsx(path, sheet = 1)$a, c(1.25, 2.5))
  expect_identical(readxl::read_xlsx(path, sheet = 2)$n, c(1, 2))
})
