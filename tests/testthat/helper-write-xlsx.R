# Helpers for the test-write-xlsx-*.R files: temporary paths, the parts of a
# written workbook, single cells, and what openpyxl reads.

xlsx_path <- function() tempfile(fileext = ".xlsx")

# A small table of a number and a text column.
small_df <- function() data.frame(a = 1:3, b = c("x", "y", "z"))

# One member of a written workbook, as one UTF-8 string.
xlsx_member <- function(path, member) {
  dir <- tempfile("unzipped")
  on.exit(unlink(dir, recursive = TRUE))
  utils::unzip(path, files = member, exdir = dir)
  file <- file.path(dir, member)
  text <- readChar(file, file.size(file), useBytes = TRUE)
  Encoding(text) <- "UTF-8"
  text
}

# The worksheet XML of the n-th sheet.
sheet_xml <- function(path, n = 1L) {
  xlsx_member(path, paste0("xl/worksheets/sheet", n, ".xml"))
}

workbook_xml <- function(path) xlsx_member(path, "xl/workbook.xml")

# The XML of one cell, or NA when the sheet has no cell at that reference.
cell_xml <- function(xml, ref) {
  m <- regmatches(xml, regexpr(paste0("<c r=\"", ref, "\"[^>]*>.*?</c>"),
                               xml, perl = TRUE))
  if (length(m)) m else NA_character_
}

text_cell <- function(ref, text) {
  paste0("<c r=\"", ref, "\" t=\"inlineStr\"><is><t>", text, "</t></is></c>")
}

write_and_read <- function(x, ...) {
  path <- xlsx_path()
  write_xlsx(x, path, ...)
  xml <- sheet_xml(path)
  unlink(path)
  xml
}

# Every sheet as openpyxl reads it: list(names, sheets), each sheet a list
# of rows, each row a list of cells list(type, value, format) where value is
# the text Python gives (isoformat() for dates and times, repr() for
# numbers) and format openpyxl's number format.
xlsx_openpyxl <- function(path) {
  script <- paste(
    "import json, sys",
    "import openpyxl",
    "wb = openpyxl.load_workbook(sys.argv[1])",
    "def cell(c):",
    "    v = c.value",
    "    text = v.isoformat() if hasattr(v, 'isoformat') else (None if v is None else repr(v) if not isinstance(v, str) else v)",
    "    return [type(v).__name__, text, c.number_format]",
    "sheets = [[[cell(c) for c in row] for row in ws.iter_rows()] for ws in wb.worksheets]",
    "print(json.dumps({'names': wb.sheetnames, 'sheets': sheets}))",
    sep = "\n")
  entry_python_json(script, path)
}

# Cell (row r, column c, 1-based) of sheet s as list(type, value, format).
py_cell <- function(book, s, r, c) book$sheets[[s]][[r]][[c]]
