# Readers of the Excel tables a workbook carries: openpyxl's and exceljs's
# view of each sheet's tables and header row, and LibreOffice's CSV export
# of every sheet.

# Per sheet: its name, the texts of its first row, its tables (name,
# display name, range, header row count, filter range or NULL, style (NULL
# on a table written without one) and column names), its own filter, frozen
# cell, the widths and hidden flags of the columns that have them, the
# number formats of its second row and its link cells, as openpyxl reads
# them.
openpyxl_tables <- function(path) {
  script <- paste(
    "import json, sys",
    "import openpyxl",
    "wb = openpyxl.load_workbook(sys.argv[1])",
    "out = []",
    "for ws in wb.worksheets:",
    "    first = [c.value for c in next(ws.iter_rows(max_row=1), [])]",
    "    tables = []",
    "    for t in ws.tables.values():",
    "        style = t.tableStyleInfo  # None on a table written without one",
    "        tables.append({'name': t.name, 'display': t.displayName, 'ref': t.ref,",
    "                       'header_rows': t.headerRowCount,",
    "                       'filter': t.autoFilter.ref if t.autoFilter is not None else None,",
    "                       'style': style.name if style is not None else None,",
    "                       'stripes': bool(style.showRowStripes) if style is not None else None,",
    "                       'columns': [c.name for c in t.tableColumns]})",
    "    second = next(ws.iter_rows(min_row=2, max_row=2), [])",
    "    out.append({'name': ws.title, 'first_row': first, 'tables': tables,",
    "                'filter': ws.auto_filter.ref, 'freeze': ws.freeze_panes,",
    "                'widths': {k: d.width for k, d in ws.column_dimensions.items() if d.customWidth},",
    "                'hidden': [k for k, d in ws.column_dimensions.items() if d.hidden],",
    "                'formats': [c.number_format for c in second],",
    "                'links': [c.coordinate for row in ws.iter_rows() for c in row if c.hyperlink]})",
    "print(json.dumps(out))",
    sep = "\n")
  entry_python_json(script, path)
}

# exceljs, installed by tools/setup-tests.sh into tools/node.
exceljs_module <- function() {
  module <- normalizePath(test_path("..", "..", "tools", "node", "node_modules",
                                    "exceljs"), mustWork = FALSE)
  skip_if_not(dir.exists(module), "exceljs not installed (tools/setup-tests.sh)")
  skip_if(!nzchar(Sys.which("node")), "node not available")
  module
}

# Per sheet, as exceljs reads the workbook: name, first row, row count and
# tables (name, range, style, header row, column names). exceljs then
# writes the workbook again from what it read, which fails on a table it
# could not make sense of.
exceljs_tables <- function(path) {
  module <- exceljs_module()
  script <- tempfile(fileext = ".js")
  on.exit(unlink(script))
  writeLines(c(
    "const ExcelJS = require(process.argv[2]);",
    "(async () => {",
    "  const wb = new ExcelJS.Workbook();",
    "  await wb.xlsx.readFile(process.argv[3]);",
    "  const out = [];",
    "  wb.eachSheet((ws) => {",
    "    const tables = Object.values(ws.tables).map((t) => {",
    "      const m = t.table;",
    "      return {name: m.name, ref: m.tableRef, style: m.style.theme,",
    "              header_row: m.headerRow, columns: m.columns.map((c) => c.name)};",
    "    });",
    "    out.push({name: ws.name, first_row: ws.getRow(1).values.slice(1),",
    "              rows: ws.rowCount, tables});",
    "  });",
    "  await wb.xlsx.writeBuffer();",
    "  console.log(JSON.stringify(out));",
    "})().catch((e) => { console.error(e.stack || String(e)); process.exit(1); });"),
    script)
  out <- system2("node", c(shQuote(script), shQuote(module), shQuote(path)),
                 stdout = TRUE, stderr = TRUE)
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) stop(paste(out, collapse = "\n"))
  jsonlite::fromJSON(paste(out, collapse = ""), simplifyVector = FALSE)
}

# Every sheet as LibreOffice's CSV export writes it (all sheets, UTF-8), by
# sheet name: a character vector of lines.
libreoffice_csv_sheets <- function(path, sheet_names) {
  out <- scratch_dir("lo-sheets")
  # Comma, quote, UTF-8, from line 1, ..., the twelfth token -1: every sheet
  # to its own file, named <file>-<sheet>.csv.
  log <- libreoffice_csv_export(
    path, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1",
    out)
  stem <- tools::file_path_sans_ext(basename(path))
  files <- file.path(out, paste0(stem, "-", sheet_names, ".csv"))
  if (!all(file.exists(files))) {
    stop("LibreOffice did not convert every sheet of ", path, ":\n",
         paste(log, collapse = "\n"))
  }
  lines <- lapply(files, readLines, encoding = "UTF-8")
  names(lines) <- sheet_names
  lines
}
