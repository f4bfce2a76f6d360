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

# Until the writer has formula and link cells: a peer column's text (a
# formula's text with its "=", else the value writexl would show, else the
# link's target), `kind` how the warning names it and `comments` the rows
# whose comments are dropped.
peer_cells_as_text <- function(col) {
  if (!is_xl_cell(col)) {
    text <- as.character(unclass(col))
    kind <- if (is_openxlsx_formula(col)) "formula" else "hyperlink"
    return(list(text = as_utf8(text), kind = kind, comments = integer()))
  }
  fields <- xl_cell_fields(col)
  value <- vapply(fields$value, function(v) {
    if (is.null(v)) NA_character_ else as.character(v)
  }, "", USE.NAMES = FALSE)
  text <- ifelse(!is.na(fields$formula), fields$formula,
                 ifelse(!is.na(value), value, fields$hyperlink))
  list(text = as_utf8(text), kind = "xl_cell",
       comments = which(!is.na(fields$comment)))
}

# The warnings about other writers' cells: which columns' formulas and links
# went as text, and which cells' comments were dropped.
report_peer_cells <- function(sheet, warn) {
  peers <- which(!vapply(sheet$peer, is.null, NA))
  if (!length(peers)) {
    return(invisible())
  }
  kinds <- vapply(sheet$peer[peers], `[[`, "", "kind")
  warn(columns_phrase(paste0(sheet$labels[peers], " (", kinds, ")")),
       if (length(peers) == 1L) " holds" else " hold",
       " formulas or hyperlinks of another writer's cell class: written as ",
       "their text (a formula with its \"=\", a link as its value or target).")
  first_row <- if (isTRUE(sheet$look$header)) 2L else 1L
  dropped <- unlist(lapply(peers, function(i) {
    rows <- sheet$peer[[i]]$comments
    if (length(rows)) cell_refs(i, rows + first_row - 1L)
  }))
  if (length(dropped)) {
    warn(plural(length(dropped), "comment"), " dropped (comments are not ",
         "written): ", name_list(dropped), ".")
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
