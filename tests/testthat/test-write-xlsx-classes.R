# Columns of a class the writer has no cell type for are written as the text
# their class shows, or left empty, with one warning naming them: never as
# the bare codes or internal units underneath. Read back with readxl.

read_back <- function(df, ...) {
  skip_if_not_installed("readxl")
  path <- xlsx_path()
  on.exit(unlink(path))
  write_xlsx(df, path, ...)
  as.data.frame(readxl::read_xlsx(path, col_types = "text"))
}

test_that("a class with a format() or as.character() method writes its text", {
  cases <- list(
    list(col = as.octmode(c(8L, 64L, NA)), class = "octmode",
         text = c("010", "100", NA)),
    list(col = as.hexmode(c(255L, 16L, 1L)), class = "hexmode",
         text = c("ff", "10", "01")),
    list(col = utils::as.roman(c(1L, 4L, 12L)), class = "roman",
         text = c("I", "IV", "XII")),
    list(col = numeric_version(c("1.2.3", "10.0", "2")),
         class = "numeric_version", text = c("1.2.3", "10.0", "2"))
  )
  for (case in cases) {
    df <- data.frame(n = 1:3)
    df$v <- case$col
    got <- NULL
    expect_warning(
      got <- read_back(df),
      paste0("column `v` (", case$class, ") has a class with no cell type: ",
             "written as the text"),
      fixed = TRUE)
    expect_identical(got$v, case$text, info = case$class)
  }
})

test_that("classes are named in one warning per sheet, with the empty ones apart", {
  df <- data.frame(n = 1:2)
  df$a <- as.octmode(1:2)
  df$b <- structure(c(10, 20), class = "no_method_here")
  df$c <- utils::as.roman(1:2)
  path <- xlsx_path()
  on.exit(unlink(path))
  warnings <- character()
  withCallingHandlers(
    write_xlsx(df, path),
    warning = function(w) {
      warnings <<- c(warnings, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_length(warnings, 2L)
  expect_match(warnings[[1]], paste0(
    "cannot write column `b` (class no_method_here without a format() ",
    "method): left empty"), fixed = TRUE)
  expect_match(warnings[[2]], "columns `a` (octmode), `c` (roman) have classes",
               fixed = TRUE)
  # The codes 10 and 20 are written nowhere.
  xml <- sheet_xml(path)
  expect_false(grepl("<v>10</v>|<v>20</v>", xml))
  expect_identical(cell_xml(xml, "C2"), NA_character_)
})

test_that("I() is looked through and text classes stay text, silently", {
  df <- data.frame(n = 1:2)
  df$asis <- I(c(1.5, 2))
  df$said <- noquote(c("p", "q"))
  df$glued <- structure(c("r", "s"), class = c("glue", "character"))
  xml <- NULL
  expect_silent(xml <- write_and_read(df))
  expect_identical(cell_xml(xml, "B2"), "<c r=\"B2\"><v>1.5</v></c>")
  expect_identical(cell_xml(xml, "C3"), text_cell("C3", "q"))
  expect_identical(cell_xml(xml, "D2"), text_cell("D2", "r"))
})

test_that("data.table's ITime is written as its clock text", {
  skip_if_not_installed("data.table")
  df <- data.frame(n = 1:2)
  df$t <- data.table::as.ITime(c("09:30:00", "23:59:59"))
  got <- NULL
  expect_warning(got <- read_back(df), "column `t` (ITime)", fixed = TRUE)
  expect_identical(got$t, c("09:30:00", "23:59:59"))
})

test_that("other writers' cell classes are never written as their codes", {
  df <- data.frame(n = c(21, 2))
  df$x <- xl_cells(list(xl_record(formula = "=A2*2"),
                        xl_record(value = "shown")))
  df$f <- openxlsx_formula(c("A2+1", "A3+1"))
  xml <- write_and_read(df)
  expect_identical(cell_xml(xml, "B2"), "<c r=\"B2\"><f>A2*2</f></c>")
  expect_identical(cell_xml(xml, "B3"), text_cell("B3", "shown"))
  expect_identical(cell_xml(xml, "C3"), "<c r=\"C3\"><f>A3+1</f></c>")
})
