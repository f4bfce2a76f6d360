# Formula and link cells: tw_formula(), tw_hyperlink() and the formula and
# link columns of writexl and openxlsx, checked on the worksheet XML and
# with real readers: readxl (the values shown), openpyxl and tidyxl (the
# formulas), LibreOffice (the calculated results).

write_path <- function(df, ...) {
  path <- xlsx_path()
  write_xlsx(df, path, ...)
  path
}

test_that("tw_formula() cells hold the formula without '=' and their values", {
  df <- data.frame(x = c(21, 4, 1))
  df$f <- tw_formula(c("=A2*2", "A3*2", NA), value = c(42, 8, 5))
  df$t <- tw_formula(c("IF(A2<5,\"a&b\",\"c\")", NA, "=T(\"z\")"),
                     value = c("c", "plain", NA))
  path <- write_path(df)
  on.exit(unlink(path))
  xml <- sheet_xml(path)
  cells <- list(
    B2 = "<c r=\"B2\"><f>A2*2</f><v>42.0</v></c>",
    B3 = "<c r=\"B3\"><f>A3*2</f><v>8.0</v></c>",
    B4 = "<c r=\"B4\"><v>5.0</v></c>",
    C2 = paste0("<c r=\"C2\" t=\"str\"><f>IF(A2&lt;5,&quot;a&amp;b&quot;,",
                "&quot;c&quot;)</f><v>c</v></c>"),
    C3 = text_cell("C3", "plain"),
    C4 = "<c r=\"C4\"><f>T(&quot;z&quot;)</f></c>")
  for (ref in names(cells)) {
    expect_identical(cell_xml(xml, ref), cells[[ref]], info = ref)
  }
  expect_match(workbook_xml(path), "<calcPr fullCalcOnLoad=\"1\"/>",
               fixed = TRUE)
  # readxl reads the values shown until calculation.
  skip_if_not_installed("readxl")
  got <- readxl::read_xlsx(path)
  expect_identical(got$f, c(42, 8, 5))
  expect_identical(got$t, c("c", "plain", NA))
})

test_that("a workbook without formulas asks for no calculation", {
  path <- write_path(data.frame(x = 1))
  on.exit(unlink(path))
  expect_false(grepl("calcPr", workbook_xml(path), fixed = TRUE))
})

test_that("tw_formula() and tw_hyperlink() check their arguments and subset", {
  expect_error(tw_formula(1:2), "`x` must be a character vector of formulas")
  expect_error(tw_formula("A1", value = 1:3), "`value` must be NULL or")
  expect_error(tw_hyperlink(1), "`url` must be a character vector")
  expect_error(tw_hyperlink(c("a", "b"), text = c("x", "y", "z")),
               "`text` must be NULL or")
  f <- tw_formula(c("A1", "=B1"), value = c(1, 2))[2]
  expect_s3_class(f, "tw_formula")
  expect_identical(attr(f, "value"), 2)
  expect_identical(format(tw_formula(c("A1", "=B1", NA))), c("=A1", "=B1", "NA"))
  expect_identical(as.character(tw_formula(c("A1", NA))), c("=A1", NA))
  h <- tw_hyperlink(c("https://a.org", "https://b.org"), c("A", NA))[2:1]
  expect_identical(as.character(h), c("https://b.org", "A"))
  # data.frame() keeps them as columns of their class.
  df <- data.frame(f = tw_formula(c("A1", "B1")), h = h)
  expect_s3_class(df$f, "tw_formula")
  expect_s3_class(df$h, "tw_hyperlink")
  expect_identical(attr(df$h, "text"), c(NA, "A"))
})

test_that("a formula over 8,192 characters is an error naming sheet, column and row", {
  path <- xlsx_path()
  on.exit(unlink(path))
  writeLines("old", path)
  long <- paste0("=", strrep("A1+", 3000), "1")
  df <- data.frame(x = 1:3)
  df$calc <- tw_formula(c("A1", "A2", long))
  expect_error(write_xlsx(df, path),
               paste0("sheet \"Sheet1\": column `calc`, row 3: the formula has ",
                      "9,001 characters, more than the 8,192"),
               fixed = TRUE)
  expect_identical(readLines(path), "old")
  # At the limit it is written.
  df$calc <- tw_formula(c("A1", "A2", substring(long, 1, 8193)))
  expect_silent(write_xlsx(df, path))
})

test_that("readers see formulas: openpyxl and tidyxl the text, LibreOffice the results", {
  df <- data.frame(x = c(21, 4))
  df$twice <- tw_formula(c("=A2*2", "=A3*2"))
  df$sum <- tw_formula(c("SUM(A2:A3)", NA))
  path <- write_path(df)
  on.exit(unlink(path))
  book <- xlsx_openpyxl(path)
  expect_identical(py_cell(book, 1, 2, 2)[[2]], "=A2*2")
  expect_identical(py_cell(book, 1, 2, 3)[[2]], "=SUM(A2:A3)")
  if (requireNamespace("tidyxl", quietly = TRUE)) {
    cells <- tidyxl::xlsx_cells(path)
    formulas <- cells$formula[match(c("B2", "B3", "C2"), cells$address)]
    expect_identical(formulas, c("A2*2", "A3*2", "SUM(A2:A3)"))
  }
  csv <- utils::read.csv(libreoffice_convert(path, "csv"))
  expect_identical(csv$twice, c(42L, 8L))
  expect_identical(csv$sum, c(25L, NA))
})

# openpyxl's view of the links: per cell with a link, its reference, value,
# target and location.
openpyxl_links <- function(path) {
  skip_if_not(file.exists("/usr/bin/python3"), "system python3 not available")
  script <- paste(
    "import sys, openpyxl",
    "ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]",
    "for row in ws.iter_rows():",
    "    for c in row:",
    "        if c.hyperlink is not None:",
    "            print('\\t'.join([c.coordinate, str(c.value), str(c.hyperlink.target), str(c.hyperlink.location)]))",
    sep = "\n")
  out <- system2("/usr/bin/python3", c("-c", shQuote(script), shQuote(path)),
                 stdout = TRUE)
  utils::read.delim(text = out, header = FALSE, quote = "",
                    col.names = c("ref", "value", "target", "location"),
                    colClasses = "character", na.strings = "None")
}

test_that("tw_hyperlink() cells show their text in the Hyperlink style over a link record", {
  df <- data.frame(n = 1:4)
  df$link <- tw_hyperlink(
    c("https://example.org/?a=1&b=\"2\"", "mailto:someone@example.org",
      "#'Sheet1'!A1", NA),
    c("Example", NA, "top", "no link"))
  path <- write_path(df)
  on.exit(unlink(path))
  xml <- sheet_xml(path)
  expect_identical(cell_xml(xml, "B2"),
                   "<c r=\"B2\" s=\"1\" t=\"inlineStr\"><is><t>Example</t></is></c>")
  expect_match(xml, paste0(
    "</sheetData><autoFilter ref=\"A1:B5\"/><hyperlinks>",
    "<hyperlink ref=\"B2\" r:id=\"rId1\"/><hyperlink ref=\"B3\" r:id=\"rId2\"/>",
    "<hyperlink ref=\"B4\" location=\"&apos;Sheet1&apos;!A1\"/></hyperlinks>",
    "<pageMargins"), fixed = TRUE)
  rels <- xlsx_member(path, "xl/worksheets/_rels/sheet1.xml.rels")
  expect_match(rels, paste0(
    "<Relationship Id=\"rId1\" Type=\"http://schemas.openxmlformats.org/",
    "officeDocument/2006/relationships/hyperlink\" Target=\"https://example.org/",
    "?a=1&amp;b=&quot;2&quot;\" TargetMode=\"External\"/>"), fixed = TRUE)
  styles <- xlsx_member(path, "xl/styles.xml")
  expect_match(styles, "<cellStyle name=\"Hyperlink\" xfId=\"1\" builtinId=\"8\"/>",
               fixed = TRUE)
  expect_match(styles, "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"1\"",
               fixed = TRUE)
  links <- openpyxl_links(path)
  expect_identical(links$ref, c("B2", "B3", "B4"))
  expect_identical(links$value, c("Example", "mailto:someone@example.org", "top"))
  expect_identical(links$target, c("https://example.org/?a=1&b=\"2\"",
                                   "mailto:someone@example.org", NA))
  expect_identical(links$location, c(NA, NA, "'Sheet1'!A1"))
  skip_if_not_installed("readxl")
  expect_identical(readxl::read_xlsx(path)$link,
                   c("Example", "mailto:someone@example.org", "top", "no link"))
  # LibreOffice keeps every link when it saves the workbook again (quoting
  # the URL's quotes as %22).
  saved <- openpyxl_links(libreoffice_convert(path, "xlsx"))
  expect_identical(saved$ref, links$ref)
  expect_identical(vapply(saved$target, function(t) {
    if (is.na(t)) NA_character_ else utils::URLdecode(t)
  }, "", USE.NAMES = FALSE), links$target)
  expect_identical(saved$location, links$location)
})

test_that("links past 65,530 in a sheet become HYPERLINK() formulas showing their text", {
  n <- 65532
  df <- data.frame(link = tw_hyperlink(paste0("https://example.org/", seq_len(n)),
                                       paste("item", seq_len(n))))
  path <- write_path(df)
  on.exit(unlink(path))
  xml <- sheet_xml(path)
  expect_identical(cell_xml(xml, "A65531"),
                   "<c r=\"A65531\" s=\"1\" t=\"inlineStr\"><is><t>item 65530</t></is></c>")
  expect_identical(cell_xml(xml, "A65532"), paste0(
    "<c r=\"A65532\" s=\"1\" t=\"str\"><f>HYPERLINK(&quot;https://example.org/",
    "65531&quot;,&quot;item 65531&quot;)</f><v>item 65531</v></c>"))
  expect_match(xml, "<hyperlink ref=\"A65531\" r:id=\"rId65530\"/></hyperlinks>",
               fixed = TRUE)
  skip_if_not_installed("readxl")
  expect_identical(tail(readxl::read_xlsx(path)$link, 2),
                   c("item 65531", "item 65532"))
})

test_that("targets that are not links stay text, with one warning naming the column", {
  df <- data.frame(n = 1:4)
  df$link <- tw_hyperlink(c("www.example.org", "javascript:alert(1)",
                            paste0("https://example.org/", strrep("a", 2100)),
                            "ftp://example.org/f"))
  path <- xlsx_path()
  on.exit(unlink(path))
  expect_warning(write_xlsx(df, path),
                 paste0("column `link` has 3 link targets that are not http, ",
                        "https, ftp, mailto, file or #Sheet!A1 references of at ",
                        "most 2,079 characters: written as text."),
                 fixed = TRUE)
  xml <- sheet_xml(path)
  expect_identical(cell_xml(xml, "B2"),
                   "<c r=\"B2\" s=\"1\" t=\"inlineStr\"><is><t>www.example.org</t></is></c>")
  expect_match(xml, "<hyperlinks><hyperlink ref=\"B5\" r:id=\"rId1\"/></hyperlinks>",
               fixed = TRUE)
})

test_that("writexl's formula, link and general cells are written as writexl means them", {
  df <- data.frame(n = c(21, 2))
  df$f <- xl_cells(list(xl_record(formula = "=A2*2"),
                        xl_record(formula = "=A3*2", value = 4)))
  df$h <- xl_cells(list(
    xl_record(formula = "=HYPERLINK(\"https://a.org\",\"A \"\"q\"\"\")"),
    xl_record(formula = "=HYPERLINK(\"mailto:x@y.z\",\"NA\")")))
  df$hc <- xl_cells(list(xl_record(value = "Bee", hyperlink = "https://b.org"),
                         xl_record(value = "text only")))
  df$g <- xl_cells(list(
    xl_record(value = 1, formula = "=A2", comment = list(value = "note")),
    xl_record(value = 2)))
  df$a <- xl_cells(list(xl_record(formula = "=SUM(A2:A3*2)", array = TRUE),
                        xl_record(formula = "=SEQUENCE(2)", dynamic = TRUE,
                                  value = 7)))
  path <- xlsx_path()
  on.exit(unlink(path))
  warnings <- character()
  withCallingHandlers(write_xlsx(df, path), warning = function(w) {
    warnings <<- c(warnings, conditionMessage(w))
    invokeRestart("muffleWarning")
  })
  expect_identical(warnings, c(
    paste0("1 dynamic array formula not written (spreadsheet applications ",
           "need metadata this writer does not write; the cells hold their ",
           "values, if any): F3."),
    "1 comment dropped (comments are not written): E2."))
  xml <- sheet_xml(path)
  expected <- list(
    B2 = "<c r=\"B2\"><f>A2*2</f></c>",
    B3 = "<c r=\"B3\"><f>A3*2</f><v>4.0</v></c>",
    C2 = paste0("<c r=\"C2\" s=\"1\" t=\"str\"><f>HYPERLINK(&quot;https://a.org",
                "&quot;,&quot;A &quot;&quot;q&quot;&quot;&quot;)</f>",
                "<v>A &quot;q&quot;</v></c>"),
    D2 = "<c r=\"D2\" s=\"1\" t=\"inlineStr\"><is><t>Bee</t></is></c>",
    D3 = "<c r=\"D3\" s=\"1\" t=\"inlineStr\"><is><t>text only</t></is></c>",
    E2 = "<c r=\"E2\"><f>A2</f><v>1.0</v></c>",
    E3 = "<c r=\"E3\"><v>2.0</v></c>",
    F2 = "<c r=\"F2\"><f t=\"array\" ref=\"F2\">SUM(A2:A3*2)</f></c>",
    F3 = "<c r=\"F3\"><v>7.0</v></c>")
  for (ref in names(expected)) {
    expect_identical(cell_xml(xml, ref), expected[[ref]], info = ref)
  }
})

test_that("openxlsx's formula and hyperlink classes are formulas and links", {
  df <- data.frame(n = c(1, 2))
  df$f <- openxlsx_formula(c("A2+1", "=A3+1"))
  df$h <- openxlsx_hyperlink(c("https://c.org", "file:///tmp/x.txt"))
  path <- write_path(df)
  on.exit(unlink(path))
  xml <- sheet_xml(path)
  expect_identical(cell_xml(xml, "B3"), "<c r=\"B3\"><f>A3+1</f></c>")
  expect_identical(cell_xml(xml, "C2"), paste0(
    "<c r=\"C2\" s=\"1\" t=\"inlineStr\"><is><t>https://c.org</t></is></c>"))
  expect_identical(openpyxl_links(path)$target,
                   c("https://c.org", "file:///tmp/x.txt"))
})

test_that("writexl's own file and ours hold the same formulas and link texts", {
  skip_if_not_installed("writexl", minimum_version = "2.0.0")
  df <- data.frame(n = c(21, 2))
  df$f <- writexl::xl_formula(c("=A2*2", "=SUM(A2:A3)"))
  df$h <- writexl::xl_hyperlink(c("https://r-project.org", "mailto:x@y.z"),
                                c("R", "mail"))
  df$hc <- writexl::xl_hyperlink_cell(c("https://b.org/?q=1&r=2", "https://c.org"),
                                      c("Bee", "Sea"))
  ours <- write_path(df)
  theirs <- xlsx_path()
  on.exit(unlink(c(ours, theirs)))
  writexl::write_xlsx(df, theirs)
  a <- xlsx_openpyxl(ours)$sheets[[1]]
  b <- xlsx_openpyxl(theirs)$sheets[[1]]
  for (r in 2:3) {
    for (c in 2:4) {
      expect_identical(a[[r]][[c]][[2]], b[[r]][[c]][[2]], info = paste(r, c))
    }
  }
  expect_identical(openpyxl_links(ours)[, c("ref", "value", "target")],
                   openpyxl_links(theirs)[, c("ref", "value", "target")])
  # writexl stores 0 as every formula's value, which LibreOffice shows
  # without calculating; ours store none, so LibreOffice calculates them.
  csv <- utils::read.csv(libreoffice_convert(ours, "csv"))
  expect_identical(csv$f, c(42L, 23L))
  expect_identical(csv$h, c("R", "mail"))
})
