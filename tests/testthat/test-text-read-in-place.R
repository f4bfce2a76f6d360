# Character columns are written from R's own strings, described to the
# writer chunk by chunk: the cells must be exactly those of the same texts
# read as a factor's levels (the text-cell path every factor takes), for
# text that is shared between cells (valid or not), missing, latin1,
# "bytes", invalid UTF-8 or long, in one column; ALTREP vectors that make
# their strings on demand must give the file of the same strings in an
# ordinary vector; and a collection at every allocation during the write
# changes nothing.

mixed_text <- function() {
  lat <- "caf\xe9"
  Encoding(lat) <- "latin1"
  byt <- "r\xc3\xa9sum\xc3\xa9"
  Encoding(byt) <- "bytes"
  bad_bytes <- "r\xe9sum\xe9"
  Encoding(bad_bytes) <- "bytes"
  shared <- "shared & \"text\" <here>"
  c(shared, NA, lat, "ab\xffcd", "\u00fc\u4e2d & <x>", shared, "", byt, bad_bytes,
    strrep("long<", 2000), " pad ", "\xc0\xaf", lat, NA, shared, "ab\xffcd")
}

file_bytes <- function(path) readBin(path, "raw", file.size(path))

write_quietly <- function(x, ...) {
  path <- xlsx_path()
  warnings <- character()
  withCallingHandlers(write_xlsx(x, path, ...), warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(bytes = file_bytes(path), warnings = warnings, path = path)
}

as_level_codes <- function(x) factor(x, levels = unique(x[!is.na(x)]))

test_that("text columns give the cells of the same texts as factor levels", {
  text <- mixed_text()
  cases <- list(
    one_column = list(a = text),
    two_columns = list(a = text, b = rev(text)),
    ragged = list(a = text, b = text[1:4]),
    # Nothing invalid: the strings the summary found valid are not checked
    # again as they are written.
    all_valid = list(a = text[c(1, 2, 3, 5, 6, 8, 10, 11, 13, 15)]),
    missing_as_text = list(a = text)
  )
  for (name in names(cases)) {
    columns <- cases[[name]]
    na <- if (name == "missing_as_text") "n/a" else ""
    as_text <- write_quietly(columns, na = na)
    as_levels <- write_quietly(lapply(columns, as_level_codes), na = na)
    expect_identical(as_text$bytes, as_levels$bytes, info = name)
    expect_identical(as_text$warnings, as_levels$warnings, info = name)
  }
  # What a real reader sees: the latin1 text converted, invalid text empty.
  path <- write_quietly(list(a = text))$path
  read <- readxl::read_xlsx(path, col_types = "text", trim_ws = FALSE)$a
  expect_identical(read[c(1, 3, 5, 6, 8, 11, 13)],
                   c(text[1], "caf\u00e9", text[5], text[1], "r\u00e9sum\u00e9", " pad ",
                     "caf\u00e9"))
  expect_true(all(is.na(read[c(2, 4, 7, 9, 12, 14)])))
  expect_identical(read[10], strrep("long<", 2000))
})

test_that("ALTREP strings made on demand give the file of the same strings held in a vector", {
  deferred <- as.character(1:1e6)
  from_doubles <- as.character(seq(0.5, by = 1.25, length.out = 1e5))
  touched <- as.character(1:1e5)
  invisible(touched[[12345]])  # one element made, the rest still deferred
  cases <- list(integers = deferred, doubles = from_doubles, touched = touched)
  for (name in names(cases)) {
    made <- cases[[name]]
    held <- paste0(made)  # an ordinary vector of the same strings
    expect_identical(write_quietly(list(x = made, n = seq_along(made)))$bytes,
                     write_quietly(list(x = held, n = seq_along(held)))$bytes,
                     info = name)
  }
  path <- write_quietly(data.frame(x = deferred))$path
  read <- readxl::read_xlsx(path, n_max = 5)$x
  expect_identical(read, as.character(1:5))
})

test_that("a collection at every allocation during the write changes no byte", {
  # The native entry alone runs under the torture, which makes every R
  # allocation collect: the translations of latin1 text and the strings a
  # deferred vector makes while the chunk is described.
  text <- mixed_text()
  columns <- list(a = text, b = as.character(seq_along(text) + 0.5),
                  c = as_level_codes(text))
  plain <- xlsx_path()
  tortured <- xlsx_path()
  entry_call(plain, "S", columns)
  gctorture(TRUE)
  tryCatch(entry_call(tortured, "S", columns), finally = gctorture(FALSE))
  expect_identical(file_bytes(tortured), file_bytes(plain))
  expect_identical(readxl::read_xlsx(tortured, col_types = "text")$b,
                   as.character(seq_along(text) + 0.5))
})
