# How each sheet looks, from write_xlsx()'s checked presentation arguments:
# the fields the native writer reads per sheet, and the row-names column.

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
