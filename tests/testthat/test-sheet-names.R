# Sheet names: what spreadsheet applications refuse is fixed as writexl
# fixes it (forbidden characters replaced, apostrophes at the ends dropped,
# long names cut, fixed names kept distinct), with one warning listing the
# changes; what no fix makes usable is an error. Names are read back with
# readxl.

# The one warning a call gives for its fixed names.
fixed_names_warning <- function(changes) {
  paste0("sheet names changed to names spreadsheet applications accept ",
         "(none of : \\ / ? * [ ], no apostrophe first or last, at most 31 ",
         "characters, all different): ", changes, ".")
}

# Writes `x` and returns the sheet names readxl finds and the warnings.
write_names <- function(x, ...) {
  path <- xlsx_path()
  on.exit(unlink(path))
  warnings <- character()
  withCallingHandlers(write_xlsx(x, path, ...), warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(names = readxl::excel_sheets(path), warnings = warnings)
}

test_that("a sheet name spreadsheet applications refuse is fixed, with one warning", {
  long <- paste0(strrep("a", 30), "'b")
  cases <- list(
    c("a:b", "a-b"), c("a\\b", "a-b"), c("a/b", "a-b"), c("why?", "why-"),
    c("a*", "a-"), c("[a", "-a"), c("a]", "a-"), c("a/b[c]", "a-b-c-"),
    c("2024/01", "2024-01"),
    c("'quoted", "quoted"), c("quoted'", "quoted"), c("''x''", "x"),
    c("'a/b'", "a-b"),
    c(strrep("a", 32), strrep("a", 31)),
    c(strrep("\u00e9", 40), strrep("\u00e9", 31)),
    c(paste0(strrep("\u6570", 31), "x"), strrep("\u6570", 31)),
    # Cut after 31 characters, the name would end with an apostrophe.
    c(long, strrep("a", 30))
  )
  for (case in cases) {
    got <- write_names(small_df(), sheet = case[[1]])
    expect_identical(got$names, case[[2]], info = case[[1]])
    expect_identical(got$warnings,
                     fixed_names_warning(paste0("\"", case[[1]], "\" -> \"", case[[2]], "\"")),
                     info = case[[1]])
  }
})

test_that("a workbook's fixed names stay distinct and are listed in one warning", {
  df <- data.frame(a = 1)
  z31 <- strrep("z", 31)
  cases <- list(
    list(x = list(ok = df, "a/b" = df), names = c("ok", "a-b"),
         changes = "\"a/b\" -> \"a-b\""),
    list(x = list(df, df, x = df, "'q" = df), names = c("Sheet1", "Sheet2", "x", "q"),
         changes = "\"'q\" -> \"q\""),
    # A fixed name that meets a name given as it is takes the suffix.
    list(x = list("2024/01" = df, "2024-01" = df), names = c("2024-01_1", "2024-01"),
         changes = "\"2024/01\" -> \"2024-01_1\""),
    # Two fixed names that meet: the later one takes the suffix, ignoring case.
    list(x = list("a/b" = df, "A]B" = df), names = c("a-b", "A-B_1"),
         changes = "\"a/b\" -> \"a-b\", \"A]B\" -> \"A-B_1\""),
    list(x = list("a/b" = df, "a-b_1" = df, "a]b" = df), names = c("a-b", "a-b_1", "a-b_2"),
         changes = "\"a/b\" -> \"a-b\", \"a]b\" -> \"a-b_2\""),
    # The suffix fits within 31 characters.
    list(x = structure(list(df, df), names = c(strrep("z", 32), strrep("z", 40))),
         names = c(z31, paste0(strrep("z", 29), "_1")),
         changes = paste0("\"", strrep("z", 32), "\" -> \"", z31, "\", \"", strrep("z", 40),
                          "\" -> \"", strrep("z", 29), "_1\"")),
    list(x = list(fine = df, also = df), names = c("fine", "also"), changes = NULL)
  )
  for (case in cases) {
    got <- write_names(case$x)
    expect_identical(got$names, case$names, info = case$changes)
    expected <- if (is.null(case$changes)) character() else fixed_names_warning(case$changes)
    expect_identical(got$warnings, expected, info = case$changes)
  }
})

test_that("a call that fails later gives its error alone; a fix turned into an error writes nothing", {
  path <- xlsx_path()
  expect_error(expect_no_warning(write_xlsx(small_df(), path, sheet = "a/b", level = 0)),
               "`level` must be", fixed = TRUE)
  old <- options(warn = 2)
  on.exit(options(old))
  expect_error(write_xlsx(small_df(), path, sheet = "a/b"), "sheet names changed", fixed = TRUE)
  expect_false(file.exists(path))
})

test_that("names no fix makes usable are rejected with the reason", {
  path <- xlsx_path()
  cases <- list(
    list(sheet = "", why = "it is empty"),
    list(sheet = "'", why = "nothing is left once the apostrophes at its ends are dropped"),
    list(sheet = "''", why = "nothing is left once the apostrophes at its ends are dropped"),
    list(sheet = "\x01", why = "it contains control characters or U+FFFE/U+FFFF"),
    list(sheet = "a\tb", why = "it contains control characters or U+FFFE/U+FFFF"),
    list(sheet = "a/\nb", why = "it contains control characters or U+FFFE/U+FFFF"),
    list(sheet = "s\uffffs", why = "it contains control characters or U+FFFE/U+FFFF")
  )
  for (case in cases) {
    expect_error(write_xlsx(small_df(), path, sheet = case$sheet),
                 paste0("`sheet` name \"", case$sheet, "\" is not allowed: ",
                        case$why),
                 fixed = TRUE, info = case$sheet)
  }
  expect_false(file.exists(path))
})

test_that("sheet must be one non-missing string", {
  path <- xlsx_path()
  for (s in list(NA_character_, c("a", "b"), character(), 1L, NULL, NA)) {
    expect_error(write_xlsx(small_df(), path, sheet = s),
                 "`sheet` must be one non-missing string",
                 fixed = TRUE, info = deparse(s))
  }
})

test_that("good sheet names are kept as they are, up to 31 characters", {
  path <- xlsx_path()
  on.exit(unlink(path))
  for (s in c("Data", strrep("b", 31), strrep("\u00e9", 31), "it's",
              "a b.c-d_(e)", "x'y", "\u6570\u636e")) {
    expect_identical(write_xlsx(small_df(), path, sheet = s), path)
    expect_identical(write_names(small_df(), sheet = s),
                     list(names = s, warnings = character()), info = s)
  }
})
