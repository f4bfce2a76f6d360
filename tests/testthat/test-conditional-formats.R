# Conditional formats on columns: the rules openpyxl reads back, what
# LibreOffice makes of them, where they sit in the worksheet, and the
# refusals of malformed rules.

sales <- function() {
  data.frame(
    region = c("North", "South", "East", "West", "say \"hi\" *"),
    amount = c(120, 80, 310, 45, 10),
    growth = c(0.12, -0.05, 0.3, 0.01, 0.2),
    note = c("ok", "late delivery", "ok", "Late payment", "x"),
    day = as.Date("2024-01-01") + 0:4,
    stringsAsFactors = FALSE
  )
}

every_kind <- function() {
  list(
    amount = list(
      xlsx_rule_cell(">", 100, style = xlsx_style(fill = "#C6EFCE",
                                                  font_color = "#006100")),
      xlsx_rule_cell("<=", 45.5),
      xlsx_data_bar("steelblue"),
      xlsx_rule_top(2, style = xlsx_style(bold = TRUE, border = "thin"))),
    growth = list(
      xlsx_color_scale(c("#F8696B", "#FFEB84", "#63BE7B")),
      xlsx_color_scale(c("white", "#63BE7B"), values = c(-0.1, NA))),
    note = xlsx_rule_contains("late", style = xlsx_style(italic = TRUE,
                                                          underline = TRUE)),
    region = list(xlsx_rule_contains("say \"hi\" *"),
                  xlsx_rule_cell("!=", "North", style = xlsx_style(num_fmt = "0.000"))),
    day = list(xlsx_rule_cell("between", as.Date(c("2024-01-02", "2024-01-03"))),
               xlsx_rule_top(40, percent = TRUE, bottom = TRUE,
                             style = xlsx_style(font_color = "blue")))
  )
}

test_that("openpyxl reads every kind of rule with its range, priority and look", {
  path <- xlsx_path()
  write_xlsx(sales(), path, conditional_formats = every_kind())
  rules <- openpyxl_rules(path)$Sheet1
  expect_length(rules, 11L)
  # Priorities run 1, 2, ... in the order the rules were given.
  expect_identical(vapply(rules, `[[`, 0L, "priority"), 1:11)
  field <- function(name) vapply(rules, function(r) r[[name]] %||% NA_character_, "")
  expect_identical(field("range"), rep(c("B2:B6", "C2:C6", "D2:D6", "A2:A6", "E2:E6"),
                                        c(4, 2, 1, 2, 2)))
  expect_identical(field("type"), c("cellIs", "cellIs", "dataBar", "top10",
                                    "colorScale", "colorScale", "containsText",
                                    "containsText", "cellIs", "cellIs", "top10"))
  expect_identical(field("operator")[c(1, 2, 7, 8, 9, 10)],
                   c("greaterThan", "lessThanOrEqual", "containsText",
                     "containsText", "notEqual", "between"))
  formulas <- lapply(rules, function(r) unlist(r$formula))
  expect_identical(formulas[[1]], "100")
  expect_identical(formulas[[2]], "45.5")
  # Text is matched literally from the range's first cell, quotes doubled.
  expect_identical(formulas[[7]], "NOT(ISERROR(SEARCH(\"late\",D2)))")
  expect_identical(rules[[8]]$text, "say \"hi\" *")
  expect_identical(formulas[[8]], "NOT(ISERROR(SEARCH(\"say \"\"hi\"\" ~*\",A2)))")
  expect_identical(formulas[[9]], "\"North\"")
  # Dates compare as the serial numbers their cells hold.
  expect_identical(formulas[[10]], c("45293", "45294"))

  # Top and bottom N.
  expect_identical(rules[[4]][c("rank", "bottom", "percent")],
                   list(rank = 2L, bottom = NULL, percent = NULL))
  expect_identical(rules[[11]][c("rank", "bottom", "percent")],
                   list(rank = 40L, bottom = TRUE, percent = TRUE))

  # The looks: the default light red, and each style's own fields.
  expect_identical(rules[[2]]$look[c("font_color", "fill")],
                   list(font_color = "FF9C0006", fill = "FFFFC7CE"))
  expect_identical(rules[[1]]$look[c("font_color", "fill")],
                   list(font_color = "FF006100", fill = "FFC6EFCE"))
  expect_true(rules[[4]]$look$bold)
  expect_identical(rules[[4]]$look$border, "thin")
  expect_true(rules[[7]]$look$italic)
  expect_identical(rules[[7]]$look$underline, "single")
  expect_identical(rules[[9]]$look$num_fmt, "0.000")
  expect_identical(rules[[11]]$look$font_color, "FF0000FF")

  # Scales and bars: their values and colours.
  expect_identical(rules[[5]]$points,
                   list(list("min", NULL), list("percentile", 50), list("max", NULL)))
  expect_identical(unlist(rules[[5]]$colors), c("FFF8696B", "FFFFEB84", "FF63BE7B"))
  expect_identical(rules[[6]]$points, list(list("num", -0.1), list("max", NULL)))
  expect_identical(unlist(rules[[6]]$colors), c("FFFFFFFF", "FF63BE7B"))
  expect_identical(rules[[3]]$points, list(list("min", NULL), list("max", NULL)))
  expect_identical(unlist(rules[[3]]$colors), "FF4682B4")
  unlink(path)
})

test_that("each distinct rule style is stored once, after the cell styles", {
  path <- xlsx_path()
  same <- xlsx_style(fill = "yellow", bold = TRUE)
  write_xlsx(sales(), path, styles = list(amount = xlsx_style(bold = TRUE)),
             conditional_formats = list(
               amount = list(xlsx_rule_cell(">", 1, style = same),
                             xlsx_rule_cell("<", 0)),
               growth = list(xlsx_rule_cell(">", 1, style = same),
                             xlsx_rule_cell("<", 0, style = xlsx_style(bold = FALSE)))))
  styles <- xlsx_member(path, "xl/styles.xml")
  expect_match(styles, "<dxfs count=\"3\">", fixed = TRUE)
  expect_match(styles, "</cellStyles>\n  <dxfs", fixed = TRUE)
  # FALSE is written: it undoes the column's own bold where the rule holds.
  expect_match(styles, "<dxf><font><b val=\"0\"/></font></dxf>", fixed = TRUE)
  rules <- openpyxl_rules(path)$Sheet1
  expect_identical(vapply(rules, function(r) r$look$fill %||% "", ""),
                   c("FFFFFF00", "FFFFC7CE", "FFFFFF00", ""))
  unlink(path)
})

test_that("rules sit after the filter and before the links and margins", {
  df <- sales()
  df$link <- tw_hyperlink(rep("https://www.r-project.org", 5), "R")
  path <- xlsx_path()
  write_xlsx(df, path, conditional_formats = list(amount = xlsx_data_bar()))
  elements <- worksheet_elements(path)
  at <- match(c("sheetData", "autoFilter", "conditionalFormatting",
                "hyperlinks", "pageMargins"), elements)
  expect_false(anyNA(at))
  expect_false(is.unsorted(at))
  unlink(path)
})

test_that("ranges follow the written rows: header, no header, row names, sheets", {
  path <- xlsx_path()
  rule <- list(amount = xlsx_rule_cell(">", 100))
  ranges <- function() {
    vapply(openpyxl_rules(path), function(s) {
      paste(vapply(s, `[[`, "", "range"), collapse = " ")
    }, "")
  }
  write_xlsx(sales(), path, col_names = FALSE, conditional_formats = rule)
  expect_identical(ranges(), c(Sheet1 = "B1:B5"))
  write_xlsx(sales(), path, row_names = TRUE, conditional_formats = rule)
  expect_identical(ranges(), c(Sheet1 = "C2:C6"))
  # Each sheet with a column of that name gets the rule over its own rows;
  # a sheet without one gets none, as does a sheet without rows.
  two <- list(a = sales(), b = sales()[1:2, c("note", "amount")],
              c = data.frame(x = 1), d = sales()[0, ])
  write_xlsx(two, path, conditional_formats = rule)
  expect_identical(ranges(), c(a = "B2:B6", b = "B2:B3", c = "", d = ""))
  expect_false(grepl("conditionalFormatting", xlsx_member(path, "xl/worksheets/sheet4.xml")))
  # Columns of the same name each get the rule.
  dup <- data.frame(amount = 1:2, amount = 3:4, check.names = FALSE)
  write_xlsx(dup, path, conditional_formats = rule)
  expect_identical(ranges(), c(Sheet1 = "A2:A3 B2:B3"))
  unlink(path)
})

test_that("LibreOffice opens every rule and keeps them when it saves the workbook", {
  path <- xlsx_path()
  write_xlsx(sales(), path, conditional_formats = every_kind())
  # A PDF rendering succeeds only when LibreOffice could load the workbook.
  pdf <- libreoffice_convert(path, "pdf")
  expect_true(file.size(pdf) > 0)
  saved <- libreoffice_convert(path, "xlsx")
  rules <- openpyxl_rules(saved)$Sheet1
  # Its export names the same kinds over the same ranges.
  kinds <- vapply(rules, function(r) paste(r$range, r$type), "")
  expect_setequal(unique(kinds), c(
    "B2:B6 cellIs", "B2:B6 dataBar", "B2:B6 top10", "C2:C6 colorScale",
    "D2:D6 containsText", "A2:A6 containsText", "A2:A6 cellIs", "E2:E6 cellIs",
    "E2:E6 top10"))
  scales <- Filter(function(r) r$type == "colorScale", rules)
  expect_true(list(c("FFF8696B", "FFFFEB84", "FF63BE7B")) %in%
                lapply(scales, function(r) unlist(r$colors)))
  unlink(c(path, dirname(pdf), dirname(saved)), recursive = TRUE)
})

test_that("tidyxl and readxl read the cells of a workbook with rules as without", {
  skip_if_not_installed("tidyxl")
  skip_if_not_installed("readxl")
  path <- xlsx_path()
  plain <- xlsx_path()
  write_xlsx(sales(), path, conditional_formats = every_kind())
  write_xlsx(sales(), plain)
  expect_identical(readxl::read_xlsx(path), readxl::read_xlsx(plain))
  cells <- tidyxl::xlsx_cells(path)
  expect_identical(cells[c("address", "data_type", "numeric", "character")],
                   tidyxl::xlsx_cells(plain)[c("address", "data_type", "numeric",
                                               "character")])
  unlink(c(path, plain))
})

test_that("comparison values become what the cells hold", {
  cases <- list(
    list(100L, 100),
    list(-2.5, -2.5),
    list(as.Date("2024-01-01"), 45292),
    # Date-times in the wall-clock time R shows, in the value's own zone.
    list(as.POSIXct("2024-01-01 12:00", tz = "America/New_York"), 45292.5),
    list(as.POSIXct("2024-01-01 06:00", tz = "UTC"), 45292.25),
    list(as.difftime(36, units = "hours"), 1.5)
  )
  for (case in cases) {
    expect_identical(xlsx_rule_cell(">", case[[1]])$values, case[[2]],
                     label = format(case[[1]]))
  }
  expect_identical(xlsx_rule_cell("==", "ok")$values, "ok")
  expect_identical(xlsx_rule_cell("between", c(2, 1))$values, c(1, 2))
})

test_that("writexl's xl_format() is taken as a rule's style", {
  skip_if_not_installed("writexl")
  skip_if_not(exists("xl_format", asNamespace("writexl")))
  wx <- asNamespace("writexl")
  rule <- xlsx_rule_cell(">", 1, style = wx$xl_format(wx$xl_fill(background = "#FFEB9C"),
                                                      wx$xl_font(bold = TRUE)))
  expect_identical(unclass(rule$style)[c("bold", "fill")],
                   list(bold = TRUE, fill = "FFFFEB9C"))
})

test_that("writexl's xl_sheet() conditional formats become rules where they map", {
  skip_if_not_installed("writexl")
  skip_if_not(exists("xl_cond_cell", asNamespace("writexl")))
  wx <- asNamespace("writexl")
  df <- sales()
  sheet <- wx$xl_sheet(df, conditional = list(
    wx$xl_cond_cell("B2:B6", criteria = ">", value = 100,
                    format = wx$xl_format(wx$xl_fill(background = "#C6EFCE"))),
    wx$xl_cond_cell("B2:C6", criteria = "between", min = 0, max = 50),
    wx$xl_cond_cell("D2:D6", type = "text", criteria = "contains", value = "late"),
    wx$xl_cond_cell(list(rows = 1:5, cols = 2), type = "bottom", value = 2),
    wx$xl_cond_scale("C2:C6", colors = c("white", "#63BE7B")),
    wx$xl_cond_bar("B2:B6", color = "#638EC6", solid = TRUE),
    wx$xl_cond_icons("C2:C6"),
    wx$xl_cond_cell("D2:D6", type = "text", criteria = "begins with", value = "x"),
    wx$xl_cond_scale("B2:C6", colors = c("red", "green"))))
  path <- xlsx_path()
  expect_warning(write_xlsx(list(s = sheet), path),
                 paste0("conditional: xl_cond_bar\\(\"B2:B6\"\\)'s bar_solid.*",
                        "icon sets.*text rule \"begins with\".*several columns"))
  rules <- openpyxl_rules(path)$s
  got <- vapply(rules, function(r) paste(r$range, r$type, paste(unlist(r$formula), collapse = ",")), "")
  expect_identical(got, c("B2:B6 cellIs 100", "B2:B6 cellIs 0,50", "B2:B6 top10 ",
                          "B2:B6 dataBar ", "C2:C6 cellIs 0,50", "C2:C6 colorScale ",
                          "D2:D6 containsText NOT(ISERROR(SEARCH(\"late\",D2)))"))
  expect_identical(rules[[1]]$look$fill, "FFC6EFCE")
  expect_true(rules[[3]]$bottom)
  unlink(path)
})

test_that("rule constructors print what they do", {
  expect_output(print(xlsx_rule_cell(">=", 10)), "cells >= 10")
  expect_output(print(xlsx_rule_cell("between", c(1, 2))), "cells between 1 and 2")
  expect_output(print(xlsx_rule_contains("late")), "cells containing \"late\"")
  expect_output(print(xlsx_rule_top(5, percent = TRUE, bottom = TRUE)), "bottom 5% values")
  expect_output(print(xlsx_color_scale(c("red", "blue"))), "#FF0000 to #0000FF")
  expect_output(print(xlsx_data_bar("red")), "data bar #FF0000")
})

test_that("malformed rules and arguments stop with a message naming the fix", {
  cases <- list(
    list(quote(xlsx_rule_cell(">>", 1)), "`operator` must be one of"),
    list(quote(xlsx_rule_cell("between", 1)), "two values \\(lower and upper bound\\)"),
    list(quote(xlsx_rule_cell(">", c(1, 2))), "`value` must be one value"),
    list(quote(xlsx_rule_cell(">", NA)), "`value` must be one value"),
    list(quote(xlsx_rule_cell(">", Inf)), "finite numbers"),
    list(quote(xlsx_rule_cell(">", "a")), "text is compared with \"==\" and \"!=\""),
    list(quote(xlsx_rule_cell(">", list(1))), "numbers, dates, date-times or text"),
    list(quote(xlsx_rule_cell("==", strrep("a", 256))), "at most 255 characters"),
    list(quote(xlsx_rule_cell(">", as.Date("1800-01-01"))), "from 1900-03-01"),
    list(quote(xlsx_rule_cell(">", 1, style = "red")), "`style` must be a style"),
    list(quote(xlsx_rule_cell(">", 1, style = xlsx_style(halign = "left"))),
         "drop `halign`"),
    list(quote(xlsx_rule_cell(">", 1, style = xlsx_style(font_size = 20, wrap = TRUE))),
         "drop `font_size`, `wrap`"),
    list(quote(xlsx_rule_contains("")), "`text` must be one non-empty string"),
    list(quote(xlsx_rule_contains(c("a", "b"))), "`text` must be one non-empty string"),
    list(quote(xlsx_rule_contains(strrep("*", 128))), "at most 255 characters"),
    list(quote(xlsx_rule_top(0)), "`n` must be a whole number from 1 to 1000"),
    list(quote(xlsx_rule_top(2.5)), "`n` must be a whole number"),
    list(quote(xlsx_rule_top(101, percent = TRUE)), "from 1 to 100 \\(percent\\)"),
    list(quote(xlsx_rule_top(3, bottom = NA)), "`bottom` must be TRUE or FALSE"),
    list(quote(xlsx_color_scale("red")), "`colors` must be two or three colours"),
    list(quote(xlsx_color_scale(c("red", "nocolour"))), "`colors\\[2\\]` must be one colour"),
    list(quote(xlsx_color_scale(c("red", "blue"), values = 1)), "one number per colour"),
    list(quote(xlsx_color_scale(c("red", "blue"), values = c(2, 1))), "must rise"),
    list(quote(xlsx_data_bar(c("red", "blue"))), "`color` must be one colour")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), case[[2]], label = deparse(case[[1]]))
  }

  df <- sales()
  path <- xlsx_path()
  writes <- list(
    list(list(amount = 1), "`conditional_formats\\$amount` must be a rule"),
    list(list(amount = list(xlsx_data_bar(), "x")), "`conditional_formats\\$amount` must be"),
    list(list(xlsx_data_bar()), "`conditional_formats` must be a list naming the column"),
    list(xlsx_data_bar(), "`conditional_formats` must be a list naming the column"),
    list(list(amout = xlsx_data_bar(), grwth = xlsx_data_bar()),
         "`conditional_formats` names columns that `x` does not have: \"amout\", \"grwth\"")
  )
  for (case in writes) {
    expect_error(write_xlsx(df, path, conditional_formats = case[[1]]), case[[2]])
  }
  expect_false(file.exists(path))
})

test_that("the native entry refuses malformed rules as internal errors", {
  sheet <- function(rule) {
    list(name = "s", columns = list(c(1, 2)), names = "a", formats = 0L,
         conditional_formats = list(rule))
  }
  options <- list(level = 1L, threads = 1L)
  path <- xlsx_path()
  bad <- list(
    list(list(column = 2L, type = "data_bar", colors = "FF000000"), "`column`"),
    list(list(column = 1L, type = "scale", colors = "FF000000"), "`type`"),
    list(list(column = 1L, type = "data_bar", colors = "red"), "AARRGGBB"),
    list(list(column = 1L, type = "color_scale", colors = rep("FF000000", 4)),
         "two or three colours"),
    list(list(column = 1L, type = "cell", operator = ">", values = 1,
              style = list(halign = "left")), "only cells take"),
    list(list(column = 1L, type = "cell", operator = "between", values = 1,
              style = list()), "one \\(two for between\\)"),
    list(list(column = 1L, type = "top", rank = 0L, style = list()), "1..1000"),
    list(list(column = 1L, type = "top", rank = 101L, percent = TRUE, style = list()),
         "percent is above 100"),
    list(list(column = 1L, type = "contains", style = list()), "`text`")
  )
  for (case in bad) {
    expect_error(.Call(tabweave:::c_write_workbook, path, list(sheet(case[[1]])), options),
                 paste0("internal error in tabweave: sheet 1: .*", case[[2]]))
  }
  expect_false(file.exists(path))
})
