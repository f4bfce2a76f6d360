# The cell classes of other writers, recognised by their class names so
# that their scripts keep working after swapping the package name, with no
# dependency on those packages:
# - writexl 2.x's `xl_cell` (xl_formula(), xl_hyperlink(), xl_hyperlink_cell(),
#   xl_cell_general()): integer codes into a `records` attribute that holds
#   per cell the value, formula, hyperlink, number format, comment and
#   array flags;
# - openxlsx's `formula` and `hyperlink` classes on character vectors (the
#   formula text; the link target, or a HYPERLINK() formula).
# Written as their codes or as plain text they would be silently wrong.

is_xl_cell <- function(col) {
  inherits(col, "xl_cell") && !is.null(attr(col, "records", exact = TRUE))
}

# openxlsx marks a character vector with the class "formula"; R's model
# formulas (y ~ x) are calls, never character vectors.
is_openxlsx_formula <- function(col) {
  inherits(col, "formula") && is.character(unclass(col))
}

is_openxlsx_hyperlink <- function(col) {
  inherits(col, "hyperlink") && is.character(unclass(col))
}

is_peer_cell_column <- function(col) {
  is_xl_cell(col) || is_openxlsx_formula(col) || is_openxlsx_hyperlink(col)
}

# The fields of an xl_cell column as one vector each, one element per row:
# `value` (the value writexl would show, a list of NULL or one number, text
# or logical), `formula` and `hyperlink` (text, NA where absent), `comment`
# (the comment's text, NA where absent), `array` and `dynamic` (logical).
# A code that names no record is a missing cell.
xl_cell_fields <- function(col) {
  records <- attr(col, "records", exact = TRUE)
  codes <- as.integer(unclass(col))
  codes[!is.na(codes) & (codes < 1L | codes > length(records))] <- NA_integer_
  rec <- records[codes]
  one_text <- function(name) {
    vapply(rec, function(r) {
      v <- r[[name]]
      if (is.character(v) && length(v) == 1L) v else NA_character_
    }, "", USE.NAMES = FALSE)
  }
  one_flag <- function(name) {
    vapply(rec, function(r) isTRUE(r[[name]]), NA, USE.NAMES = FALSE)
  }
  list(
    value = lapply(rec, function(r) {
      v <- r[["value"]]
      if (is.atomic(v) && length(v) == 1L && !is.na(v)) v
    }),
    formula = one_text("formula"),
    hyperlink = one_text("hyperlink"),
    comment = vapply(rec, function(r) {
      v <- r[["comment"]][["value"]]
      if (is.character(v) && length(v) == 1L) v else NA_character_
    }, "", USE.NAMES = FALSE),
    array = one_flag("array"),
    dynamic = one_flag("dynamic")
  )
}

# A HYPERLINK("url", "text") formula as writexl's xl_hyperlink() writes it:
# its URL and text (quotes undoubled), NA where a formula is not one.
parse_hyperlink_formula <- function(formula) {
  pattern <- '^=?HYPERLINK\\("((?:[^"]|"")*)"\\s*,\\s*"((?:[^"]|"")*)"\\)$'
  hit <- !is.na(formula) & grepl(pattern, formula, perl = TRUE, ignore.case = TRUE)
  url <- text <- rep(NA_character_, length(formula))
  url[hit] <- gsub('""', '"', sub(pattern, "\\1", formula[hit], perl = TRUE,
                                  ignore.case = TRUE), fixed = TRUE)
  text[hit] <- gsub('""', '"', sub(pattern, "\\2", formula[hit], perl = TRUE,
                                   ignore.case = TRUE), fixed = TRUE)
  list(url = url, text = text)
}

# Another writer's formula or link column as the writer's cells: `column`
# and `parts` for the native formula cells, `cell_style` (1: the Hyperlink
# style), `kind` how warnings name it, and the rows of what could not be
# written as given: `not_links` (a count), `dynamic` (dynamic array
# formulas, written as their values alone) and `comments` (dropped).
peer_column <- function(col, label, where) {
  if (is_openxlsx_formula(col)) {
    cells <- formula_column(col, label, where)
    cells$kind <- "formula"
    return(cells)
  }
  if (is_openxlsx_hyperlink(col)) {
    cells <- link_cells(unclass(col), NULL, label, where)
    cells$kind <- "hyperlink"
    return(cells)
  }
  fields <- xl_cell_fields(col)
  n <- length(fields$formula)
  number <- vapply(fields$value, function(v) {
    if (is.numeric(v)) as.double(v) else NA_real_
  }, 0, USE.NAMES = FALSE)
  text <- vapply(fields$value, function(v) {
    if (is.null(v) || is.numeric(v)) NA_character_ else as.character(v)
  }, "", USE.NAMES = FALSE)
  formula <- fields$formula
  dynamic <- which(!is.na(formula) & fields$dynamic)
  formula[dynamic] <- NA_character_
  # Links as writexl writes them: xl_hyperlink() as its HYPERLINK()
  # formula (shown as its text), xl_hyperlink_cell() as a link record over
  # the cell's value (where the cell has no formula).
  parsed <- parse_hyperlink_formula(formula)
  from_formula <- !is.na(parsed$url)
  from_record <- is.na(formula) & !is.na(fields$hyperlink)
  text[from_formula] <- parsed$text[from_formula]
  shown <- ifelse(from_record & is.na(text) & is.na(number), fields$hyperlink, text)
  cells <- formula_cells(formula, number, shown, fields$array, label = label,
                         where = where)
  if (any(from_record)) {
    link <- from_record & is_link_target(fields$hyperlink) &
      nchar(fields$hyperlink, type = "chars", allowNA = TRUE, keepNA = FALSE) <=
        MAX_LINK_CHARS
    cells$parts$link <- ifelse(link, fields$hyperlink, NA_character_)
    cells$not_links <- sum(from_record & !link)
  }
  cells$cell_style <- if (any(from_formula | from_record)) 1L else 0L
  cells$kind <- "xl_cell"
  cells$dynamic <- dynamic
  cells$comments <- which(!is.na(fields$comment))
  cells
}

# The warnings about what of other writers' cells could not be written as
# given: dynamic array formulas and comments, named by cell, and targets
# that did not become links, by column.
report_cells <- function(sheet, warn) {
  first_row <- if (isTRUE(sheet$look$header)) 2L else 1L
  refs <- function(field) {
    unlist(lapply(seq_along(sheet$cells), function(i) {
      rows <- sheet$cells[[i]][[field]]
      if (length(rows)) cell_refs(i, rows + first_row - 1L)
    }))
  }
  dynamic <- refs("dynamic")
  if (length(dynamic)) {
    warn(plural(length(dynamic), "dynamic array formula"), " not written ",
         "(spreadsheet applications need metadata this writer does not ",
         "write; the cells hold their values, if any): ",
         name_list(dynamic), ".")
  }
  comments <- refs("comments")
  if (length(comments)) {
    warn(plural(length(comments), "comment"), " dropped (comments are not ",
         "written): ", name_list(comments), ".")
  }
  not_links <- vapply(sheet$cells, function(c) {
    as.double(c$not_links %||% 0)
  }, 0)
  bad <- which(not_links > 0)
  if (length(bad)) {
    warn(columns_phrase(sheet$labels[bad]),
         if (length(bad) == 1L) " has " else " have ",
         plural(sum(not_links[bad]), "link target"),
         " that are not http, https, ftp, mailto, file or #Sheet!A1 ",
         "references of at most 2,079 characters: written as text.")
  }
}

# "A1"-style references of the cells in column `column` (1-based) at the
# sheet rows `rows`.
cell_refs <- function(column, rows) {
  letters <- character()
  n <- column
  while (n > 0) {
    letters <- c(LETTERS[(n - 1L) %% 26L + 1L], letters)
    n <- (n - 1L) %/% 26L
  }
  paste0(paste(letters, collapse = ""), rows)
}
