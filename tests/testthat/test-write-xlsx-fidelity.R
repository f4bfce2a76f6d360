# What a reader sees must be what was written: missing values, text in any
# locale, dates of any year as text, and limits refused before any work.

test_that("a factor's NA level and infinite dates are missing, not text", {
  skip_if_not_installed("readxl")
  # The last row holds values, so that readers keep the rows before it.
  f <- addNA(factor(c("lo", NA, "hi", NA, "lo")))
  day <- as.Date("2024-05-06") + c(0, Inf, -Inf, NaN, 1)
  instant <- .POSIXct(c(1.7e9, Inf, -Inf, NaN, 1.8e9), tz = "UTC")
  df <- data.frame(f = f, day = day, instant = instant)
  for (dates in c("number", "text")) {
    path <- xlsx_path()
    on.exit(unlink(path), add = TRUE)
    write_xlsx(df, path, dates = dates)
    xml <- sheet_xml(path)
    for (ref in c("A3", "A5", "B3", "B4", "B5", "C3", "C4", "C5")) {
      expect_identical(cell_xml(xml, ref), NA_character_, info = paste(dates, ref))
    }
    got <- readxl::read_excel(path, col_types = "text")
    expect_identical(got$f, c("lo", NA, "hi", NA, "lo"), info = dates)
    for (col in c("day", "instant")) {
      expect_identical(is.na(got[[col]]), c(FALSE, TRUE, TRUE, TRUE, FALSE),
                       info = paste(dates, col))
    }
  }
})

test_that("in the C locale nothing warns and UTF-8 text stays UTF-8", {
  skip_if_not_installed("readxl")
  dir <- scratch_dir("c-locale-")
  # "café" and "données" as UTF-8 bytes in strings of unknown encoding, as
  # readLines() gives them in the C locale; the path holds them too.
  code <- c(
    child_prelude,
    "utf8 <- function(...) rawToChar(as.raw(c(...)))",
    "cafe <- utf8(0x63, 0x61, 0x66, 0xc3, 0xa9)",
    "donnees <- utf8(0x64, 0x6f, 0x6e, 0x6e, 0xc3, 0xa9, 0x65, 0x73)",
    sprintf("dir <- '%s'", dir),
    "seen <- character()",
    "options(warn = 2)",
    "withCallingHandlers({",
    "  write_xlsx(data.frame(id = 1:2, t = c(cafe, 'plain')), file.path(dir, 'default.xlsx'))",
    "  df <- data.frame(x = c(cafe, donnees), f = factor(c(donnees, cafe)))",
    "  names(df)[1] <- cafe",
    "  write_xlsx(df, file.path(dir, paste0(cafe, '.xlsx')), sheet = donnees)",
    "}, warning = function(w) {",
    "  seen <<- c(seen, conditionMessage(w))",
    "  invokeRestart('muffleWarning')",
    "})",
    "book <- list(df, df)",
    "names(book) <- c(donnees, toupper(donnees))",
    "same <- tryCatch(write_xlsx(book, file.path(dir, 'book.xlsx')), error = conditionMessage)",
    "emit(list(warnings = seen, encoding = Encoding(cafe), codeset = l10n_info()$codeset,",
    "          same = same))"
  )
  run <- run_r_child(code, env = c(LC_ALL = "C", LANG = "C", LANGUAGE = NA))
  res <- child_result(run)
  expect_identical(res$encoding, "unknown")
  expect_false(isTRUE(res$codeset == "UTF-8"))
  expect_identical(res$warnings, character())
  # Names equal but for the case of ASCII letters are refused there too.
  expect_match(res$same, "sheet names must differ ignoring case", fixed = TRUE)
  got <- readxl::read_excel(file.path(dir, "default.xlsx"))
  expect_identical(got$t, c("caf\u00e9", "plain"))
  path <- file.path(dir, "caf\u00e9.xlsx")
  expect_true(file.exists(path))
  expect_identical(readxl::excel_sheets(path), "donn\u00e9es")
  got <- as.data.frame(readxl::read_excel(path))
  expect_identical(names(got), c("caf\u00e9", "f"))
  expect_identical(got[[1]], c("caf\u00e9", "donn\u00e9es"))
  expect_identical(got$f, c("donn\u00e9es", "caf\u00e9"))
})

test_that("dates as text give every year four digits, or a sign beyond", {
  day <- as.Date(c("0999-12-31", "0001-01-01", "0000-03-01", "9999-12-31",
                   "2024-02-29", NA))
  far <- as.POSIXlt(as.Date("2183-09-21"))
  far$year <- far$year + 8000
  day <- c(day, as.Date("0000-01-01") - 1, as.Date(far))
  expected <- c("0999-12-31", "0001-01-01", "0000-03-01", "9999-12-31",
                "2024-02-29", NA, "-0001-12-31", "+10183-09-21")
  instant <- as.POSIXct(paste(format(as.Date("2000-01-01")), "13:14:15"),
                        tz = "UTC") + (unclass(day) - 10957) * 86400
  expected_instant <- ifelse(is.na(expected), NA, paste(expected, "13:14:15"))
  xml <- write_and_read(data.frame(day = day, instant = instant), dates = "text")
  for (i in seq_along(day)) {
    for (col in c("A", "B")) {
      want <- if (col == "A") expected[[i]] else expected_instant[[i]]
      ref <- paste0(col, i + 1)
      expect_identical(cell_xml(xml, ref),
                       if (is.na(want)) NA_character_ else text_cell(ref, want),
                       info = ref)
    }
  }
})

test_that("ISO text agrees with R's own formatting of ordinary years", {
  set.seed(11)
  day <- as.Date("1000-01-01") + sort(sample(0:3287181, 2000))  # to 9999
  zones <- c("UTC", "America/New_York", "Australia/Lord_Howe")
  instants <- lapply(zones, function(tz) {
    .POSIXct(c(runif(2000, -3e9, 4e9),
               # Around the changes to and from summer time of 2024.
               1710054000 + -7200:7200 * 1, 1730613600 + -7200:7200 * 1),
             tz = tz)
  })
  df <- data.frame(day = c(day, rep(NA, length(instants[[1]]) - length(day))))
  for (i in seq_along(zones)) df[[zones[[i]]]] <- instants[[i]]
  path <- xlsx_path()
  on.exit(unlink(path))
  write_xlsx(df, path, dates = "text")
  got <- readxl::read_excel(path, col_types = "text")
  expect_identical(got$day, format(df$day))
  for (tz in zones) {
    expect_identical(got[[tz]], format(df[[tz]], "%Y-%m-%d %H:%M:%S"), info = tz)
  }
})

test_that("limits are tested on lengths before anything is read or copied", {
  path <- xlsx_path()
  # A compact sequence: expanding it would take 12 GB. In a process limited
  # to 2 GB, so that a write that expands it fails instead of exhausting the
  # machine (sanitizer runtimes need more address space than that).
  limit <- if (nzchar(Sys.getenv("TABWEAVE_SANITIZER"))) "" else "ulimit -v 2000000;"
  run <- run_r_child(
    c(child_emit, "library(tabweave)",
      sprintf("emit(tryCatch(write_xlsx(list(1:3e9), '%s'), error = conditionMessage))",
              path)),
    prefix = c("sh", "-c", shQuote(paste(limit, "exec \"$@\"")), "sh"))
  expect_identical(child_result(run),
                   paste0("`x` has 3,000,000,000 rows and a header row, more ",
                          "than the 1,048,576 rows a worksheet holds."))
  # Vectors that fail on their first read: any look at an element before
  # the limits are tested would raise the probe's error instead.
  entry_probe()
  failing <- function(n) {
    .Call("probe_failing_strings", as.integer(n), 1L, 0L, PACKAGE = "entry_probe")
  }
  tall <- list(s = failing(2e6))
  expect_error(write_xlsx(tall, path), "`x` has 2,000,000 rows", fixed = TRUE)
  frame <- structure(tall, class = "data.frame", row.names = c(NA, -2e6L))
  expect_error(write_xlsx(frame, path), "`x` has 2,000,000 rows", fixed = TRUE)
  wide <- rep(list(failing(3)), 16385)
  expect_error(write_xlsx(wide, path),
               "`x` has 16,385 columns, more than the 16,384 a worksheet holds.",
               fixed = TRUE)
  expect_false(file.exists(path))
})
