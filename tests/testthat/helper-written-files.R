# Checks of written files with independent readers (unzip, Python's
# zipfile and expat), their bytes, and what a write leaves beside them.

file_bytes <- function(path) readBin(path, "raw", file.size(path))

# A new empty directory named with `prefix`, removed with everything in it
# when the calling function (a test's body) ends, however it ends.
scratch_dir <- function(prefix, env = parent.frame()) {
  dir <- tempfile(prefix)
  dir.create(dir)
  withr::defer(unlink(dir, recursive = TRUE), envir = env)
  dir
}

# Files in `dir` that a write left behind: its temporary files.
temporary_leftovers <- function(dir) {
  list.files(dir, all.files = TRUE, no.. = TRUE, pattern = "tabweave-")
}

# unzip's own test of every member (CRCs included).
unzip_test_ok <- function(path) {
  out <- suppressWarnings(system2(tool_path("unzip"), c("-tq", shQuote(path)),
                                  stdout = TRUE, stderr = TRUE))
  is.null(attr(out, "status")) && any(grepl("^No errors detected", out))
}

# The bytes of the inflated worksheet, as unzip gives them.
unzip_sheet_bytes <- function(path) {
  con <- pipe(paste(shQuote(tool_path("unzip")), "-p", shQuote(path),
                    "xl/worksheets/sheet1.xml"), "rb")
  on.exit(close(con))
  chunks <- list()
  repeat {
    piece <- readBin(con, "raw", 16 * 1024 * 1024)
    if (!length(piece)) break
    chunks[[length(chunks) + 1L]] <- piece
  }
  unlist(chunks, use.names = FALSE)
}

# Reads workbooks with Python's zipfile and its expat XML parser (a
# conforming parser: it also applies XML's line-end normalisation, so a
# carriage return in text reads back as a line feed).  For each path: the
# CRC check, "ok" or the parser's error for every member in order, the sheet
# name, the dimension reference and, when `cells` is TRUE, every cell's
# reference and decoded text ("" when the cell has no value).
python_inspect <- function(paths, cells = TRUE) {
  if (!file.exists(entry_python)) skip("system python3 not available")
  skip_if_not_installed("jsonlite")
  script <- paste(
    "import sys, json, zipfile, xml.parsers.expat",
    "def inspect(path, want_cells):",
    "    z = zipfile.ZipFile(path)",
    "    bad = z.testzip()",
    "    out = {'crc': 'ok' if bad is None else 'bad crc in ' + bad, 'members': [],",
    "           'sheet': None, 'dimension': None, 'cells': []}",
    "    for info in z.infolist():",
    "        state = {'cell': None, 'text': None}",
    "        p = xml.parsers.expat.ParserCreate()",
    "        def start(name, attrs, info=info, state=state):",
    "            if name == 'sheet': out['sheet'] = attrs.get('name')",
    "            elif name == 'dimension': out['dimension'] = attrs.get('ref')",
    "            elif name == 'c': state['cell'] = attrs.get('r'); state['text'] = []",
    "            elif name in ('t', 'v') and state['cell'] is not None: state['text'] = []",
    "        def end(name, state=state):",
    "            if name == 'c' and state['cell'] is not None:",
    "                if want_cells: out['cells'].append([state['cell'], ''.join(state['text'])])",
    "                state['cell'] = None",
    "        def chars(data, state=state):",
    "            if state['cell'] is not None: state['text'].append(data)",
    "        p.StartElementHandler = start",
    "        p.EndElementHandler = end",
    "        p.CharacterDataHandler = chars",
    "        try:",
    "            with z.open(info) as f:",
    "                p.ParseFile(f)",
    "            out['members'].append([info.filename, 'ok'])",
    "        except xml.parsers.expat.ExpatError as e:",
    "            out['members'].append([info.filename, 'error: ' + str(e)])",
    "    return out",
    "want = sys.argv[1] == '1'",
    "json.dump([inspect(p, want) for p in sys.argv[2:]], sys.stdout)",
    sep = "\n")
  out <- system2(entry_python, c("-c", shQuote(script), if (cells) "1" else "0", shQuote(paths)),
                 stdout = TRUE, stderr = TRUE)
  res <- jsonlite::fromJSON(paste(out, collapse = "\n"), simplifyVector = FALSE)
  lapply(res, function(r) {
    members <- vapply(r$members, function(m) m[[2]], character(1))
    names(members) <- vapply(r$members, function(m) m[[1]], character(1))
    cells <- vapply(r$cells, function(c) c[[2]], character(1))
    names(cells) <- vapply(r$cells, function(c) c[[1]], character(1))
    list(crc = r$crc, members = members, sheet = r$sheet, dimension = r$dimension,
         cells = cells)
  })
}

workbook_members <- c("[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels",
                 "xl/workbook.xml", "xl/styles.xml", "xl/worksheets/sheet1.xml")

expect_well_formed <- function(inspected, info = NULL) {
  expect_identical(inspected$crc, "ok", info = info)
  expect_identical(inspected$members, setNames(rep("ok", 6), workbook_members), info = info)
}
