# Readers of what cells look like: openpyxl's view of every cell's number
# format, font, fill, border and alignment, and LibreOffice's text of each
# cell as its format shows it.

# Per sheet, per cell reference: list(format, bold, italic, underline,
# font_color, size, font, fill, border (left, right, top, bottom line
# styles), border_color, halign, valign, wrap); plus the hidden columns.
openpyxl_styles <- function(path) {
  script <- paste(
    "import json, sys",
    "import openpyxl",
    "wb = openpyxl.load_workbook(sys.argv[1])",
    "def colour(c):",
    "    return c.rgb if c is not None and c.type == 'rgb' else None",
    "def look(c):",
    "    b = c.border",
    "    return {'format': c.number_format, 'bold': bool(c.font.b),",
    "            'italic': bool(c.font.i), 'underline': c.font.u,",
    "            'font_color': colour(c.font.color), 'size': c.font.sz,",
    "            'font': c.font.name,",
    "            'fill': colour(c.fill.fgColor) if c.fill.fill_type == 'solid' else None,",
    "            'border': [b.left.style, b.right.style, b.top.style, b.bottom.style],",
    "            'border_color': colour(b.bottom.color) or colour(b.left.color),",
    "            'halign': c.alignment.horizontal, 'valign': c.alignment.vertical,",
    "            'wrap': bool(c.alignment.wrap_text)}",
    "out = {}",
    "for ws in wb.worksheets:",
    "    cells = {c.coordinate: look(c) for row in ws.iter_rows() for c in row}",
    "    hidden = [k for k, d in ws.column_dimensions.items() if d.hidden]",
    "    out[ws.title] = {'cells': cells, 'hidden': hidden}",
    "print(json.dumps(out))",
    sep = "\n")
  entry_python_json(script, path)
}

# Runs LibreOffice's CSV export of `path` with the filter and its options
# `filter` into the folder `out`, with a profile of its own there; returns
# what LibreOffice printed, for messages.
libreoffice_csv_export <- function(path, filter, out) {
  soffice <- libreoffice()
  suppressWarnings(system2("env", c(
    foreign_program_env, shQuote(soffice),
    paste0("-env:UserInstallation=file://", out, "/profile"),
    "--headless", "--convert-to", shQuote(filter), "--outdir", shQuote(out),
    shQuote(path)), stdout = TRUE, stderr = TRUE, timeout = 300))
}

# The cells of the first sheet as LibreOffice shows them (its CSV export
# with "as shown" on), a data frame of text.
libreoffice_shown <- function(path) {
  out <- scratch_dir("lo-shown")
  # Comma, quote, UTF-8, from line 1; the ninth token keeps the text as the
  # cells' formats show it.
  log <- libreoffice_csv_export(
    path, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,true", out)
  csv <- list.files(out, pattern = "\\.csv$", full.names = TRUE)
  if (length(csv) != 1L) {
    stop("LibreOffice did not convert ", path, ":\n", paste(log, collapse = "\n"))
  }
  utils::read.csv(csv, colClasses = "character", encoding = "UTF-8",
                  check.names = FALSE, na.strings = character())
}
