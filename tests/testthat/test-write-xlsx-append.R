# Adding sheets to workbooks made by other writers: the old sheets read as
# before through three readers, the new ones as written, the untouched
# entries' bytes unchanged; and every refusal leaves the old file as it was.

added_table <- data.frame(id = 1:4, label = c("one", "two", NA, "four"),
                          day = as.Date("2024-03-01") + 0:3,
                          stringsAsFactors = FALSE)
replacing_table <- data.frame(w = c(2.5, -1), z = c("p", "q"))

for (producer in names(append_producers)) {
  test_that(paste("a sheet added and one replaced in a workbook made by", producer), {
    old <- append_producers[[producer]](tempfile(fileext = ".xlsx"))
    path <- tempfile(fileext = ".xlsx")
    file.copy(old, path)
    before_readxl <- readxl_cells(old)
    # openpyxl cannot read every writer's workbook (openxlsx's point at
    # drawings they do not hold): then it has nothing to compare.
    before_py <- tryCatch(suppressWarnings(openpyxl_cells(old)),
                          error = function(e) NULL)
    old_names <- names(before_readxl)
    expect_identical(old_names, c("jan", "Feb", "mar"))

    # "feb" replaces "Feb" (names compare ignoring case); "added" goes last.
    write_xlsx(list(feb = replacing_table, added = added_table), path,
               append = TRUE)

    after_readxl <- readxl_cells(path)
    expect_identical(names(after_readxl), c("jan", "feb", "mar", "added"))
    for (s in c("jan", "mar")) {
      expect_identical(after_readxl[[s]], before_readxl[[s]], info = s)
    }
    expect_identical(readxl::read_xlsx(path, "feb"),
                     tibble::as_tibble(replacing_table))
    added <- readxl::read_xlsx(path, "added")
    expect_identical(added$id, as.double(added_table$id))
    expect_identical(added$label, added_table$label)
    expect_identical(as.Date(added$day), added_table$day)

    if (!is.null(before_py)) {
      after_py <- openpyxl_cells(path)
      expect_identical(unlist(after_py$order), c("jan", "feb", "mar", "added"))
      for (s in c("jan", "mar")) {
        expect_identical(after_py$sheets[[s]], before_py$sheets[[s]], info = s)
      }
      expect_identical(after_py$sheets$feb[[2]], list("2.5", "p"))
      expect_identical(after_py$sheets$added[[4]][[2]], NULL)
    }

    # LibreOffice opens the result and exports every sheet.
    before_lo <- libreoffice_sheets_csv(old, old_names)
    after_lo <- libreoffice_sheets_csv(path, c("jan", "feb", "mar", "added"))
    for (s in c("jan", "mar")) {
      expect_identical(after_lo[[s]], before_lo[[s]], info = s)
    }
    expect_identical(after_lo$feb, c("w,z", "2.5,p", "-1,q"))
    expect_identical(after_lo$added[[1]], "id,label,day")
    expect_length(after_lo$added, 5L)

    # Every kept entry that lists nothing is copied byte for byte.
    expect_kept_entries_identical(old, path)
  })
}

# Link cells as openpyxl reads them: per sheet, per cell, the link's
# target (or place in the workbook) and the name of the cell style its
# format belongs to, looked up in the style sheet (openpyxl's own lookup
# takes the base format's index for a position in the list of names).
openpyxl_links <- function(path) {
  script <- paste(
    "import json, sys, zipfile",
    "import xml.etree.ElementTree as ET",
    "import openpyxl",
    "wb = openpyxl.load_workbook(sys.argv[1])",
    "with zipfile.ZipFile(sys.argv[1]) as z:",
    "    name = [n for n in z.namelist() if n.endswith('styles.xml')][0]",
    "    sheet = ET.fromstring(z.read(name))",
    "ns = '{http://schemas.openxmlformats.org/spreadsheetml/2006/main}'",
    "styles = {int(e.get('xfId')): e.get('name') for e in sheet.iter(ns + 'cellStyle')}",
    "out = {}",
    "for ws in wb.worksheets:",
    "    out[ws.title] = {c.coordinate: {'target': c.hyperlink.target,",
    "                                    'location': c.hyperlink.location,",
    "                                    'style': styles.get(c._style.xfId)}",
    "                     for row in ws.iter_rows() for c in row if c.hyperlink}",
    "print(json.dumps(out))",
    sep = "\n")
  entry_python_json(script, path)
}

# The look of a sheet's cells as tidyxl reads them (the format's index
# too), by cell reference.
tidyxl_looks <- function(sheet, path) {
  cells <- tidyxl::xlsx_cells(path, sheets = sheet)
  formats <- tidyxl::xlsx_formats(path)$local
  id <- cells$local_format_id
  looks <- data.frame(id = id, numFmt = formats$numFmt[id], bold = formats$font$bold[id],
                      font_color = formats$font$color$rgb[id],
                      fill = formats$fill$patternFill$fgColor$rgb[id],
                      stringsAsFactors = FALSE)
  split(looks, cells$address)
}

styled_table <- data.frame(
  label = c("north", "south"), cost = c(1234.5, -20), share = c(0.125, 0.5),
  site = tw_hyperlink(c("https://www.r-project.org", "#'jan'!A1"), c("R", "back")),
  stringsAsFactors = FALSE)

for (producer in names(append_producers)) {
  test_that(paste("formats, styles and links on sheets added to a workbook made by", producer), {
    path <- append_producers[[producer]](tempfile(fileext = ".xlsx"))
    # tidyxl crashes R on openpyxl's workbooks (their comments): the
    # other readers check those.
    tidy <- producer != "openpyxl"
    if (tidy) before_tidy <- lapply(c(jan = "jan", mar = "mar"), tidyxl_looks, path = path)
    before_py <- tryCatch(suppressWarnings(openpyxl_styles(path)), error = function(e) NULL)

    # "feb" replaces a sheet, "styled" is added.
    write_xlsx(list(feb = styled_table, styled = styled_table), path, append = TRUE,
               formats = c(cost = "#,##0.00 [$EUR]", share = "0.0%"),
               styles = list(label = xlsx_style(bold = TRUE, font_color = "#C00000",
                                                fill = "#FFFF00")),
               header_style = xlsx_style(fill = "#DDEBF7"))

    # The old sheets point at the same formats, which say the same.
    if (tidy) {
      for (s in c("jan", "mar")) {
        expect_identical(tidyxl_looks(s, path), before_tidy[[s]], info = s)
      }
    }
    # openpyxl reads every producer's result but openxlsx's (its sheets
    # point at drawings they do not hold); tidyxl reads that one.
    if (!is.null(before_py)) {
      after_py <- openpyxl_styles(path)
      for (s in c("jan", "mar")) {
        expect_identical(after_py[[s]], before_py[[s]], info = s)
      }
      for (s in c("feb", "styled")) {
        cells <- after_py[[s]]$cells
        expect_identical(cells$B2$format, "#,##0.00 [$EUR]", info = s)
        expect_identical(cells$C3$format, "0.0%", info = s)
        expect_true(cells$A2$bold, info = s)
        expect_identical(cells$A3$font_color, "FFC00000", info = s)
        expect_identical(cells$A2$fill, "FFFFFF00", info = s)
        expect_null(cells$B2$fill, info = s)
        expect_false(cells$B2$bold, info = s)
        # The header: bold, as every header, with its fill.
        expect_true(cells$A1$bold, info = s)
        expect_identical(cells$D1$fill, "FFDDEBF7", info = s)
        expect_identical(cells$D2$underline, "single", info = s)
        expect_identical(cells$D2$font_color, "FF0563C1", info = s)
      }
      links <- openpyxl_links(path)
      for (s in c("feb", "styled")) {
        expect_identical(links[[s]]$D2$target, "https://www.r-project.org", info = s)
        expect_identical(links[[s]]$D3$location, "'jan'!A1", info = s)
        expect_identical(links[[s]]$D2$style, "Hyperlink", info = s)
      }
    }
    if (tidy) {
      for (s in c("feb", "styled")) {
        looks <- tidyxl_looks(s, path)
        expect_identical(looks$B2$numFmt, "#,##0.00 [$EUR]", info = s)
        expect_identical(looks$C3$numFmt, "0.0%", info = s)
        expect_true(looks$A2$bold, info = s)
        expect_identical(looks$A3$font_color, "FFC00000", info = s)
        expect_identical(looks$A2$fill, "FFFFFF00", info = s)
        expect_identical(looks$D1$fill, "FFDDEBF7", info = s)
        expect_false(looks$B2$bold, info = s)
      }
    }
    # LibreOffice shows them as formatted.
    csv <- libreoffice_sheets_csv(path, c("jan", "feb", "mar", "styled"))
    expect_identical(csv$styled[[1]], "label,cost,share,site")
  })
}

test_that("append = TRUE with no file creates the workbook, and appending twice adds again", {
  path <- tempfile(fileext = ".xlsx")
  write_xlsx(head(iris), path, sheet = "one", append = TRUE)
  expect_identical(readxl::excel_sheets(path), "one")
  write_xlsx(head(mtcars), path, sheet = "two", append = TRUE)
  write_xlsx(list(ONE = data.frame(a = 1), three = data.frame(b = "x")), path,
             append = TRUE)
  expect_identical(readxl::excel_sheets(path), c("ONE", "two", "three"))
  expect_identical(readxl::read_xlsx(path, "ONE")$a, 1)
  expect_identical(as.data.frame(readxl::read_xlsx(path, "two")),
                   `rownames<-`(head(mtcars), NULL))
  # Each sheet keeps one filter name of its own.
  workbook <- rawToChar(zip_entry_text(path, "xl/workbook.xml"))
  expect_identical(lengths(regmatches(workbook, gregexpr("_FilterDatabase", workbook))), 3L)
})

test_that("formats of the new sheets join the old style sheet without moving its formats", {
  path <- tempfile(fileext = ".xlsx")
  make_openxlsx_workbook(path)
  shown_formats <- function(path, sheet) {
    cells <- tidyxl::xlsx_cells(path, sheets = sheet)
    formats <- tidyxl::xlsx_formats(path)$local
    list(id = cells$local_format_id, numFmt = formats$numFmt[cells$local_format_id],
         bold = formats$font$bold[cells$local_format_id], date = cells$date)
  }
  before <- shown_formats(path, "mar")
  write_xlsx(list(added = data.frame(at = as.POSIXct("2024-05-06 07:08:09", tz = "UTC"),
                                     span = as.difftime(90, units = "mins"))),
             path, append = TRUE)
  expect_identical(shown_formats(path, "mar"), before)
  formats <- tidyxl::xlsx_formats(path)$local$numFmt
  cells <- tidyxl::xlsx_cells(path, sheets = "added")
  shown <- formats[cells$local_format_id[cells$row == 2]]
  expect_identical(shown, c("yyyy-mm-dd hh:mm:ss", "[h]:mm:ss"))
})

test_that("added formulas are calculated when the workbook opens", {
  path <- tempfile(fileext = ".xlsx")
  write_xlsx(head(iris), path)
  expect_false(grepl("calcPr", rawToChar(zip_entry_text(path, "xl/workbook.xml"))))
  write_xlsx(data.frame(n = 1:2, twice = tw_formula(c("A2*2", "A3*2"))), path,
             sheet = "sums", append = TRUE)
  workbook <- rawToChar(zip_entry_text(path, "xl/workbook.xml"))
  expect_match(workbook, "</definedNames><calcPr fullCalcOnLoad=\"1\"/>\n</workbook>",
               fixed = TRUE)
  expect_identical(lengths(regmatches(workbook, gregexpr("fullCalcOnLoad", workbook))), 1L)
  csv <- libreoffice_sheets_csv(path, "sums")
  expect_identical(csv$sums, c("n,twice", "1,2", "2,4"))
})

# --- refusals ----------------------------------------------------------------

expect_refused_unchanged <- function(path, pattern) {
  before <- readBin(path, "raw", file.size(path))
  expect_error(write_xlsx(data.frame(a = 1), path, sheet = "x", append = TRUE),
               pattern)
  expect_identical(readBin(path, "raw", file.size(path)), before)
  leftovers <- list.files(dirname(path), all.files = TRUE,
                          pattern = paste0("^\\.", basename(path), "\\.tabweave-"))
  expect_length(leftovers, 0L)
}

patch_raw <- function(bytes, at, value) {
  bytes[at + seq_along(value) - 1L] <- value
  bytes
}

test_that("files that cannot take sheets are refused and left byte for byte", {
  dir <- tempfile("refusals")
  dir.create(dir)
  good <- file.path(dir, "good.xlsx")
  write_xlsx(list(a = data.frame(x = 1:3), b = data.frame(y = "t")), good)
  bytes <- readBin(good, "raw", file.size(good))

  text <- file.path(dir, "text.xlsx")
  writeLines("name,value", text)
  expect_refused_unchanged(text, "cannot write '.*text\\.xlsx': cannot add sheets to it: it is not an xlsx workbook")

  ole <- file.path(dir, "protected.xlsx")
  writeBin(c(as.raw(c(0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1)), raw(504)), ole)
  expect_refused_unchanged(ole, "password-protected")

  cut <- file.path(dir, "cut.xlsx")
  writeBin(bytes[seq_len(length(bytes) - 40L)], cut)
  expect_refused_unchanged(cut, "damaged ZIP archive|not an xlsx workbook")

  # A central directory that points one entry's data past its end.
  entries <- zip_raw_entries(good)
  damaged <- file.path(dir, "damaged.xlsx")
  cd <- grepRaw(as.raw(c(0x50, 0x4b, 0x01, 0x02)), bytes, all = TRUE)
  last <- cd[[length(cd)]]
  writeBin(patch_raw(bytes, last + 20L, as.raw(c(0xff, 0xff, 0xff, 0x7f))), damaged)
  expect_refused_unchanged(damaged, "damaged ZIP archive: entry 'xl/worksheets/sheet2.xml'")

  encrypted <- file.path(dir, "encrypted.xlsx")
  writeBin(patch_raw(bytes, last + 8L, as.raw(c(0x01, 0x00))), encrypted)
  expect_refused_unchanged(encrypted, "encrypted data \\(entry 'xl/worksheets/sheet2.xml'")

  # A macro workbook: the workbook part's content type says so.
  macro <- file.path(dir, "macro.xlsm")
  workbook_type <- "spreadsheetml.sheet.main+xml"
  types <- rawToChar(zip_entry_text(good, "[Content_Types].xml"))
  expect_true(grepl(workbook_type, types, fixed = TRUE))
  rebuild_zip(good, macro, "[Content_Types].xml",
              sub("application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml",
                  "application/vnd.ms-excel.sheet.macroEnabled.main+xml", types, fixed = TRUE))
  expect_refused_unchanged(macro, "macro workbook \\(\\.xlsm\\)")
})

test_that("what is not a workbook file is refused without waiting or writing", {
  skip_on_os("windows")
  dir <- tempfile("append-special")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  # A FIFO nobody writes to: refused at once, not waited on.
  fifo <- file.path(dir, "pipe.xlsx")
  skip_if(system2("mkfifo", shQuote(fifo)) != 0, "mkfifo failed")
  expect_error(write_xlsx(data.frame(a = 1), fifo, append = TRUE),
               "cannot add sheets to it: it is a folder, a pipe or a device")
  expect_error(write_xlsx(data.frame(a = 1), dir, append = TRUE), "it is a directory")
  expect_identical(list.files(dir, all.files = TRUE, no.. = TRUE), "pipe.xlsx")
})

test_that("a workbook in a folder where no file can be made is refused, not truncated", {
  # Written in place, the workbook would be gone before its entries were
  # copied.  Root may write anywhere: the write runs as nobody.
  skip_if(nzchar(Sys.getenv("_R_CHECK_PACKAGE_NAME_")),
          "the check's temporary library is private to root")
  skip_on_os("windows")
  dir <- tempfile("append-locked-", tmpdir = "/tmp")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  locked <- file.path(dir, "locked")
  dir.create(locked)
  path <- file.path(locked, "book.xlsx")
  write_xlsx(list(jan = data.frame(old = 1:3)), path)
  Sys.chmod(path, "0666", use_umask = FALSE)
  # Only the owner may make files in the folder: root's, which nobody uses,
  # or this user's, made read-only.
  prefix <- unprivileged_prefix()
  Sys.chmod(locked, if (is.null(prefix)) "0555" else "0755", use_umask = FALSE)
  on.exit(Sys.chmod(locked, "0755", use_umask = FALSE), add = TRUE, after = FALSE)
  res <- child_in_folder(dir, c(
    sprintf("p <- '%s'", path),
    "old <- readBin(p, 'raw', file.size(p))",
    "ours <- tryCatch({ write_xlsx(data.frame(new = 2), p, sheet = 'feb', append = TRUE); 'added' },",
    "                 error = conditionMessage)",
    "emit(list(ours = ours, kept = identical(readBin(p, 'raw', file.size(p)), old)))"
  ), prefix)
  expect_match(res$ours, "no new file can be made beside it, which adding sheets needs")
  expect_true(res$kept)
  expect_identical(readxl::excel_sheets(path), "jan")
})

test_that("a workbook at the sheet limit is refused", {
  path <- tempfile(fileext = ".xlsx")
  sheets <- rep(list(data.frame()), 10000)
  names(sheets) <- paste0("s", seq_along(sheets))
  write_xlsx(sheets, path, col_widths = NULL, autofilter = FALSE)
  expect_refused_unchanged(path, "holds 10000 sheets; with 1 more it would pass the limit of 10000 sheets")
  # Replacing one of them adds none: allowed.
  write_xlsx(data.frame(a = 1), path, sheet = "S10000", append = TRUE)
  expect_identical(tail(readxl::excel_sheets(path), 1), "S10000")
})
