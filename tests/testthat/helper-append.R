# Workbooks made by other writers, and what the tests of adding sheets read
# from them: each entry's compressed bytes, every sheet's cells through
# readxl, openpyxl and LibreOffice.

# Every entry of the ZIP archive at `path` as stored: list(name = list(crc,
# method, data = the compressed bytes)), read from the central directory.
zip_raw_entries <- function(path) {
  bytes <- readBin(path, "raw", file.size(path))
  u16 <- function(at) sum(as.integer(bytes[at + 0:1]) * c(1, 256))
  u32 <- function(at) sum(as.double(bytes[at + 0:3]) * 256^(0:3))
  end <- NA
  for (at in seq(length(bytes) - 21L, max(1L, length(bytes) - 65557L))) {
    if (identical(bytes[at + 0:3], as.raw(c(0x50, 0x4b, 0x05, 0x06)))) {
      end <- at
      break
    }
  }
  stopifnot(!is.na(end))
  count <- u16(end + 10)
  at <- u32(end + 16) + 1
  out <- list()
  for (i in seq_len(count)) {
    name_len <- u16(at + 28)
    name <- rawToChar(bytes[at + 46 + seq_len(name_len) - 1])
    local <- u32(at + 42) + 1
    size <- u32(at + 20)
    data_at <- local + 30 + u16(local + 26) + u16(local + 28)
    out[[name]] <- list(crc = u32(at + 16), method = u16(at + 10),
                        data = bytes[data_at + seq_len(size) - 1])
    at <- at + 46 + name_len + u16(at + 30) + u16(at + 32)
  }
  out
}

# The uncompressed bytes of entry `name`.
zip_entry_text <- function(path, name) {
  con <- unz(path, name, "rb")
  on.exit(close(con))
  readBin(con, "raw", 64 * 1024 * 1024)
}

# A copy of the archive `from` at `to` with entry `name` holding `text`
# (Python's zipfile writes it; the other entries are copied).
rebuild_zip <- function(from, to, name, text) {
  script <- paste(
    "import sys, zipfile",
    "src, dst, name, text = sys.argv[1:5]",
    "with zipfile.ZipFile(src) as zin, zipfile.ZipFile(dst, 'w', zipfile.ZIP_DEFLATED) as zout:",
    "    for item in zin.infolist():",
    "        data = text.encode('utf-8') if item.filename == name else zin.read(item.filename)",
    "        zout.writestr(item.filename, data)",
    sep = "\n")
  run_python(script, from, to, name, text)
  to
}

# Every sheet's cells as readxl reads them, by sheet name, without headers
# and with every value as text, so that types cannot hide a change.
readxl_cells <- function(path) {
  sheets <- readxl::excel_sheets(path)
  out <- lapply(sheets, function(s) {
    suppressMessages(readxl::read_xlsx(path, s, col_names = FALSE,
                                       col_types = "text"))
  })
  names(out) <- sheets
  out
}

# Every sheet's cells as openpyxl reads them: values as text, by sheet name.
openpyxl_cells <- function(path) {
  skip_if_not(file.exists(entry_python), "system python3 not available")
  script <- paste(
    "import json, sys",
    "import openpyxl",
    "wb = openpyxl.load_workbook(sys.argv[1])",
    "out = {}",
    "for ws in wb.worksheets:",
    "    out[ws.title] = [[None if c.value is None else str(c.value) for c in row]",
    "                     for row in ws.iter_rows()]",
    "print(json.dumps({'order': wb.sheetnames, 'sheets': out}))",
    sep = "\n")
  entry_python_json(script, path)
}

# Every sheet as LibreOffice exports it to CSV, by sheet name: LibreOffice
# opens the workbook and writes one file per sheet.
libreoffice_sheets_csv <- function(path, sheets) {
  # The last option, -1, exports every sheet, each to <name>-<sheet>.csv.
  run <- libreoffice_export(
    path, "csv:Text - txt - csv (StarCalc):44,34,76,1,,0,false,true,false,false,false,-1")
  base <- tools::file_path_sans_ext(basename(path))
  out <- lapply(sheets, function(s) {
    file <- file.path(run$outdir, paste0(base, "-", s, ".csv"))
    if (!file.exists(file)) {
      stop("LibreOffice did not export sheet ", s, " of ", path, ":\n",
           paste(run$log, collapse = "\n"))
    }
    readLines(file, warn = FALSE, encoding = "UTF-8")
  })
  names(out) <- sheets
  out
}

# Runs a Python script with arguments; stops when it fails.
run_python <- function(script, ...) {
  skip_if_not(file.exists(entry_python), "system python3 not available")
  status <- system2(entry_python, c("-c", shQuote(script), shQuote(c(...))))
  if (status != 0) stop("python3 failed: ", status)
}

# The parts an append may rewrite; every other kept entry is copied.
rewritten_entry <- function(name) {
  grepl("^\\[Content_Types\\]\\.xml$|workbook\\.xml(\\.rels)?$|styles\\.xml$|docProps/app\\.xml$",
        name)
}

# Every entry in both `old` and `new` that lists nothing holds the same
# compressed bytes: the untouched sheets' parts too, only the one replaced
# sheet differs, and with `sheet_rels_rewritten` its relationships (which
# then name the new sheet's table or links).
expect_kept_entries_identical <- function(old, new, sheet_rels_rewritten = FALSE) {
  old_raw <- zip_raw_entries(old)
  new_raw <- zip_raw_entries(new)
  copied <- intersect(names(old_raw), names(new_raw))
  copied <- copied[!rewritten_entry(copied)]
  expect_gt(length(copied), 0L)
  changed <- copied[!vapply(copied, function(n) identical(new_raw[[n]], old_raw[[n]]), NA)]
  sheet <- changed[grepl("worksheets/[^/]*\\.xml$", changed)]
  expect_length(sheet, 1L)
  may_change <- sheet
  if (sheet_rels_rewritten) may_change <- c(sheet, sub("([^/]*)$", "_rels/\\1.rels", sheet))
  expect_identical(setdiff(changed, may_change), character(), info = new)
}

# --- the other writers ------------------------------------------------------

# Three sheets by openpyxl: shared strings, a formula, comments, a table on
# the second sheet and a workbook-wide defined name.
make_openpyxl_workbook <- function(path) {
  script <- paste(
    "import sys, openpyxl",
    "from openpyxl.worksheet.table import Table",
    "from openpyxl.comments import Comment",
    "from openpyxl.workbook.defined_name import DefinedName",
    "wb = openpyxl.Workbook()",
    "ws = wb.active; ws.title = 'jan'",
    "ws.append(['a', 'b', 'c'])",
    "for i in range(10): ws.append([i, 't%d' % i, i * 1.5])",
    "ws['D2'] = '=A2+C2'",
    "ws['A1'].comment = Comment('note', 'me')",
    "ws2 = wb.create_sheet('Feb')",
    "ws2.append(['x', 'y']); ws2.append([1, 'z']); ws2.append([2, 'w'])",
    "ws2.add_table(Table(displayName='T1', ref='A1:B3'))",
    "ws2['C1'].comment = Comment('feb note', 'me')",
    "ws3 = wb.create_sheet('mar'); ws3['A1'] = 'hello'; ws3['B2'] = 3.25",
    "wb.defined_names.append(DefinedName('first_col', attr_text='jan!$A$1:$A$5'))",
    "wb.save(sys.argv[1])",
    sep = "\n")
  run_python(script, path)
  path
}

make_writexl_workbook <- function(path) {
  skip_if_not_installed("writexl")
  writexl::write_xlsx(list(jan = head(mtcars, 12), Feb = head(iris, 5),
                           mar = data.frame(txt = c("é", "b", NA))), path)
  path
}

# openxlsx: a data table, a comment, a named region and a date column.
make_openxlsx_workbook <- function(path) {
  skip_if_not_installed("openxlsx")
  wb <- openxlsx::createWorkbook()
  openxlsx::addWorksheet(wb, "jan")
  openxlsx::writeData(wb, "jan", head(mtcars, 8))
  openxlsx::createNamedRegion(wb, "jan", cols = 1:2, rows = 1:4, name = "corner")
  openxlsx::addWorksheet(wb, "Feb")
  openxlsx::writeDataTable(wb, "Feb", head(iris, 6))
  # Goes with its sheet when the sheet is replaced.
  openxlsx::writeComment(wb, "Feb", 1, 2,
                         openxlsx::createComment("a comment", author = "me"))
  openxlsx::addWorksheet(wb, "mar")
  openxlsx::writeData(wb, "mar", data.frame(day = as.Date("2024-02-01") + 0:2,
                                            n = 1:3))
  openxlsx::saveWorkbook(wb, path, overwrite = TRUE)
  path
}

# LibreOffice: three sheets saved by LibreOffice from an .ods it made
# (shared strings, its own styles, filter names), converted headlessly.
make_libreoffice_workbook <- function(path) {
  src <- file.path(tempfile("lo-src"), "book.xlsx")
  dir.create(dirname(src))
  tabweave::write_xlsx(list(jan = data.frame(name = c("alpha", "beta", "gamma, quoted"),
                                             value = c(1.5, 2, -3)),
                            Feb = data.frame(k = 1:4, v = letters[1:4]),
                            mar = data.frame(when = as.Date("2024-01-02") + 0:1)),
                       src)
  ods <- libreoffice_convert(src, "ods")
  file.copy(libreoffice_convert(ods, "xlsx"), path, overwrite = TRUE)
  path
}

# Runs a script of node.js with `args`, the JavaScript writers installed
# by tools/setup-tests.sh in tools/node found through NODE_PATH; skips when
# node or `module` is missing.
run_node <- function(lines, module, ...) {
  node <- Sys.which("node")
  skip_if(!nzchar(node), "node.js not available")
  modules <- normalizePath(test_path("..", "..", "tools", "node", "node_modules"),
                           mustWork = FALSE)
  skip_if_not(dir.exists(file.path(modules, module)),
              paste(module, "not installed (tools/setup-tests.sh installs it)"))
  script <- tempfile(fileext = ".js")
  on.exit(unlink(script))
  writeLines(lines, script)
  status <- system2("env", c(paste0("NODE_PATH=", shQuote(modules)), shQuote(node),
                             shQuote(script), shQuote(c(...))))
  if (status != 0) stop("node failed: ", status)
}

# exceljs: shared strings, a formula, notes on two sheets, a table and a
# workbook-wide defined name.
make_exceljs_workbook <- function(path) {
  run_node(c(
    "const ExcelJS = require('exceljs');",
    "(async () => {",
    "  const wb = new ExcelJS.Workbook();",
    "  const jan = wb.addWorksheet('jan');",
    "  jan.addRow(['a', 'b', 'c']);",
    "  for (let i = 0; i < 10; i++) jan.addRow([i, 't' + i, i * 1.5]);",
    "  jan.getCell('D2').value = { formula: 'A2+C2', result: 0 };",
    "  jan.getCell('A1').note = 'note';",
    "  const feb = wb.addWorksheet('Feb');",
    "  feb.addTable({ name: 'T1', ref: 'A1', columns: [{ name: 'x' }, { name: 'y' }],",
    "                 rows: [[1, 'z'], [2, 'w']] });",
    "  feb.getCell('C1').note = 'feb note';",
    "  const mar = wb.addWorksheet('mar');",
    "  mar.getCell('A1').value = 'hello';",
    "  mar.getCell('B2').value = 3.25;",
    "  mar.getCell('B2').numFmt = '0.00%';",
    "  wb.definedNames.add('jan!$A$1:$A$5', 'first_col');",
    "  await wb.xlsx.writeFile(process.argv[2]);",
    "})().catch(e => { console.error(e); process.exit(1); });"
  ), "exceljs", path)
  path
}

# SheetJS (npm's "xlsx"): shared strings, a formula, a comment and a
# defined name.
make_sheetjs_workbook <- function(path) {
  run_node(c(
    "const XLSX = require('xlsx');",
    "const wb = XLSX.utils.book_new();",
    "const jan = XLSX.utils.aoa_to_sheet([['a', 'b', 'c'], ...Array.from({length: 10}, (_, i) => [i, 't' + i, i * 1.5])]);",
    "jan['D2'] = { t: 'n', f: 'A2+C2', v: 0 };",
    "jan['!ref'] = 'A1:D11';",
    "jan['A1'].c = [{ a: 'me', t: 'note' }];",
    "XLSX.utils.book_append_sheet(wb, jan, 'jan');",
    "XLSX.utils.book_append_sheet(wb, XLSX.utils.aoa_to_sheet([['x', 'y'], [1, 'z'], [2, 'w']]), 'Feb');",
    "const mar = XLSX.utils.aoa_to_sheet([['hello'], [null, 3.25]]);",
    "XLSX.utils.book_append_sheet(wb, mar, 'mar');",
    "wb.Workbook = { Names: [{ Name: 'first_col', Ref: 'jan!$A$1:$A$5' }] };",
    "XLSX.writeFile(wb, process.argv[2], { bookSST: true });"
  ), "xlsx", path)
  path
}

# Each writer whose workbooks the tests add sheets to.
append_producers <- list(
  openpyxl = make_openpyxl_workbook,
  writexl = make_writexl_workbook,
  openxlsx = make_openxlsx_workbook,
  libreoffice = make_libreoffice_workbook,
  exceljs = make_exceljs_workbook,
  sheetjs = make_sheetjs_workbook
)
