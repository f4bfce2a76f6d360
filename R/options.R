# Checks of write_xlsx()'s presentation arguments. Each takes the value as
# the user gave it and returns it in the form the native writer takes, or
# stops with a one-line message that names the argument.

# Widths the spreadsheet applications accept, in characters of the default
# font.
MAX_COLUMN_WIDTH <- 255

# A value as an error message shows it: short atomic values as code, others
# by class and length.
describe_value <- function(value) {
  if (is.atomic(value) && !is.object(value) && length(value) == 1L) {
    deparse(value)
  } else {
    paste0("an object of class ", describe_class(value), " and length ",
           length(value))
  }
}

# TRUE or FALSE, for every switch (`col_names`, `format_headers`,
# `freeze_header`, `autofilter`, `row_names`).
xlsx_flag <- function(value, arg) {
  if (!is.logical(value) || is.object(value) || length(value) != 1L ||
      is.na(value)) {
    stop("`", arg, "` must be TRUE or FALSE, not ", describe_value(value), ".",
         call. = FALSE)
  }
  value
}

# NULL (the application's default widths), "auto" (estimated from each
# column's header and cells), or widths in characters: one for every column,
# or one per column, NA keeping a column's default.
xlsx_col_widths <- function(col_widths) {
  if (is.null(col_widths)) {
    return(NULL)
  }
  if (identical(col_widths, "auto")) {
    return("auto")
  }
  numeric <- (is.double(col_widths) || is.integer(col_widths) ||
                is.logical(col_widths) && all(is.na(col_widths))) &&
    !is.object(col_widths) && length(col_widths) > 0L
  if (!numeric) {
    stop("`col_widths` must be \"auto\", NULL or numeric widths, not ",
         describe_value(col_widths), ".", call. = FALSE)
  }
  widths <- as.double(col_widths)
  given <- widths[!is.na(widths)]
  bad <- !is.finite(given) | given <= 0 | given > MAX_COLUMN_WIDTH
  if (any(bad) || any(is.nan(widths))) {
    stop("`col_widths` must be above 0 and at most ", MAX_COLUMN_WIDTH,
         " (or NA for the default width), not ",
         deparse(c(given[bad], widths[is.nan(widths)])[[1L]]), ".",
         call. = FALSE)
  }
  attributes(widths) <- NULL
  widths
}

# The widths of one sheet's columns: 0 stands for the default width. A
# single width applies to every column; otherwise there must be one per
# column. "auto" and NULL pass through.
sheet_col_widths <- function(widths, column_count, sheet_label) {
  if (!is.double(widths)) {
    return(widths)
  }
  if (length(widths) == 1L) {
    widths <- rep(widths, column_count)
  } else if (length(widths) != column_count) {
    stop("`col_widths` has ", length(widths), " widths, but ", sheet_label,
         " has ", plural(column_count, "column"),
         ": give one width for all or one per column.", call. = FALSE)
  }
  widths[is.na(widths)] <- 0
  widths
}

# The text written for missing values: one string ("" writes no cell). NA,
# writexl's default, means the same as "".
xlsx_na <- function(na) {
  if (identical(na, NA) || identical(na, NA_character_)) {
    return("")
  }
  if (!is.character(na) || is.object(na) || length(na) != 1L || is.na(na)) {
    stop("`na` must be one string (or NA for empty cells), not ",
         describe_value(na), ".", call. = FALSE)
  }
  na <- utf8_string(na)
  if (is.null(na)) {
    stop("`na` must be valid UTF-8 text.", call. = FALSE)
  }
  na
}

# Arguments after `...` must be named in full: a stray one is an error
# rather than silently ignored.
xlsx_no_dots <- function(...) {
  n <- ...length()
  if (n == 0L) {
    return(invisible())
  }
  nms <- names(list(...))
  shown <- if (is.null(nms)) rep("", n) else nms
  shown <- ifelse(nzchar(shown), paste0("`", shown, "`"),
                  paste0("an unnamed argument (#", seq_len(n), ")"))
  stop("unknown argument", if (n > 1L) "s", " to write_xlsx(): ",
       paste(shown, collapse = ", "),
       ". Arguments after `format_headers` must be named in full.",
       call. = FALSE)
}

# A data frame with its row names as a first column headed "" (as
# write.csv() writes them), for `row_names = TRUE`; other inputs have no row
# names and stay as they are. The columns are not copied.
with_row_names <- function(x) {
  if (!is.data.frame(x)) {
    return(x)
  }
  rows <- row.names(x)
  out <- c(list(rows), unclass(x))
  names(out) <- c("", names(x))
  attr(out, "row.names") <- .set_row_names(length(rows))
  class(out) <- "data.frame"
  out
}

# The presentation arguments of write_xlsx(), checked: the switches, `na`,
# `col_widths` (as xlsx_col_widths() returns it) and `row_names`.
# `use_zip64` is writexl's and has nothing to switch here: the archive gets
# 64-bit records wherever sizes need them.
xlsx_look <- function(col_names, format_headers, freeze_header, autofilter,
                      col_widths, na, row_names, use_zip64) {
  if (is.character(col_names) && length(col_names) == 1L) {
    stop("`col_names` must be TRUE or FALSE, not ", describe_value(col_names),
         ". The third argument is `col_names` (as in writexl): give the ",
         "sheet name as `sheet = ", describe_value(col_names), "`.",
         call. = FALSE)
  }
  xlsx_flag(use_zip64, "use_zip64")
  list(
    col_names = xlsx_flag(col_names, "col_names"),
    format_headers = xlsx_flag(format_headers, "format_headers"),
    freeze_header = xlsx_flag(freeze_header, "freeze_header"),
    autofilter = xlsx_flag(autofilter, "autofilter"),
    col_widths = xlsx_col_widths(col_widths),
    na = xlsx_na(na),
    row_names = xlsx_flag(row_names, "row_names")
  )
}

# How one sheet looks, in the fields the native writer reads per sheet.
# Without a header row there is nothing to style, freeze or filter.
sheet_look <- function(look, column_count, sheet_label) {
  header <- look$col_names
  widths <- sheet_col_widths(look$col_widths, column_count, sheet_label)
  list(
    header = header,
    header_style = header && look$format_headers,
    freeze_rows = if (header && look$freeze_header) 1L else 0L,
    autofilter = header && look$autofilter && column_count > 0L,
    auto_widths = identical(widths, "auto"),
    col_widths = if (is.double(widths)) widths else double()
  )
}

#' @name write_xlsx
#' @rdname write_xlsx
#' @section How the sheet looks:
#' By default a sheet opens ready to read: the header row is bold and
#' centred, stays in view while the rows scroll, carries filter buttons, and
#' every column is wide enough for its header and its longest value (up to
#' 60 characters). Each of these is one argument; all of them need the
#' header row, so with `col_names = FALSE` only the widths apply.
#'
#' \tabular{lll}{
#'   **Argument** \tab **Default** \tab **What it does** \cr
#'   `col_names` \tab `TRUE` \tab header row with the column names \cr
#'   `format_headers` \tab `TRUE` \tab header cells bold and centred \cr
#'   `freeze_header` \tab `TRUE` \tab header row frozen at the top \cr
#'   `autofilter` \tab `TRUE` \tab filter buttons on the header row \cr
#'   `col_widths` \tab `"auto"` \tab column widths: estimated, given, or the application's \cr
#'   `na` \tab `""` \tab text written for missing values \cr
#'   `row_names` \tab `FALSE` \tab row names as a first column \cr
#' }
#'
#' `col_widths = "auto"` estimates each width from the header and the
#' longest cell, in one cheap pass over the values being written: text by
#' its characters (wide East Asian characters count two), numbers as the
#' General format shows them (at most 12 characters), dates and times by
#' their format. Room is added for the bold header, the filter button and
#' the cell margins; widths stay between 4 and 60.
#'
#' `na` applies to every kind of column: a missing number, logical, text,
#' factor or date becomes a text cell holding `na`. Infinite numbers stay
#' error cells, and columns of unsupported types stay empty.
#'
#' Row names are dropped, as by writexl and openxlsx, unless `row_names =
#' TRUE`: then each data frame gets its row names (automatic ones too) as a
#' first column with an empty header, as [write.csv()] writes them. A list
#' of columns has no row names and is written as it is.
#'
#' @param col_names `TRUE` (the default) writes the column names as the
#'   first row; `FALSE` writes no header row, so the data starts in row 1
#'   (and `format_headers`, `freeze_header` and `autofilter` have nothing to
#'   act on).
#' @param format_headers `TRUE` (the default) makes the header cells bold
#'   and centred, as writexl does; `FALSE` writes them plain.
#' @param ... Not used: the arguments after it must be named in full.
#' @param freeze_header `TRUE` (the default) freezes the header row, so that
#'   it stays in view when the rows scroll.
#' @param autofilter `TRUE` (the default) puts filter buttons on the header
#'   row, covering every written row and column.
#' @param col_widths `"auto"` (the default) sizes each column for its header
#'   and longest cell; a number gives every column that width, a vector one
#'   width per column (`NA` keeps a column's default width), in characters
#'   of the default font, above 0 and at most 255; `NULL` leaves all widths
#'   to the application. With several sheets, a vector of widths applies to
#'   each sheet and must match each sheet's column count.
#' @param na The text written for missing values (`NA`, `NaN`) in every
#'   column; `""` (the default), or `NA` as writexl takes it, writes no cell.
#' @param row_names `TRUE` writes a data frame's row names as a first column;
#'   `FALSE` (the default) drops them.
#' @param use_zip64 Accepted for writexl's sake and ignored: the file gets
#'   64-bit ZIP records wherever its sizes need them, and only there.
#' @examples
#' # A formatted workbook of two sheets: the defaults (bold frozen header,
#' # filter buttons, widths that fit), "-" for missing values, fixed widths
#' # on every sheet.
#' cars <- head(mtcars, 10)
#' flowers <- iris[c(1:3, 51:53), ]
#' flowers$Petal.Width[2] <- NA
#' path <- write_xlsx(list(cars = cars, flowers = flowers), row_names = TRUE,
#'                    na = "-")
#' path <- write_xlsx(list(cars = cars, flowers = flowers), path,
#'                    col_widths = 14, freeze_header = FALSE)
#' unlink(path)
NULL
