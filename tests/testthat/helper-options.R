# Readers of the presentation a workbook carries: openpyxl's view of each
# sheet, and LibreOffice's conversions of a workbook.

# Per sheet: frozen cell, filter range, header fonts' bold and centred
# flags and the widths of the columns that have one (by column letter; a
# col element may cover several columns), as openpyxl reads them.
openpyxl_presentation <- function(path) {
  script <- paste(
    "import json, sys",
    "import openpyxl",
    "from openpyxl.utils import get_column_letter",
    "wb = openpyxl.load_workbook(sys.argv[1])",
    "out = []",
    "for ws in wb.worksheets:",
    "    widths = {}",
    "    for d in ws.column_dimensions.values():",
    "        if d.customWidth:",
    "            for i in range(d.min, d.max + 1):",
    "                widths[get_column_letter(i)] = d.width",
    "    header = [c for c in next(ws.iter_rows(max_row=1), [])]",
    "    out.append({'name': ws.title, 'freeze': ws.freeze_panes,",
    "                'filter': ws.auto_filter.ref,",
    "                'bold': [bool(c.font.b) for c in header],",
    "                'centred': [c.alignment.horizontal == 'center' for c in header],",
    "                'widths': widths})",
    "print(json.dumps({'sheets': out}))",
    sep = "\n")
  entry_python_json(script, path)$sheets
}

libreoffice <- function() {
  path <- Sys.which("soffice")
  skip_if(!nzchar(path), "LibreOffice (soffice) not available")
  path
}

# Converts `path` with LibreOffice to `format` ("csv" or "xlsx") and returns
# the converted file. Each call uses its own profile, so that conversions
# running at the same time do not share one.
libreoffice_convert <- function(path, format) {
  run <- libreoffice_export(path, format)
  out <- file.path(run$outdir, paste0(tools::file_path_sans_ext(basename(path)),
                                      ".", format))
  if (!file.exists(out)) {
    stop("LibreOffice did not convert ", path, ":\n", paste(run$log, collapse = "\n"))
  }
  out
}

# Runs LibreOffice's headless conversion of `path` with `filter` (a format,
# or a format and its filter options) into a fresh folder: list(outdir, log).
libreoffice_export <- function(path, filter) {
  soffice <- libreoffice()
  outdir <- tempfile("lo-out")
  profile <- tempfile("lo-profile")
  dir.create(outdir)
  on.exit(unlink(profile, recursive = TRUE), add = TRUE)
  log <- suppressWarnings(system2("env", c(
    foreign_program_env, shQuote(soffice),
    paste0("-env:UserInstallation=file://", profile),
    "--headless", "--convert-to", shQuote(filter), "--outdir", shQuote(outdir),
    shQuote(path)), stdout = TRUE, stderr = TRUE, timeout = 300))
  list(outdir = outdir, log = log)
}

# What LibreOffice's view of the workbook shows per sheet (frozen rows,
# filter block as 0-based first column, first row, last column, last row),
# when opened ("opened") and after a save with its xlsx export and a second
# opening ("reopened"); `saved` is the copy it wrote.
libreoffice_view <- function(path) {
  soffice <- libreoffice()
  # The bridge loads LibreOffice's libraries.
  python <- c(foreign_program_env, entry_python)
  skip_if(system2("env", c(python, "-c", shQuote("import uno")),
                  stdout = FALSE, stderr = FALSE) != 0,
          "LibreOffice's Python bridge (python3-uno) not available")
  saved <- tempfile("lo-saved", fileext = ".xlsx")
  out <- suppressWarnings(system2("env", c(
    python, shQuote(test_path("libreoffice_view.py")), shQuote(soffice),
    shQuote(path), shQuote(saved)), stdout = TRUE, stderr = TRUE,
    timeout = 300))
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) stop(paste(out, collapse = "\n"))
  view <- jsonlite::fromJSON(out[length(out)], simplifyVector = FALSE)
  view$saved <- saved
  view
}
