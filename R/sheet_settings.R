# Per-sheet settings: xlsx_sheet() wraps one sheet's data with settings that
# take the place of write_xlsx()'s for that sheet, and writexl 2.x's
# xl_sheet() objects are read as such wrappers where their settings have a
# counterpart here.

#' One sheet with settings of its own
#'
#' Wraps a data frame with settings for its sheet, to be given to
#' [write_xlsx()] alone or as an element of a list of data frames. Each
#' setting given here takes the place of [write_xlsx()]'s argument of the
#' same name for this sheet; a setting left `NULL` keeps the call's.
#'
#' writexl 2.x's `xl_sheet()` objects are accepted in the same places: their
#' data, column formats (as styles), widths and hidden columns, frozen header
#' row, filter, table and conditional formats (comparisons, contains,
#' top/bottom, colour scales and data bars, by the columns of their ranges)
#' are taken over; other settings are dropped, with one warning per call
#' naming them.
#'
#' @param x The sheet's data: a data frame, a list of columns or a matrix.
#' @param formats,styles,header_style,hidden_cols,conditional_formats,freeze_header,autofilter
#'   As in [write_xlsx()], for this sheet.
#' @param col_widths As in [write_xlsx()], for this sheet; `NA` gives every
#'   column the application's default width.
#' @param table As in [write_xlsx()], for this sheet: `TRUE`, `FALSE` (no
#'   table even when the call asks for tables) or a table style's name.
#' @return An object of class `tabweave_sheet`.
#' @seealso [write_xlsx()]
#' @examples
#' cars <- head(mtcars)
#' flowers <- head(iris)
#' path <- write_xlsx(list(
#'   cars = xlsx_sheet(cars, formats = c(mpg = "0.0"), table = TRUE),
#'   flowers = xlsx_sheet(flowers, col_widths = 14, freeze_header = FALSE),
#'   plain = mtcars[1:3, 1:3]
#' ))
#' unlink(path)
#' @export
xlsx_sheet <- function(x, formats = NULL, styles = NULL, header_style = NULL,
                       hidden_cols = NULL, col_widths = NULL, table = NULL,
                       conditional_formats = NULL, freeze_header = NULL,
                       autofilter = NULL) {
  data <- xlsx_tables(x)
  if (isTRUE(attr(data, "workbook"))) {
    stop("`x` must be one sheet's data (a data frame, a list of columns or a ",
         "matrix), not a list of data frames.", call. = FALSE)
  }
  settings <- list()
  if (!is.null(formats)) settings$formats <- xlsx_formats(formats)
  if (!is.null(styles)) settings$styles <- xlsx_styles(styles)
  if (!is.null(header_style)) settings$header_style <- xlsx_header_style(header_style)
  if (!is.null(hidden_cols)) settings$hidden_cols <- xlsx_hidden_cols(hidden_cols)
  if (!is.null(conditional_formats)) {
    settings$conditional_formats <- xlsx_conditional_formats(conditional_formats)
  }
  if (!is.null(col_widths)) {
    settings$col_widths <- if (identical(col_widths, NA)) {
      NA_real_
    } else {
      xlsx_col_widths(col_widths)
    }
  }
  if (!is.null(table)) settings$table <- list(xlsx_table(table))
  if (!is.null(freeze_header)) {
    settings$freeze_header <- xlsx_flag(freeze_header, "freeze_header")
  }
  if (!is.null(autofilter)) settings$autofilter <- xlsx_flag(autofilter, "autofilter")
  structure(list(data = data[[1L]], settings = settings),
            class = "tabweave_sheet")
}

#' @export
print.tabweave_sheet <- function(x, ...) {
  cat("<tabweave sheet> ", NROW(x$data), " rows x ", length(x$data),
      " columns", sep = "")
  if (length(x$settings)) {
    cat("; own settings:", paste(names(x$settings), collapse = ", "))
  }
  cat("\n")
  invisible(x)
}

is_sheet_wrapper <- function(x) {
  inherits(x, "tabweave_sheet") || inherits(x, "xl_sheet")
}

# A wrapper as list(data, settings); writexl's with `dropped`, the names of
# its settings that have no counterpart here.
as_sheet_wrapper <- function(x) {
  if (inherits(x, "tabweave_sheet")) x else from_writexl_sheet(x)
}

# writexl's xl_sheet(): the settings it sets that an argument here takes;
# those it leaves at writexl's defaults keep write_xlsx()'s.
from_writexl_sheet <- function(x) {
  fields <- unclass(x)
  settings <- list()
  dropped <- character()
  unset <- function(v) {
    is.null(v) || (is.atomic(v) && length(v) == 1L && is.na(v)) ||
      (is.list(v) && !length(v))
  }
  data <- fields$data
  col_names <- names(data)

  # Columns: a format becomes the column's style; widths and hidden flags
  # their own settings.
  styles <- list()
  widths <- rep(NA_real_, length(data))
  hidden <- character()
  for (col_setting in fields$cols) {
    index <- attr(col_setting, "xl_target")$index
    cols <- if (is.character(index)) index else col_names[index]
    geometry <- attr(col_setting, "xl_geometry")
    if (length(unclass(col_setting))) {
      format <- structure(unclass(col_setting), class = "xl_format")
      attr(format, "xl_geometry") <- NULL
      attr(format, "xl_target") <- NULL
      for (col in cols) styles[[col]] <- as_style(format, paste0("`cols$", col, "`"))
    }
    if (!unset(geometry$width)) widths[match(cols, col_names)] <- geometry$width
    if (isTRUE(geometry$hidden)) hidden <- c(hidden, cols)
    other <- setdiff(names(geometry)[!vapply(geometry, unset, NA)], c("width", "hidden"))
    dropped <- c(dropped, if (length(other)) paste0("cols: ", other))
  }
  if (length(styles)) settings$styles <- list(all = NULL, by_name = styles)
  if (any(!is.na(widths))) settings$col_widths <- widths
  if (length(hidden)) settings$hidden_cols <- unique(hidden)
  if (isTRUE(fields$auto_colwidth)) settings$col_widths <- "auto"

  # A frozen header row is the freeze of one row and no column.
  freeze <- fields$freeze
  if (!unset(freeze)) {
    if (length(freeze) == 2L && freeze[[1L]] %in% c(0, 1) && freeze[[2L]] == 0) {
      settings$freeze_header <- freeze[[1L]] == 1
    } else {
      dropped <- c(dropped, "freeze (other than the header row)")
    }
  }
  if (isTRUE(fields$autofilter)) settings$autofilter <- TRUE

  table <- fields$table
  if (!unset(table)) {
    kind <- c("Light", "Medium", "Dark")[table$style_type]
    style <- if (length(kind) && !is.na(kind)) {
      paste0("TableStyle", kind, table$style_number)
    } else {
      DEFAULT_TABLE_STYLE
    }
    settings$table <- list(if (style %in% TABLE_STYLES) style else DEFAULT_TABLE_STYLE)
    settings$autofilter <- isTRUE(table$autofilter)
    extra <- c(if (isTRUE(table$total_row)) "total_row",
               if (isTRUE(table$banded_columns)) "banded_columns",
               if (isTRUE(table$first_column)) "first_column",
               if (isTRUE(table$last_column)) "last_column",
               if (!is.null(table$range)) "range", if (!is.null(table$columns)) "columns")
    dropped <- c(dropped, if (length(extra)) paste0("table: ", extra))
  }

  # Conditional formats: those that map onto rules by column.
  if (!unset(fields$conditional)) {
    mapped <- from_writexl_conditionals(fields$conditional, col_names)
    if (length(mapped$rules)) settings$conditional_formats <- mapped$rules
    dropped <- c(dropped, if (length(mapped$dropped)) paste0("conditional: ", mapped$dropped))
  }

  # Settings without counterpart: whatever is set beyond the defaults.
  known <- c("data", "cols", "freeze", "autofilter", "table", "auto_colwidth",
             "conditional")
  defaults <- list(protect = FALSE, show_comments = FALSE)
  for (name in setdiff(names(fields), known)) {
    value <- fields[[name]]
    if (unset(value) || identical(value, defaults[[name]])) next
    dropped <- c(dropped, name)
  }
  list(data = data, settings = settings, dropped = dropped)
}

# write_xlsx()'s settings with a sheet's own laid over them: `look` as
# xlsx_look() gives it, `styling` as xlsx_styling() plus the conditional
# formats, `table` a style or NULL.
sheet_settings <- function(own, look, styling, table) {
  for (name in intersect(names(own), c("col_widths", "freeze_header", "autofilter"))) {
    look[name] <- list(own[[name]])
  }
  if (identical(look$col_widths, NA_real_)) look["col_widths"] <- list(NULL)
  for (name in intersect(names(own), c("formats", "styles", "header_style",
                                       "hidden_cols", "conditional_formats"))) {
    styling[name] <- list(own[[name]])
  }
  if ("table" %in% names(own)) table <- own$table[[1L]]
  list(look = look, styling = styling, table = table)
}

# One warning for the whole call naming, per sheet, the settings of
# writexl's xl_sheet() objects that have no counterpart here.
warn_dropped_sheet_settings <- function(wrappers, sheet_names) {
  dropped <- vapply(seq_along(wrappers), function(i) {
    what <- wrappers[[i]]$dropped
    if (!length(what)) "" else paste0("sheet \"", sheet_names[[i]], "\": ",
                                       paste(unique(what), collapse = ", "))
  }, "")
  dropped <- dropped[nzchar(dropped)]
  if (length(dropped)) {
    warning("writexl sheet settings with no counterpart here were dropped (",
            paste(dropped, collapse = "; "), ").", call. = FALSE)
  }
}
