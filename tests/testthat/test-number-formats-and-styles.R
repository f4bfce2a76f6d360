# Number formats per column, cell styles per column and for the header, and
# hidden columns: what openpyxl, tidyxl and LibreOffice read from the file.

report <- function() {
  data.frame(
    item = c("rent", "food", "fun"),
    cost = c(1234567.891, 380.25, NA),
    share = c(1 / 3, 0.5, 1 / 6),
    n = c(1200L, 35L, 7L),
    day = as.Date("2024-03-01") + 0:2,
    ok = c(TRUE, FALSE, NA),
    stringsAsFactors = FALSE
  )
}

test_that("number formats by column: codes, shorthands and openxlsx's classes", {
  df <- report()
  df$sci <- structure(c(12345.678, 0.00012, 1), class = "scientific")
  df$pct <- structure(c(0.1, 0.25, 1), class = "percentage")
  path <- xlsx_path()
  write_xlsx(df, path, formats = c(cost = "#,##0.00", share = "0.0%",
                                   day = "d mmm yyyy"))
  # Cells read back as numbers with their formats; the others stay General.
  book <- xlsx_openpyxl(path)
  expected <- c(item = "General", cost = "#,##0.00", share = "0.0%",
                n = "General", day = "d mmm yyyy", ok = "General",
                sci = "0.00E+00", pct = "0%")
  for (j in seq_along(expected)) {
    cell <- py_cell(book, 1, 2, j)
    expect_identical(cell[[3]], unname(expected[[j]]), label = names(expected)[[j]])
  }
  expect_identical(py_cell(book, 1, 2, 2)[1:2], list("float", "1234567.891"))
  expect_identical(py_cell(book, 1, 2, 7)[1:2], list("float", "12345.678"))
  # Shorthands name their codes, case aside.
  shorthands <- c(percent = "0%", Percentage = "0.00%", comma = "#,##0.00",
                  integer = "0", scientific = "0.00E+00", text = "@",
                  date = "yyyy-mm-dd", duration = "[h]:mm:ss",
                  currency = "\"$\"#,##0.00")
  df <- as.data.frame(as.list(seq_along(shorthands) + 0.5))
  names(df) <- paste0("c", seq_along(shorthands))
  formats <- as.list(names(shorthands))
  names(formats) <- names(df)
  write_xlsx(df, path, formats = formats)
  book <- xlsx_openpyxl(path)
  got <- vapply(seq_along(shorthands), function(j) py_cell(book, 1, 2, j)[[3]], "")
  expect_identical(got, unname(shorthands))
  unlink(path)
})

test_that("LibreOffice shows the values as their formats do", {
  df <- report()
  df$cost[3] <- -0.5
  path <- xlsx_path()
  write_xlsx(df, path, formats = list(cost = "#,##0.00", share = "0.0%",
                                      n = "#,##0", day = "dd/mm/yyyy"))
  shown <- libreoffice_shown(path)
  expect_identical(shown$cost, c("1,234,567.89", "380.25", "-0.50"))
  expect_identical(shown$share, c("33.3%", "50.0%", "16.7%"))
  expect_identical(shown$n, c("1,200", "35", "7"))
  expect_identical(shown$day, c("01/03/2024", "02/03/2024", "03/03/2024"))
  unlink(path)
})

test_that("tidyxl reads each column's number format", {
  skip_if_not_installed("tidyxl")
  path <- xlsx_path()
  write_xlsx(report(), path, formats = c(share = "0.0%", cost = "comma"))
  cells <- tidyxl::xlsx_cells(path)
  formats <- tidyxl::xlsx_formats(path)$local$numFmt
  at <- function(ref) formats[[cells$local_format_id[cells$address == ref]]]
  expect_identical(at("B2"), "#,##0.00")
  expect_identical(at("C3"), "0.0%")
  expect_identical(at("E2"), "yyyy-mm-dd")
  expect_identical(at("A2"), "General")
  unlink(path)
})

test_that("styles give cells their font, fill, border and alignment", {
  path <- xlsx_path()
  write_xlsx(report(), path,
             styles = list(
               item = xlsx_style(bold = TRUE, italic = TRUE, underline = "double",
                                 font_color = "red", font_size = 14,
                                 font_name = "Arial"),
               cost = xlsx_style(num_fmt = "#,##0.00", fill = "#FFF2CC",
                                 border = "thin", border_color = "blue"),
               day = xlsx_style(halign = "centre", valign = "top", wrap = TRUE),
               ok = xlsx_style(border = "medium", border_sides = c("top", "bottom"))
             ))
  cells <- openpyxl_styles(path)$Sheet1$cells
  item <- cells$A2
  expect_true(item$bold)
  expect_true(item$italic)
  expect_identical(item$underline, "double")
  expect_identical(item$font_color, "FFFF0000")
  expect_identical(item$size, 14)
  expect_identical(item$font, "Arial")
  cost <- cells$B3
  expect_identical(cost$format, "#,##0.00")
  expect_identical(cost$fill, "FFFFF2CC")
  expect_identical(unlist(cost$border), rep("thin", 4))
  expect_identical(cost$border_color, "FF0000FF")
  # The style reaches every cell of the column, missing ones aside.
  expect_identical(cells$B2$fill, "FFFFF2CC")
  day <- cells$E2
  expect_identical(day$format, "yyyy-mm-dd")   # the date keeps its format
  expect_identical(c(day$halign, day$valign), c("center", "top"))
  expect_true(day$wrap)
  expect_identical(cells$F2$border[3:4], list("medium", "medium"))
  expect_null(cells$F2$border[[1]])
  # Unstyled columns stay plain.
  expect_false(cells$C2$bold)
  expect_null(cells$C2$fill)
  unlink(path)
})

test_that("the header style is laid over the bold centred header", {
  path <- xlsx_path()
  header <- xlsx_style(fill = "steelblue", font_color = "white")
  write_xlsx(report(), path, header_style = header)
  a1 <- openpyxl_styles(path)$Sheet1$cells$A1
  expect_true(a1$bold)
  expect_identical(a1$halign, "center")
  expect_identical(a1$fill, "FF4682B4")
  expect_identical(a1$font_color, "FFFFFFFF")
  write_xlsx(report(), path, header_style = header, format_headers = FALSE)
  a1 <- openpyxl_styles(path)$Sheet1$cells$A1
  expect_false(a1$bold)
  expect_null(a1$halign)
  expect_identical(a1$fill, "FF4682B4")
  # A style can undo the default look.
  write_xlsx(report(), path, header_style = xlsx_style(bold = FALSE))
  expect_false(openpyxl_styles(path)$Sheet1$cells$A1$bold)
  unlink(path)
})

test_that("one style for all columns, and a number format over a style's", {
  path <- xlsx_path()
  write_xlsx(report(), path, styles = xlsx_style(font_name = "Courier New",
                                                 num_fmt = "0.000"),
             formats = c(share = "0%"))
  cells <- openpyxl_styles(path)$Sheet1$cells
  expect_identical(vapply(cells[c("A2", "B2", "C2", "F2")], `[[`, "", "font"),
                   c(A2 = "Courier New", B2 = "Courier New", C2 = "Courier New",
                     F2 = "Courier New"))
  expect_identical(cells$B2$format, "0.000")
  expect_identical(cells$C2$format, "0%")
  expect_identical(cells$A1$font, "Calibri")
  unlink(path)
})

test_that("each distinct style is in the style sheet once, across sheets", {
  path <- xlsx_path()
  same <- xlsx_style(bold = TRUE, fill = "yellow")
  write_xlsx(list(a = report(), b = report()), path,
             styles = list(item = same, cost = same, share = xlsx_style(bold = TRUE, fill = "#FFFF00")),
             formats = c(n = "0.0%", ok = "0.0%"))
  styles <- xlsx_member(path, "xl/styles.xml")
  count <- function(pattern) lengths(regmatches(styles, gregexpr(pattern, styles)))
  # Plain, header, the yellow bold style, the percent and the date format.
  expect_match(styles, "<cellXfs count=\"5\">", fixed = TRUE)
  expect_identical(count("<fill><patternFill patternType=\"solid\">"), 1L)
  expect_identical(count("<numFmt "), 2L)
  xml <- sheet_xml(path, 2L)
  style_of <- function(ref) sub(".* s=\"([0-9]+)\".*", "\\1", cell_xml(xml, ref))
  expect_identical(style_of("A2"), style_of("B2"))
  expect_identical(style_of("A2"), style_of("C3"))
  expect_identical(style_of("D2"), style_of("F2"))
  unlink(path)
})

test_that("infinite numbers stay error cells under a number format, not under a date's", {
  df <- data.frame(x = c(Inf, 1.5), day = as.Date(c(Inf, 0), origin = "2024-01-01"))
  xml <- write_and_read(df, formats = c(x = "0.0"),
                        styles = list(day = xlsx_style(bold = TRUE)))
  expect_match(cell_xml(xml, "A2"), "t=\"e\"><v>#DIV/0!</v>", fixed = TRUE)
  expect_match(cell_xml(xml, "A2"), " s=\"[0-9]+\"")
  expect_true(is.na(cell_xml(xml, "B2")))
  expect_match(cell_xml(xml, "B3"), " s=\"[0-9]+\"><v>45292")
})

test_that("every kind of cell carries its column's style, missing-value text too", {
  df <- data.frame(l = c(TRUE, NA), i = c(1L, NA), d = c(1.5, NA),
                   t = c("a", NA), f = factor(c("u", NA)), stringsAsFactors = FALSE)
  path <- xlsx_path()
  write_xlsx(df, path, na = "-", styles = xlsx_style(italic = TRUE))
  cells <- openpyxl_styles(path)$Sheet1$cells
  refs <- c(paste0(LETTERS[1:5], 2), paste0(LETTERS[1:5], 3))
  expect_true(all(vapply(cells[refs], `[[`, NA, "italic")))
  book <- xlsx_openpyxl(path)
  expect_identical(py_cell(book, 1, 3, 2)[1:2], list("str", "-"))
  unlink(path)
})

test_that("hidden columns are hidden and keep their cells", {
  path <- xlsx_path()
  write_xlsx(report(), path, hidden_cols = c("ok", "cost"))
  expect_setequal(unlist(openpyxl_styles(path)$Sheet1$hidden), c("B", "F"))
  expect_identical(readxl::read_xlsx(path)$cost[1:2], c(1234567.891, 380.25))
  # Widths stay beside the hidden flag.
  write_xlsx(report(), path, hidden_cols = "ok", col_widths = 12)
  xml <- sheet_xml(path)
  expect_match(xml, "<col min=\"6\" max=\"6\" width=\"12\\.?0?\" customWidth=\"1\" hidden=\"1\"/>")
  unlink(path)
})

test_that("LibreOffice opens a workbook with every kind of style", {
  path <- xlsx_path()
  all_of_it <- xlsx_style(num_fmt = "#,##0.00;[Red]-#,##0.00", bold = TRUE,
                          italic = TRUE, underline = TRUE, font_color = "navy",
                          font_size = 9.5, font_name = "DejaVu Sans",
                          fill = "lightgrey", border = "dashed",
                          border_color = "grey40", halign = "right",
                          valign = "center", wrap = TRUE)
  write_xlsx(list(one = report(), two = report()), path,
             styles = list(cost = all_of_it, item = all_of_it),
             formats = c(share = "0.0%", day = "[$-409]mmmm d, yyyy"),
             header_style = xlsx_style(fill = "black", font_color = "white"),
             hidden_cols = "n")
  shown <- libreoffice_shown(path)
  expect_identical(names(shown), names(report()))
  expect_identical(shown$cost[1:2], c("1,234,567.89", "380.25"))
  expect_identical(shown$day[[1]], "March 1, 2024")
  unlink(path)
})

test_that("writexl's xl_format() is taken as a style; what has no counterpart is named", {
  # The shape writexl 2.x gives xl_format(xl_font(...), xl_fill(...), ...).
  xl <- structure(list(
    font = list(bold = TRUE, color = 0xFF0000L, size = 12, strikeout = TRUE),
    fill = list(background = 0xFFFF00L, pattern = "solid"),
    border = list(left = "thin", right = "thin", top = "thin", bottom = "thin",
                  bottom_color = 0x0000FFL),
    align = list(horizontal = "center", rotation = 45),
    num_format = list(format = "0.0%")
  ), class = "xl_format")
  path <- xlsx_path()
  expect_warning(write_xlsx(report(), path, styles = list(share = xl)),
                 "`styles\\$share`: writexl format settings .* dropped: font\\$strikeout, align\\$rotation")
  c2 <- openpyxl_styles(path)$Sheet1$cells$C2
  expect_identical(c2$format, "0.0%")
  expect_true(c2$bold)
  expect_identical(c2$font_color, "FFFF0000")
  expect_identical(c2$fill, "FFFFFF00")
  expect_identical(unlist(c2$border), rep("thin", 4))
  expect_identical(c2$halign, "center")
  unlink(path)
})

test_that("styling arguments are checked, naming the argument and the fix", {
  df <- report()
  cases <- list(
    list(list(formats = c(shares = "0%", cost = "0", nope = "0")),
         "`formats` names columns that `x` does not have: \"shares\", \"nope\""),
    list(list(styles = list(costs = xlsx_style(bold = TRUE))),
         "`styles` names a column that `x` does not have: \"costs\""),
    list(list(hidden_cols = "okay"),
         "`hidden_cols` names a column that `x` does not have: \"okay\""),
    list(list(formats = c("0%")), "`formats` must name a format for each column"),
    list(list(formats = list(cost = NA)), "`formats\\$cost` must be one number format code"),
    list(list(formats = c(cost = "0.0\"%")), "quote .* is not closed"),
    list(list(formats = c(cost = "[Red0.0")), "bracket .* is not closed"),
    list(list(formats = c(cost = strrep("0", 256))), "longer than the 255 bytes"),
    list(list(styles = list(cost = list(bold = TRUE))),
         "`styles\\$cost` must be a style made with xlsx_style()"),
    list(list(styles = list(xlsx_style(bold = TRUE), xlsx_style())),
         "`styles` must be one style for every column or a named list"),
    list(list(header_style = "bold"), "`header_style` must be a style"),
    list(list(hidden_cols = 3), "`hidden_cols` must be column names")
  )
  for (case in cases) {
    expect_error(do.call(write_xlsx, c(list(df, xlsx_path()), case[[1]])),
                 case[[2]], label = deparse(case[[1]]))
  }
  style_cases <- list(
    list(list(font_color = "nocolour"), "`font_color` must be one colour"),
    list(list(fill = c("red", "blue")), "`fill` must be one colour"),
    list(list(bold = NA), "`bold` must be TRUE or FALSE"),
    list(list(font_size = 0), "`font_size` must be one number of points from 1 to 409"),
    list(list(font_name = strrep("x", 32)), "`font_name` must be one font name of 1 to 31 bytes"),
    list(list(border = "wavy"), "`border` must be one of \"thin\""),
    list(list(border_sides = "middle"), "`border_sides` must be one or more of"),
    list(list(halign = "middle"), "`halign` must be one of"),
    list(list(valign = "left"), "`valign` must be one of"),
    list(list(underline = "triple"), "`underline` must be one of"),
    list(list(num_fmt = ""), "`num_fmt` must be one number format code")
  )
  for (case in style_cases) {
    expect_error(do.call(xlsx_style, case[[1]]), case[[2]], label = deparse(case[[1]]))
  }
})

test_that("a style prints what it sets", {
  expect_output(print(xlsx_style(bold = TRUE, fill = "red")),
                "<tabweave style>\n  bold TRUE\n  fill FFFF0000")
  expect_output(print(xlsx_style()), "nothing set")
})
