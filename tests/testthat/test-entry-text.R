# Text reaches readers exactly as written: carriage returns, text that looks
# like a spreadsheet character code ("_xHHHH_"), and text in other
# encodings, in cells, column names and the sheet name.

tricky_texts <- c("a\r\nb", "_x0041_", "x_x000D_y", "_xD83D_", "r\r", "_x005F_",
                  "_x0041_x0042_", "id_x_1", "\r")

# Every cell value (column 1), the sheet names, and openpyxl's own decoding
# of "_xHHHH_" applied to each value.
openpyxl_texts <- function(path) {
  script <- paste(
    "import json, sys",
    "import openpyxl",
    "from openpyxl.utils.escape import unescape",
    "wb = openpyxl.load_workbook(sys.argv[1])",
    "ws = wb.worksheets[0]",
    "values = [row[0].value for row in ws.iter_rows()]",
    "print(json.dumps({'sheets': wb.sheetnames, 'values': values,",
    "                  'decoded': [unescape(v) for v in values]}))",
    sep = "\n")
  skip_if_not(file.exists(entry_python), "system python3 not available")
  out <- system2(entry_python, c("-c", shQuote(script), shQuote(path)), stdout = TRUE)
  jsonlite::fromJSON(paste(out, collapse = ""), simplifyVector = TRUE)
}

test_that("carriage returns and _xHHHH_ text read back exactly (openpyxl)", {
  p <- entry_tempfile()
  data <- list(tricky_texts)
  names(data) <- "h\r\n_x0041_"
  expect_null(entry_call(p, "s\r", data))
  got <- openpyxl_texts(p)
  expect_identical(got$sheets, "s\r")
  # Text without "_xHHHH_" comes back as it is.
  plain <- !grepl("_x", tricky_texts)
  expect_identical(got$values[-1][plain], tricky_texts[plain])
  # openpyxl shows inline strings as their XML text and applies the
  # "_xHHHH_" rule only through its unescape(); with it, every text is back.
  expect_identical(got$decoded, c("h\r\n_x0041_", tricky_texts))
})

test_that("carriage returns and _xHHHH_ text read back exactly (readxl)", {
  p <- entry_tempfile()
  data <- list(tricky_texts)
  names(data) <- "a\r\nb_x0041_"
  expect_null(entry_call(p, NULL, data))
  back <- readxl::read_excel(p, col_types = "text", trim_ws = FALSE)
  expect_identical(names(back), "a\r\nb_x0041_")
  expect_identical(back[[1]], tricky_texts)
})

test_that("_xHHHH_ text in cells, names and the sheet name reads back in LibreOffice", {
  soffice <- Sys.which("soffice")
  skip_if(!nzchar(soffice), "LibreOffice not available")
  p <- entry_tempfile()
  texts <- c("_x0041_", "x_x000D_y", "_xD83D_", "_x005F_", "_x0041_x0042_", "id_x_1")
  data <- list(texts)
  names(data) <- "h_x0041_"
  expect_null(entry_call(p, "s_x0041_", data))
  out <- tempfile("entry-lo-")
  dir.create(out)
  status <- system2("env", c(foreign_program_env, soffice, "--headless",
                             paste0("-env:UserInstallation=file://", out, "/profile"),
                             # One file per sheet (the -1 at the end), named after it.
                             "--convert-to",
                             shQuote("csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1"),
                             "--outdir", shQuote(out), shQuote(p)),
                    stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  csv <- list.files(out, pattern = "\\.csv$", full.names = TRUE)
  expect_identical(basename(csv), paste0(sub("\\.xlsx$", "", basename(p)), "-s_x0041_.csv"))
  back <- utils::read.csv(csv, header = TRUE, colClasses = "character", encoding = "UTF-8",
                          check.names = FALSE)
  expect_identical(names(back), "h_x0041_")
  expect_identical(back[[1]], texts)
})

test_that("the worksheet holds CR as a reference and protected underscores", {
  p <- entry_tempfile()
  expect_null(entry_call(p, NULL, list(t = c("a\r\nb", "_x0041_", "_X0041_"))))
  cells <- entry_cells(p)
  expect_identical(entry_cell(cells, "A2"), "a&#13;\nb")
  expect_identical(entry_cell(cells, "A3"), "_x005F_x0041_")
  expect_identical(entry_cell(cells, "A4"), "_X0041_")
})

test_that("latin1 and native text is written as UTF-8; text without an encoding is empty", {
  latin1 <- "gr\xfc\xdf dich"
  Encoding(latin1) <- "latin1"
  bytes_text <- "gr\xfc\xdf"
  Encoding(bytes_text) <- "bytes"
  p <- entry_tempfile()
  sheet <- "\xdcbersicht"
  Encoding(sheet) <- "latin1"
  lv <- c("na\xefve", "plain")
  Encoding(lv) <- "latin1"
  f <- structure(1L, levels = lv, class = "factor")
  data <- list(latin1, bytes_text, f)
  names(data) <- c("Gr\xf6\xdfe", "b", "f")
  Encoding(names(data)) <- "latin1"
  expect_null(entry_call(p, sheet, data))
  expect_identical(readxl::excel_sheets(p), "\u00dcbersicht")
  back <- readxl::read_excel(p, col_types = "text")
  expect_identical(names(back), c("Gr\u00f6\u00dfe", "b", "f"))
  expect_identical(back[[1]], "gr\u00fc\u00df dich")
  expect_identical(back[[2]], NA_character_)
  expect_identical(back[[3]], "na\u00efve")
  # A path marked latin1 names the file in UTF-8.
  dir <- tempfile("entry-latin1-")
  dir.create(dir)
  name <- "b\xe4r.xlsx"
  Encoding(name) <- "latin1"
  old <- setwd(dir)
  on.exit(setwd(old))
  expect_null(entry_call(name, NULL, list(a = 1)))
  expect_identical(enc2utf8(list.files(dir)), "b\u00e4r.xlsx")
})

test_that("native text in a C locale is written as the UTF-8 it holds", {
  p <- entry_tempfile()
  # UTF-8 bytes read with encoding "unknown", as from a file in a C session.
  code <- sprintf(paste(
    "x <- rawToChar(as.raw(c(0x63, 0x61, 0x66, 0xc3, 0xa9)))",
    "stopifnot(Encoding(x) == 'unknown')",
    "invisible(.Call(tabweave:::c_write_xlsx, '%s', x, list(x = x), NULL))",
    "cat(Sys.getlocale('LC_CTYPE'), '\\n')", sep = "; "), p)
  run <- run_r_child(code, env = c(LC_ALL = "C"))
  expect_identical(run$status, 0L)
  expect_identical(trimws(tail(run$out, 1)), "C")
  expect_identical(readxl::excel_sheets(p), "caf\u00e9")
  expect_identical(readxl::read_excel(p)$x, "caf\u00e9")
})
