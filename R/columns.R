# What each column becomes before the native writer sees it, and the
# warnings about what could not be written as given.

# One sheet in the form the native writer takes: `name`, `columns` (a plain
# list), `names` (UTF-8, one per column), `formats` (cell format per column)
# and, for the warnings, `labels` (how messages name each column),
# `unsupported` (why R left a column empty, NA otherwise), `as_text` (date
# columns written as text because a serial cannot show them),
# `invalid_names` (positions of names that are not valid UTF-8), `types`
# (each input column's type), `class_text` (the class of a column written
# as its class's text, NA otherwise), `formulas` (per column NULL, or the
# parts of a formula column), `cell_styles` (1 for link columns, 0
# otherwise) and `cells` (per column what could not be written of formula
# and link cells, NULL for other columns). Only columns that need it are touched: numeric
# and logical columns pass through uncopied.
prepare_sheet <- function(cols, name, dates) {
  rows <- if (is.data.frame(cols)) .row_names_info(cols, 2L) else NA_integer_
  nms <- names(cols)
  where <- paste0("sheet \"", name, "\": ")
  labels <- vapply(seq_along(cols), function(i) column_label(nms, i), "")
  prepared <- lapply(seq_along(cols), function(i) {
    prepare_column(.subset2(cols, i), rows, dates, label = labels[[i]], where = where)
  })
  prepared <- limit_sheet_links(prepared)
  columns <- lapply(seq_along(cols), function(i) {
    prepared[[i]]$column %||% .subset2(cols, i)
  })
  header <- column_names(nms, length(cols))
  list(
    name = name,
    columns = columns,
    names = header$names,
    formats = vapply(prepared, `[[`, integer(1), "format"),
    num_fmts = vapply(prepared, function(p) p$num_fmt %||% NA_character_, ""),
    labels = labels,
    unsupported = vapply(prepared, function(p) {
      p$unsupported %||% NA_character_
    }, ""),
    as_text = vapply(prepared, `[[`, logical(1), "outside"),
    class_text = vapply(prepared, function(p) {
      p$class_text %||% NA_character_
    }, ""),
    formulas = lapply(prepared, function(p) p$cells$parts),
    cell_styles = vapply(prepared, function(p) {
      as.integer(p$cells$cell_style %||% 0L)
    }, 0L),
    cells = lapply(prepared, `[[`, "cells"),
    invalid_names = header$invalid,
    types = vapply(cols, typeof, "", USE.NAMES = FALSE)
  )
}

`%||%` <- function(a, b) if (is.null(a)) b else a

# What one column becomes: `column` the vector to hand to the writer (NULL
# when the column goes as it is), `format` its cell format, `unsupported`
# why it is left empty (NULL when it is not) and `outside` whether dates a
# serial cannot show made it text, `class_text` the class of a column
# written as its class's text and `cells` the formula or link cells of
# the column (formula_cells()). `rows` is the data frame's row count (NA for
# a list); `dates` "number" or "text"; `label` and `where` name the column
# and sheet in errors.
prepare_column <- function(col, rows, dates, label = "", where = "") {
  found <- list(column = NULL, format = FORMAT_GENERAL, unsupported = NULL,
                outside = FALSE)
  if (!is.object(col) && is.null(dim(col))) {
    # Every case below is told apart by a class or by dimensions: a plain
    # vector goes as it is, and asking it each question in turn would cost
    # a wide sheet a dozen calls a column.
    if (is.character(col)) found$column <- mark_native_utf8(col)
    return(found)
  }
  if (inherits(col, "AsIs")) {
    class(col) <- setdiff(oldClass(col), "AsIs")
    found$column <- col
  }
  timed <- date_time_column(col, as_text = dates == "text")
  if (!is.null(timed)) {
    found$column <- timed$column
    found$format <- timed$format
    found$outside <- timed$outside
  } else if (inherits(col, "integer64")) {
    # 64-bit integers (bit64, as fread gives them) are doubles underneath:
    # written as they are they would be meaningless tiny numbers. Their
    # exact digits need bit64's methods.
    if (isNamespaceLoaded("bit64")) {
      found$column <- as.character(col)
      attributes(found$column) <- NULL
    } else {
      found$unsupported <- "integer64 without bit64"
      found$column <- vector("list", length(col))
    }
  } else if (is.factor(col)) {
    found$column <- prepare_factor(col)
  } else if (is.data.frame(col) || length(dim(col)) > 1L) {
    # A matrix or data frame column would add its extra cells as extra rows.
    found$unsupported <- if (is.data.frame(col)) "data frame" else "matrix"
    found$column <- vector("list", if (is.na(rows)) NROW(col) else rows)
  } else if (inherits(col, "tw_formula")) {
    found$cells <- formula_column(col, label, where)
  } else if (inherits(col, "tw_hyperlink")) {
    found$cells <- link_cells(unclass(col), attr(col, "text", exact = TRUE),
                              label, where)
  } else if (!is.null(peer_number_format(col))) {
    # openxlsx's number-format classes: the numbers, shown in that format.
    found$num_fmt <- peer_number_format(col)
    found$column <- as.vector(unclass(col))
  } else if (is_peer_cell_column(col)) {
    found$cells <- peer_column(col, label, where)
  } else if (is_foreign_class(col)) {
    converted <- class_text(col)
    if (is.null(converted)) {
      found$unsupported <- paste("class", class_label(col),
                                 "without a format() method")
      found$column <- vector("list", length(col))
    } else {
      found$column <- converted$text
      found$class_text <- class_label(col)
    }
  } else if (is.character(col)) {
    # The writer converts latin1 and counts what is not UTF-8 itself.
    found$column <- mark_native_utf8(col)  # the same vector in UTF-8 sessions
  }
  if (!is.null(found$cells)) {
    found$column <- found$cells$column
  }
  found
}

# A factor whose levels are UTF-8 and whose cells of a missing level (as
# addNA() makes) are missing; NULL when the factor goes as it is.
prepare_factor <- function(col) {
  lv <- attr(col, "levels", exact = TRUE)
  if (!is.character(lv)) {
    return(NULL)
  }
  out <- NULL
  missing_level <- which(is.na(lv))
  if (length(missing_level)) {
    codes <- unclass(col)
    codes[codes %in% missing_level] <- NA_integer_
    out <- structure(codes, levels = lv, class = "factor")
  }
  utf8 <- as_utf8(lv)
  if (!identical(Encoding(utf8), Encoding(lv)) || !identical(utf8, lv)) {
    out <- out %||% col
    attr(out, "levels") <- utf8
  }
  out
}

# The header row: the names as UTF-8 (an invalid one left empty, a missing
# one "NA"), or Col_1, Col_2, ... for a list without names; `invalid` the
# positions of names that are not valid UTF-8.
column_names <- function(nms, n) {
  if (is.null(nms)) {
    # paste0() of nothing would still give one "Col_".
    return(list(names = paste0("Col_", seq_len(n))[seq_len(n)],
                invalid = integer()))
  }
  nms[is.na(nms)] <- "NA"
  nms <- as_utf8(nms)
  invalid <- which(!validUTF8(nms))
  nms[invalid] <- ""
  list(names = nms, invalid = invalid)
}

column_label <- function(nms, i) {
  if (is.null(nms) || is.na(nms[[i]]) || !nzchar(nms[[i]])) {
    paste0("#", i)
  } else {
    paste0("`", nms[[i]], "`")
  }
}

# --- what the writer found ---------------------------------------------------

# One warning per kind of finding, naming the columns (and the sheet, in a
# workbook of several). `report` is what the writer found in the sheet.
report_sheet <- function(sheet, report, name_sheet) {
  where <- if (name_sheet) paste0("sheet \"", sheet$name, "\": ") else ""
  warn <- function(...) warning(where, ..., call. = FALSE)
  labels <- sheet$labels

  unsupported <- which(report$unsupported)
  if (length(unsupported)) {
    why <- sheet$unsupported[unsupported]
    why[is.na(why)] <- sheet$types[unsupported][is.na(why)]
    warn("cannot write ",
         columns_phrase(paste0(labels[unsupported], " (", why, ")")),
         ": left empty (only logical, integer, double, character, factor, ",
         "Date, POSIXct, POSIXlt, difftime, hms and integer64 columns are ",
         "written, and other classes that have a format() method, as its ",
         "text).")
  }
  invalid_count <- sum(as.double(report$invalid_utf8)) +
    length(sheet$invalid_names)
  if (invalid_count > 0) {
    whose <- c(sprintf("column %s", labels[report$invalid_utf8 > 0]),
               sprintf("the name of column #%d", sheet$invalid_names))
    warn(plural(invalid_count, "string"), " not valid UTF-8 ",
         if (invalid_count == 1) "is" else "are",
         " written as empty text (", name_list(whose), ").")
  }
  long <- which(report$long_text)
  if (length(long)) {
    warn(columns_phrase(labels[long]),
         if (length(long) == 1L) " holds" else " hold",
         " strings longer than 32,767 characters, the most a spreadsheet ",
         "cell holds: they are written in full, but spreadsheet ",
         "applications may cut them short or refuse the file.")
  }
  report_classes(sheet, warn)
  report_cells(sheet, warn)
  as_text <- which(sheet$as_text)
  if (length(as_text)) {
    warn(columns_phrase(labels[as_text]),
         if (length(as_text) == 1L) " holds" else " hold",
         " dates before 1900-03-01 or after 9999-12-31, which spreadsheet ",
         "applications cannot show as dates: written as ISO 8601 text.")
  }
}

name_list <- function(labels, max = 10L) {
  if (length(labels) > max) {
    paste0(paste(labels[seq_len(max)], collapse = ", "), " and ",
           length(labels) - max, " more")
  } else {
    paste(labels, collapse = ", ")
  }
}

columns_phrase <- function(labels) {
  paste0(if (length(labels) == 1L) "column " else "columns ",
         name_list(labels))
}

plural <- function(n, word) {
  paste0(format(n, big.mark = ","), " ", word, if (n != 1) "s")
}
