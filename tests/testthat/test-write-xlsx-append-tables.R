# Tables and conditional formats on sheets added to a workbook: read back by
# openpyxl (tables: name, range, style; rules: range, type, look), exceljs
# (which also writes the workbook again) and LibreOffice (every sheet to
# CSV); the workbook's own tables, names and rules as they were, and every
# entry the append had no reason to rewrite byte for byte.

rule_data <- data.frame(id = 1:4, label = c("one", "two", NA, "four"),
                        amount = c(5, -2, 12, 0), stringsAsFactors = FALSE)
replacing_data <- data.frame(w = c(2.5, -1), z = c("p", "q"))

# "feb" replaces a sheet and "added" goes last, each with a table and rules.
tabled_sheets <- function(added_name = "added") {
  sheets <- list(
    feb = xlsx_sheet(replacing_data, table = "TableStyleLight9",
                     conditional_formats = list(
                       w = xlsx_rule_cell("<", 0, style = xlsx_style(font_color = "#C00000")))),
    added = xlsx_sheet(rule_data, table = TRUE,
                       conditional_formats = list(
                         amount = list(xlsx_rule_cell(">", 10, style = xlsx_style(fill = "#FFFF00")),
                                       xlsx_data_bar("steelblue")),
                         label = xlsx_rule_contains("o", style = xlsx_style(bold = TRUE)))))
  names(sheets)[2] <- added_name
  sheets
}

# A sheet's tables as openpyxl reads them, by name: range, style, columns.
tables_of <- function(sheet) {
  out <- lapply(sheet$tables, function(t) {
    list(display = t$display, ref = t$ref, style = t$style, columns = unlist(t$columns))
  })
  names(out) <- vapply(sheet$tables, `[[`, "", "name")
  out[order(names(out))]
}

# A sheet's rules as openpyxl reads them: range, type and what they show.
rules_of <- function(rules) {
  lapply(rules, function(r) {
    # What it sets: unset fields and switches set off left out.
    look <- Filter(function(v) !is.null(v) && !isFALSE(v), r$look %||% list())
    if (length(look)) look <- look[order(names(look))]
    list(range = r$range, type = r$type, look = look)
  })
}

# What openpyxl sees of every sheet: tables and rules, by sheet name.
openpyxl_tables_and_rules <- function(path) {
  sheets <- openpyxl_tables(path)
  rules <- openpyxl_rules(path)
  out <- lapply(sheets, function(s) list(tables = tables_of(s), rules = rules_of(rules[[s$name]])))
  names(out) <- vapply(sheets, `[[`, "", "name")
  out
}

expect_our_tables_and_rules <- function(seen, added_table = "added") {
  expect_identical(seen$feb$tables,
                   list(feb = list(display = "feb", ref = "A1:B3", style = "TableStyleLight9",
                                   columns = c("w", "z"))))
  expected_added <- list(list(display = added_table, ref = "A1:C5", style = "TableStyleMedium2",
                              columns = c("id", "label", "amount")))
  names(expected_added) <- added_table
  expect_identical(seen[[length(seen)]]$tables, expected_added)
  expect_identical(seen$feb$rules,
                   list(list(range = "A2:A3", type = "cellIs", look = list(font_color = "FFC00000"))))
  expect_identical(seen[[length(seen)]]$rules,
                   list(list(range = "C2:C5", type = "cellIs", look = list(fill = "FFFFFF00")),
                        list(range = "C2:C5", type = "dataBar", look = list()),
                        list(range = "B2:B5", type = "containsText", look = list(bold = TRUE))))
}

# The displayName of every table part in the archive at `path`.
table_part_names <- function(path) {
  entries <- grep("tables/[^/]*\\.xml$", names(zip_raw_entries(path)), value = TRUE)
  vapply(entries, function(n) {
    sub('.*<table [^>]*displayName="([^"]+)".*', "\\1", rawToChar(zip_entry_text(path, n)))
  }, "", USE.NAMES = FALSE)
}

for (producer in names(append_producers)) {
  test_that(paste("tables and rules on sheets added to a workbook made by", producer), {
    old <- append_producers[[producer]](tempfile(fileext = ".xlsx"))
    path <- tempfile(fileext = ".xlsx")
    file.copy(old, path)
    before_readxl <- readxl_cells(old)
    # openpyxl cannot read openxlsx's workbooks (their sheets point at
    # drawings they do not hold): exceljs and LibreOffice read those.
    before_py <- tryCatch(suppressWarnings(openpyxl_tables_and_rules(old)),
                          error = function(e) NULL)
    # exceljs cannot read openpyxl's workbooks (their comments): then it
    # reads none of the result either.
    before_js <- tryCatch(suppressWarnings(exceljs_tables(old)), error = function(e) NULL)

    write_xlsx(tabled_sheets(), path, append = TRUE)

    after_readxl <- readxl_cells(path)
    expect_identical(names(after_readxl), c("jan", "feb", "mar", "added"))
    for (s in c("jan", "mar")) expect_identical(after_readxl[[s]], before_readxl[[s]], info = s)
    if (!is.null(before_py)) {
      after_py <- openpyxl_tables_and_rules(path)
      expect_identical(names(after_py), c("jan", "feb", "mar", "added"))
      for (s in c("jan", "mar")) expect_identical(after_py[[s]], before_py[[s]], info = s)
      expect_our_tables_and_rules(after_py)
    }
    # exceljs reads every table (and writes the workbook again from them).
    if (!is.null(before_js)) {
      after_js <- exceljs_tables(path)
      expect_identical(vapply(after_js, `[[`, "", "name"), c("jan", "feb", "mar", "added"))
      for (i in c(1L, 3L)) expect_identical(after_js[[i]], before_js[[i]])
      js_table <- function(sheet) sheet$tables[[1]][c("name", "ref", "style")]
      expect_identical(js_table(after_js[[2]]),
                       list(name = "feb", ref = "A1:B3", style = "TableStyleLight9"))
      expect_identical(js_table(after_js[[4]]),
                       list(name = "added", ref = "A1:C5", style = "TableStyleMedium2"))
    }
    # LibreOffice opens it and exports every sheet.
    csv <- libreoffice_sheets_csv(path, c("jan", "feb", "mar", "added"))
    expect_identical(csv$feb, c("w,z", "2.5,p", "-1,q"))
    expect_identical(csv$added, c("id,label,amount", "1,one,5", "2,two,-2", "3,,12", "4,four,0"))
    expect_gt(length(csv$jan), 1L)
    # The producers' tables are all on "Feb": they went with it, and the
    # table parts left are ours.
    expect_setequal(table_part_names(path), c("feb", "added"))
    expect_kept_entries_identical(old, path, sheet_rels_rewritten = TRUE)
  })
}

# exceljs: a table named like our added sheet's on "jan", a rule there, a
# defined name like another sheet's, and a table on "Feb" named "feb".
make_named_table_workbook <- function(path) {
  run_node(c(
    "const ExcelJS = require('exceljs');",
    "(async () => {",
    "  const wb = new ExcelJS.Workbook();",
    "  const jan = wb.addWorksheet('jan');",
    "  jan.addTable({ name: 'Added', ref: 'A1', columns: [{ name: 'a' }, { name: 'b' }],",
    "                 rows: [[0, 't0'], [1, 't1'], [2, 't2'], [3, 't3']] });",
    "  jan.addConditionalFormatting({ ref: 'A2:A5', rules: [{ type: 'cellIs',",
    "    operator: 'greaterThan', formulae: [1], priority: 1,",
    "    style: { font: { color: { argb: 'FF00B050' } } } }] });",
    "  const feb = wb.addWorksheet('Feb');",
    "  feb.addTable({ name: 'feb', ref: 'A1', columns: [{ name: 'x' }, { name: 'y' }],",
    "                 rows: [[1, 'z']] });",
    "  wb.definedNames.add('jan!$A$1:$A$5', 'EXTRA');",
    "  await wb.xlsx.writeFile(process.argv[2]);",
    "})().catch(e => { console.error(e); process.exit(1); });"
  ), "exceljs", path)
  path
}

test_that("a table takes a name the workbook's tables and defined names leave free", {
  old <- make_named_table_workbook(tempfile(fileext = ".xlsx"))
  path <- tempfile(fileext = ".xlsx")
  file.copy(old, path)
  before <- openpyxl_tables_and_rules(old)
  sheets <- c(tabled_sheets(), list(extra = xlsx_sheet(data.frame(e = 1), table = TRUE)))
  write_xlsx(sheets, path, append = TRUE)

  after <- openpyxl_tables_and_rules(path)
  expect_identical(names(after), c("jan", "feb", "added", "extra"))
  # "Added" and "EXTRA" are taken (names compare ignoring case); "feb" was
  # freed with the sheet it replaced.
  expect_identical(after$jan, before$jan)
  expect_identical(names(after$added$tables), "added_2")
  expect_identical(names(after$extra$tables), "extra_2")
  expect_our_tables_and_rules(after[c("jan", "feb", "added")], added_table = "added_2")
  # The old rule keeps its look; ours show theirs.
  expect_identical(after$jan$rules[[1]]$look, list(font_color = "FF00B050"))
  # Table ids stay unique in the workbook.
  ids <- vapply(grep("tables/[^/]*\\.xml$", names(zip_raw_entries(path)), value = TRUE),
                function(n) sub('.*<table [^>]*\\bid="([0-9]+)".*', "\\1",
                                rawToChar(zip_entry_text(path, n))), "")
  expect_length(ids, 4L)
  expect_false(anyDuplicated(ids) > 0)
  expect_identical(vapply(exceljs_tables(path), function(s) s$tables[[1]]$name, ""),
                   c("Added", "feb", "added_2", "extra_2"))
  csv <- libreoffice_sheets_csv(path, c("jan", "feb", "added", "extra"))
  expect_identical(csv$extra, c("e", "1"))
  expect_kept_entries_identical(old, path, sheet_rels_rewritten = TRUE)
})

test_that("append = TRUE with a table and no file there makes the workbook", {
  fresh <- tempfile(fileext = ".xlsx")
  write_xlsx(data.frame(b = 1), fresh, append = TRUE, table = TRUE)
  expect_identical(readxl::excel_sheets(fresh), "Sheet1")
  expect_identical(names(openpyxl_tables_and_rules(fresh)$Sheet1$tables), "Sheet1")
})
