# Hostile input: every byte value in text, names and sheet names, invalid
# UTF-8, XML metacharacters, a 100 MB cell, the widest and the longest sheet.
# Every file must be well-formed XML in a valid ZIP, as a conforming parser
# (Python's expat) sees it, and hold the documented text.
#
# The byte 0x00 cannot occur inside an R string (rawToChar() refuses an
# embedded nul), so the pieces below cover 0x01 to 0xFF.

byte_pieces <- function() vapply(1:255, function(b) rawToChar(as.raw(b)), character(1))

# What a conforming XML reader gets back for text made of `x` after the
# documented cleaning: control characters other than tab, line feed and
# carriage return are dropped; a carriage return reads back as itself (the
# file holds it as a character reference, which XML's line-end
# normalisation leaves alone); text that is not valid UTF-8 is written
# empty.  In an attribute (the sheet name) tab and line feed read back as
# spaces.
expected_clean_text <- function(x, attribute = FALSE) {
  vapply(x, function(s) {
    if (!validUTF8(s)) return("")
    b <- as.integer(charToRaw(s))
    b <- b[!(b < 32 & !(b %in% c(9L, 10L, 13L)))]
    if (attribute) b[b %in% c(9L, 10L)] <- 32L
    out <- rawToChar(as.raw(b))
    Encoding(out) <- "UTF-8"
    out
  }, character(1), USE.NAMES = FALSE)
}

with_warnings <- function(expr) {
  warnings <- character()
  value <- withCallingHandlers(expr, warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = warnings)
}

test_that("every byte value in cells and column names: well-formed, cleaned as documented", {
  p <- tempfile("bytes-", fileext = ".xlsx")
  on.exit(unlink(p))
  pieces <- byte_pieces()
  wrapped <- paste0("[", pieces, "]")
  # Column 1: each byte alone; column 2: inside other text; the names: each
  # byte; a factor whose levels are the pieces.
  data <- list(pieces, wrapped, factor(wrapped, levels = rev(wrapped)))
  names(data) <- c("plain", "wrapped", "factor")
  named <- setNames(rep(list(1L), 255), pieces)
  res <- with_warnings(write_xlsx(data, p))
  expect_identical(res$warnings, paste0(
    "384 strings not valid UTF-8 are written as empty text ",
    "(column `plain`, column `wrapped`, column `factor`)."))
  p2 <- tempfile("names-", fileext = ".xlsx")
  on.exit(unlink(p2), add = TRUE)
  res2 <- with_warnings(write_xlsx(named, p2))
  expect_match(res2$warnings, "^128 strings not valid UTF-8 are written as empty text \\(the name of column #128, ")

  books <- python_inspect(c(p, p2))
  for (b in books) expect_well_formed(b)
  cells <- books[[1]]$cells
  rows <- 2:256
  expect_identical(unname(cells[paste0("A", rows)]), expected_clean_text(pieces))
  expect_identical(unname(cells[paste0("B", rows)]), expected_clean_text(wrapped))
  expect_identical(unname(cells[paste0("C", rows)]), expected_clean_text(wrapped))
  header <- books[[2]]$cells[grepl("^[A-Z]+1$", names(books[[2]]$cells))]
  expect_identical(unname(header), expected_clean_text(pieces))
  # The file holds the carriage return as a character reference.
  sheet <- unzip_sheet_bytes(p)
  expect_true(length(grepRaw(charToRaw(">[&#13;]<"), sheet, fixed = TRUE)) == 1)
  expect_length(grepRaw(as.raw(0x0D), sheet, fixed = TRUE), 0)
})

test_that("every byte value in a sheet name: an error naming the rule, or a well-formed name", {
  dir <- scratch_dir("sheets-")
  pieces <- byte_pieces()
  # Between two letters, so that no name is empty after cleaning.
  names <- paste0("s", pieces, "s")
  errors <- character(length(names))
  warnings <- character(length(names))
  paths <- file.path(dir, sprintf("%03d.xlsx", seq_along(names)))
  for (i in seq_along(names)) {
    errors[[i]] <- tryCatch({
      res <- with_warnings(write_xlsx(list(a = 1), paths[[i]], sheet = names[[i]]))
      warnings[[i]] <- paste(res$warnings, collapse = "\n")
      ""
    }, error = conditionMessage)
  }
  forbidden <- c(":", "\\", "/", "?", "*", "[", "]")
  control <- pieces %in% rawToChar(as.raw(1:31), multiple = TRUE)
  expected_error <- ifelse(
    !validUTF8(names), "`sheet` must be valid UTF-8 text.",
    ifelse(control,
           paste0("`sheet` name \"", names, "\" is not allowed: it contains control ",
                  "characters or U+FFFE/U+FFFF."),
           ""))
  expect_identical(errors, expected_error)
  # Characters a sheet name may not hold are replaced, with a warning.
  fixed <- pieces %in% forbidden
  expect_identical(warnings[fixed], paste0(
    "sheet names changed to names spreadsheet applications accept (none of : \\ / ? * [ ], ",
    "no apostrophe first or last, at most 31 characters, all different): \"", names[fixed],
    "\" -> \"s-s\"."))
  expect_identical(unique(warnings[!fixed]), "")
  written <- which(errors == "")
  expect_identical(length(written), 255L - 128L - 31L)
  expect_false(any(file.exists(paths[-written])))
  books <- python_inspect(paths[written], cells = FALSE)
  for (b in books) expect_well_formed(b)
  expected_names <- ifelse(fixed, "s-s", names)[written]
  expect_identical(vapply(books, function(b) b$sheet, character(1)),
                   expected_clean_text(expected_names, attribute = TRUE))
})

test_that("invalid UTF-8 of every kind becomes an empty cell; edge code points stay", {
  p <- tempfile("utf8-", fileext = ".xlsx")
  on.exit(unlink(p))
  raw_text <- function(...) {
    s <- rawToChar(as.raw(c(...)))
    Encoding(s) <- "bytes"
    s
  }
  invalid <- c(
    lone_continuation = raw_text(0x61, 0x80, 0x62),
    overlong_slash = raw_text(0xC0, 0xAF),
    overlong_nul = raw_text(0xC0, 0x80),
    overlong_three = raw_text(0xE0, 0x80, 0xAF),
    surrogate_high = raw_text(0xED, 0xA0, 0x80),
    surrogate_low = raw_text(0xED, 0xBF, 0xBF),
    above_max = raw_text(0xF4, 0x90, 0x80, 0x80),
    truncated_two = raw_text(0x78, 0xC3),
    truncated_three = raw_text(0xE2, 0x82),
    truncated_four = raw_text(0xF0, 0x9F, 0x98),
    five_byte = raw_text(0xF8, 0x88, 0x80, 0x80, 0x80),
    byte_fe = raw_text(0xFE),
    byte_ff = raw_text(0xFF),
    latin1_bytes = raw_text(0x63, 0x61, 0x66, 0xE9)
  )
  valid <- c(min_two = "\u0080", max_two = "\u07FF", min_three = "\u0800",
             private = "\uE000", replacement = "\uFFFD", min_four = "\U00010000",
             emoji = "\U0001F600", max = "\U0010FFFF", del = "\x7F",
             mixed = "caf\u00e9 \u20ac \u6570")
  text <- c(invalid, valid)
  res <- with_warnings(write_xlsx(list(t = unname(text)), p))
  expect_identical(res$warnings, "14 strings not valid UTF-8 are written as empty text (column `t`).")
  book <- python_inspect(p)[[1]]
  expect_well_formed(book)
  got <- unname(book$cells[paste0("A", seq_along(text) + 1)])
  expect_identical(got, c(rep("", length(invalid)), enc2utf8(unname(valid))))
})

test_that("XML metacharacters in names, text and the sheet name come back exactly", {
  p <- tempfile("meta-", fileext = ".xlsx")
  on.exit(unlink(p))
  nasty <- c("<a>", "&amp;", "\"q\"", "'s'", "]]>", "<!--", "-->", "<?xml version=\"1.0\"?>",
             "&#0;", "&#x1F600;", "<![CDATA[x]]>", "</t></is></c>", "a&b<c>d\"e'f",
             " lead", "trail ", " ", "x\ty\nz", "&lt;")
  data <- setNames(lapply(seq_along(nasty), function(i) c(nasty[[i]], rev(nasty)[[i]])), nasty)
  sheet <- "a&b <c> \"d\" 'e"
  write_xlsx(data, p, sheet = sheet)
  book <- python_inspect(p)[[1]]
  expect_well_formed(book)
  expect_identical(book$sheet, sheet)
  cells <- book$cells
  n <- length(nasty)
  refs <- function(row) paste0(c(LETTERS, paste0("A", LETTERS))[seq_len(n)], row)
  expect_identical(unname(cells[refs(1)]), nasty)
  expect_identical(unname(cells[refs(2)]), nasty)
  expect_identical(unname(cells[refs(3)]), rev(nasty))
  back <- readxl::read_excel(p, sheet = sheet, col_types = "text", trim_ws = FALSE,
                             .name_repair = "minimal")
  # readxl turns a cell of spaces only into a missing value (its own
  # choice: the file holds " ", as Python read above).
  spaces <- nasty == " "
  expect_identical(names(back)[!spaces], nasty[!spaces])
  expect_identical(unname(unlist(back[1, ]))[!spaces], nasty[!spaces])
})

# 100 MB with TABWEAVE_HEAVY_TESTS=1, else 10 MB: the same path, faster.
test_that("a 100 MB string is written whole into one cell, with the documented warning", {
  if (!file.exists(entry_python)) skip("system python3 not available")
  p <- tempfile("huge-", fileext = ".xlsx")
  on.exit(unlink(p))
  repeats <- if (heavy_tests_enabled()) 1e7 else 1e6
  huge <- paste0("<", strrep("0123456789", repeats), "&")
  res <- with_warnings(write_xlsx(list(big = huge, n = 1:2), p))
  rm(huge)
  expect_identical(res$warnings, paste0(
    "column `big` holds strings longer than 32,767 characters, the most a spreadsheet ",
    "cell holds: they are written in full, but spreadsheet applications may cut them ",
    "short or refuse the file."))
  # The cell's escaped text, located and compared by Python in one pass.
  script <- paste(
    "import sys, zipfile",
    "sheet = zipfile.ZipFile(sys.argv[1]).read('xl/worksheets/sheet1.xml')",
    "open_tag = b'<c r=\"A2\" t=\"inlineStr\"><is><t>'",
    "start = sheet.index(open_tag) + len(open_tag)",
    "end = sheet.index(b'</t></is></c>', start)",
    "text = sheet[start:end]",
    "print(len(text), text == b'&lt;' + b'0123456789' * int(sys.argv[2]) + b'&amp;')",
    sep = "\n")
  out <- system2(entry_python, c("-c", shQuote(script), shQuote(p), format(repeats, scientific = FALSE)),
                 stdout = TRUE, stderr = TRUE)
  expect_identical(out, paste(format(repeats * 10 + 9, scientific = FALSE), "True"))
  book <- python_inspect(p, cells = FALSE)[[1]]
  expect_well_formed(book)
  expect_identical(book$dimension, "A1:B3")
})

test_that("16,384 columns pass and are all written; 16,385 are refused", {
  p <- tempfile("wide-", fileext = ".xlsx")
  on.exit(unlink(p))
  wide <- as.data.frame(matrix(1:(16384 * 2), nrow = 2))
  write_xlsx(wide, p)
  book <- python_inspect(p)[[1]]
  expect_well_formed(book)
  expect_identical(book$dimension, "A1:XFD3")
  expect_identical(unname(book$cells[c("A1", "XFD1", "A2", "XFD3")]),
                   c("V1", "V16384", "1", "32768"))
  expect_identical(length(book$cells), 16384L * 3L)
  expect_error(write_xlsx(cbind(wide, extra = 0L), p),
               "`x` has 16,385 columns, more than the 16,384 a worksheet holds.",
               fixed = TRUE)
  # The refused call left the earlier file as it was.
  expect_identical(python_inspect(p, cells = FALSE)[[1]]$dimension, "A1:XFD3")
})

test_that("1,048,575 data rows fill the sheet to its last row", {
  p <- tempfile("long-", fileext = ".xlsx")
  on.exit(unlink(p))
  n <- 1048575L
  write_xlsx(list(n = seq_len(n)), p)
  expect_true(unzip_test_ok(p))
  book <- python_inspect(p, cells = FALSE)[[1]]
  expect_well_formed(book)
  expect_identical(book$dimension, "A1:A1048576")
  sheet <- unzip_sheet_bytes(p)
  tail_text <- rawToChar(sheet[(length(sheet) - 300):length(sheet)])
  expect_match(tail_text, paste0("<row r=\"1048575\"><c r=\"A1048575\"><v>1048574</v></c></row>",
                                 "<row r=\"1048576\"><c r=\"A1048576\"><v>1048575</v></c></row>",
                                 "</sheetData>"), fixed = TRUE)
  expect_match(tail_text, "</worksheet>$")
})

test_that("U+FFFE and U+FFFF, which XML forbids, are dropped from text and refused in names", {
  p <- tempfile("nonchar-", fileext = ".xlsx")
  on.exit(unlink(p))
  text <- c("a\uFFFEb", "\uFFFF", "\uFFFE\uFFFF\uFFFD", "ok")
  write_xlsx(setNames(list(text), "n\uFFFE"), p)
  book <- python_inspect(p)[[1]]
  expect_well_formed(book)
  expect_identical(unname(book$cells), c("n", "ab", "", "\uFFFD", "ok"))
  expect_error(write_xlsx(list(a = 1), p, sheet = "s\uFFFFs"),
               "it contains control characters or U+FFFE/U+FFFF.", fixed = TRUE)
})

test_that("a sheet name of control characters is refused, not written empty", {
  p <- tempfile("ctrl-sheet-", fileext = ".xlsx")
  expect_error(write_xlsx(list(a = 1), p, sheet = "\x01\x02"),
               "`sheet` name \"\001\002\" is not allowed: it contains control characters or U+FFFE/U+FFFF.",
               fixed = TRUE)
  expect_false(file.exists(p))
})
