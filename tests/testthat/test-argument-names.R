# Calls written for writexl or openxlsx: writexl's arguments in its order,
# and for any argument write_xlsx() does not take, a message that names the
# argument meant.

test_that("an unknown argument names the one meant: ours nearest, or openxlsx's counterpart", {
  path <- xlsx_path()
  # The message of a call with the argument `name`.
  refused <- function(name) {
    args <- c(list(small_df(), path), setNames(list(TRUE), name))
    tryCatch(do.call(write_xlsx, args), error = conditionMessage)
  }
  # Misspelt, abbreviated or in another case: ours nearest.
  nearest <- c(col_width = "col_widths", frezee_header = "freeze_header", thread = "threads",
               Sheet = "sheet", auto = "autofilter", row.names = "row_names")
  for (name in names(nearest)) {
    expect_identical(refused(name), paste0("unknown argument to write_xlsx(): `", name,
                                           "`: did you mean `", nearest[[name]], "`?"))
  }
  # openxlsx's write.xlsx() arguments: their counterpart, and what it does
  # where the name does not say.
  counterpart <- c(file = "path", sheetName = "sheet", colNames = "col_names",
                   rowNames = "row_names", colWidths = "col_widths", firstRow = "freeze_header",
                   withFilter = "autofilter", headerStyle = "header_style", keepNA = "na",
                   na.string = "na")
  for (name in names(counterpart)) {
    expect_true(startsWith(refused(name), paste0("unknown argument to write_xlsx(): `", name,
                                                 "`: use `", counterpart[[name]], "`")),
                info = name)
  }
  explained <- list(
    list("colWidths", "(\"auto\", the default, fits each column)."),
    list("firstRow", "(TRUE, the default, freezes the header row)."),
    list("keepNA", "the text written for missing values (`na = \"NA\"`)."),
    list("asTable", "use `table` (TRUE puts an Excel table over the written range)."),
    list("tableStyle", "which takes the style's name (`table = \"TableStyleLight9\"`)."),
    list("overwrite", paste("not needed: an existing file at `path` is always replaced,",
                            "atomically, once the new workbook is complete."))
  )
  for (case in explained) {
    expect_true(endsWith(refused(case[[1]]), case[[2]]), info = case[[1]])
  }
  # Nothing near: the list of our arguments, every one but `...`, in order.
  ours <- setdiff(names(formals(write_xlsx)), "...")
  expect_true(all(c("x", "path", "sheet", "level", "threads") %in% ours))
  expect_identical(refused("lvl"),
                   paste0("unknown argument to write_xlsx(): `lvl`: not one of write_xlsx()'s, ",
                          "which are ", paste0("`", ours, "`", collapse = ", "), "."))
  # Several at once: all of them, in one line.
  expect_error(write_xlsx(small_df(), path, file = "a.xlsx", sheetName = "s"),
               "unknown arguments to write_xlsx(): `file`: use `path`; `sheetName`: use `sheet`.",
               fixed = TRUE)
  # The value is never looked at: one that cannot be evaluated does not
  # hide the message.
  expect_error(write_xlsx(small_df(), path, sheetName = stop("evaluated")),
               "unknown argument to write_xlsx(): `sheetName`: use `sheet`.", fixed = TRUE)
  expect_false(file.exists(path))
})

test_that("a ninth argument by position is refused: only writexl's eight go by position", {
  path <- xlsx_path()
  expect_error(write_xlsx(small_df(), path, TRUE, TRUE, "", FALSE, NA, 1e6, "data"),
               paste0("unknown argument to write_xlsx(): an unnamed argument (#1 after ",
                      "`constant_memory_threshold`): only writexl's eight arguments go by ",
                      "position, so name it, as in `sheet = \"data\"`."),
               fixed = TRUE)
  expect_error(tabweave:::xlsx_no_dots(1, b = 2),
               "unknown arguments to write_xlsx(): an unnamed argument (#1 after", fixed = TRUE)
  expect_invisible(tabweave:::xlsx_no_dots())
  expect_false(file.exists(path))
})

test_that("writexl's positional calls of six and eight arguments work and mean what they mean there", {
  df <- data.frame(n = c(1.5, NA, 3), s = c("a", NA, "c"))
  path <- xlsx_path()
  on.exit(unlink(path))
  # x, path, col_names, format_headers, na, use_zip64.
  expect_identical(write_xlsx(df, path, TRUE, FALSE, "missing", TRUE), path)
  back <- readxl::read_excel(path, col_types = "list")
  expect_identical(back$n, list(1.5, "missing", 3))
  expect_identical(back$s, list("a", "missing", "c"))
  expect_false(grepl("<b/>", xlsx_member(path, "xl/styles.xml"), fixed = TRUE))
  # ... constant_memory, constant_memory_threshold: accepted, no effect.
  expect_identical(write_xlsx(df, path, FALSE, TRUE, NA, FALSE, TRUE, 0), path)
  back <- suppressMessages(readxl::read_excel(path, col_names = FALSE))
  expect_identical(unname(back[[1]]), c(1.5, NA, 3))
  expect_identical(unname(back[[2]]), c("a", NA, "c"))
  expect_error(write_xlsx(df, path, constant_memory = "yes"),
               "`constant_memory` must be TRUE, FALSE or NA, not \"yes\".", fixed = TRUE)
  expect_error(write_xlsx(df, path, constant_memory_threshold = -1),
               "`constant_memory_threshold` must be a number of bytes, 0 or more, not -1.",
               fixed = TRUE)
})

test_that("the first eight arguments are writexl's, in its order, and its calls run here", {
  skip_if_not_installed("writexl")
  theirs <- names(formals(writexl::write_xlsx))
  expect_identical(names(formals(write_xlsx))[seq_along(theirs)], theirs)
  df <- data.frame(n = c(1.5, NA, 3), s = c("a", NA, "c"),
                   d = as.Date(c("2024-01-01", "2024-02-29", NA)))
  a <- xlsx_path()
  b <- xlsx_path()
  on.exit(unlink(c(a, b)))
  # The same positional call through both packages reads back the same.
  writexl::write_xlsx(df, a, TRUE, TRUE, NA, FALSE)
  write_xlsx(df, b, TRUE, TRUE, NA, FALSE)
  expect_identical(readxl::read_excel(b), readxl::read_excel(a))
  writexl::write_xlsx(df, a, FALSE, FALSE, "-", TRUE, FALSE, 1024)
  write_xlsx(df, b, FALSE, FALSE, "-", TRUE, FALSE, 1024)
  # Cell by cell, each as its own type: a column of numbers and "-" would
  # be read as text, which readxl spells differently per file.
  expect_identical(suppressMessages(readxl::read_excel(b, col_names = FALSE, col_types = "list")),
                   suppressMessages(readxl::read_excel(a, col_names = FALSE, col_types = "list")))
})
