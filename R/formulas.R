#' Formula cells
#'
#' Marks text as spreadsheet formulas: [write_xlsx()] writes each element of
#' a `tw_formula()` column as a formula cell, which spreadsheet applications
#' calculate when they open the file.
#'
#' A leading `=` is optional and never written (`"=A2*2"` and `"A2*2"` are
#' the same formula). `NA` leaves the cell to its `value`, or empty. A
#' formula holds at most 8,192 characters, the most spreadsheet applications
#' accept: a longer one is an error naming the sheet, column and row.
#'
#' `value` is what each cell shows until it is calculated: readers without
#' a calculation engine (readxl, openpyxl's values) see it, applications
#' replace it with the result when they open the file (the workbook asks
#' them to calculate everything on load). Without `value` those readers see
#' an empty cell.
#'
#' The formula columns of writexl (`xl_formula()`, `xl_cell_general()`) and
#' openxlsx (class `"formula"`) are written the same way, without loading
#' those packages; see [write_xlsx()].
#'
#' @param x Character vector of formulas, in the spreadsheet's (English)
#'   function names and `,` separators, with or without a leading `=`.
#' @param value `NULL`, or a numeric or character vector as long as `x`
#'   (or of length 1): the values the cells show until calculated.
#' @return A character vector of class `tw_formula` (its `value` kept as an
#'   attribute), for a data frame column.
#' @seealso [tw_hyperlink()] for links.
#' @examples
#' df <- data.frame(x = c(21, 4))
#' df$twice <- tw_formula(c("=A2*2", "=A3*2"), value = c(42, 8))
#' path <- tempfile(fileext = ".xlsx")
#' write_xlsx(df, path)
#' unlink(path)
#' @export
tw_formula <- function(x, value = NULL) {
  if (inherits(x, "tw_formula")) {
    x <- unclass(x)
  }
  if (!(is.character(x) || (is.logical(x) && all(is.na(x))))) {
    stop("`x` must be a character vector of formulas, not ",
         describe_class(x), ".", call. = FALSE)
  }
  x <- as.character(x)
  if (!is.null(value)) {
    ok_type <- (is.numeric(value) || is.character(value) || is.logical(value)) &&
      !is.object(value)
    if (!ok_type || !length(value) %in% c(1L, length(x))) {
      stop("`value` must be NULL or a numeric or character vector of length ",
           "1 or ", length(x), " (the formulas' length), not ",
           describe_class(value), " of length ", length(value), ".",
           call. = FALSE)
    }
    value <- rep_len(value, length(x))
  }
  structure(x, value = value, class = "tw_formula")
}

#' @export
`[.tw_formula` <- function(x, i) {
  value <- attr(x, "value", exact = TRUE)
  tw_formula(unclass(x)[i], if (!is.null(value)) value[i])
}

#' @export
format.tw_formula <- function(x, ...) {
  out <- as.character.tw_formula(x)
  out[is.na(out)] <- "NA"
  out
}

#' @export
print.tw_formula <- function(x, ...) {
  cat("<tw_formula[", length(x), "]>\n", sep = "")
  print(format(x), quote = FALSE)
  invisible(x)
}

# The formulas as written in a spreadsheet, with their "=" (NA: none).
#' @export
as.character.tw_formula <- function(x, ...) {
  out <- unclass(x)
  attributes(out) <- NULL
  shown <- !is.na(out) & !startsWith(out, "=")
  out[shown] <- paste0("=", out[shown])
  out
}

# Spreadsheet applications refuse longer formulas.
MAX_FORMULA_CHARS <- 8192L

# A formula column as the writer takes it: `column` the formulas without
# "=" (NA: none), `parts` list(number, text, array) with the values shown
# until calculation and the array flags (NULL where absent). Formulas over
# the limit are an error naming `where` (the sheet, in workbooks), the
# column label and the row.
formula_cells <- function(formula, number = NULL, text = NULL, array = NULL,
                          label, where) {
  formula <- as_utf8(as.character(formula))
  attributes(formula) <- NULL
  lead <- which(startsWith(formula, "="))
  formula[lead] <- substring(formula[lead], 2L)
  long <- which(nchar(formula, type = "chars", allowNA = TRUE,
                      keepNA = FALSE) > MAX_FORMULA_CHARS)
  if (length(long)) {
    row <- long[[1L]]
    stop(where, "column ", label, ", row ", row, ": the formula has ",
         format(nchar(formula[[row]], type = "chars"), big.mark = ","),
         " characters, more than the 8,192 spreadsheet applications accept.",
         call. = FALSE)
  }
  if (!is.null(number)) {
    number <- as.double(number)
    attributes(number) <- NULL
    if (all(is.na(number))) number <- NULL
  }
  if (!is.null(text)) {
    text <- as_utf8(as.character(text))
    attributes(text) <- NULL
    if (all(is.na(text))) text <- NULL
  }
  if (!is.null(array)) {
    array <- as.logical(array)
    if (!any(array, na.rm = TRUE)) array <- NULL
  }
  list(column = formula,
       parts = list(number = number, text = text, array = array))
}

# A cached value of any atomic type split into the number and the text the
# writer takes (a logical shows as TRUE or FALSE).
split_values <- function(value, n) {
  if (is.null(value)) {
    return(list(number = NULL, text = NULL))
  }
  if (is.numeric(value)) {
    return(list(number = as.double(value), text = NULL))
  }
  list(number = NULL, text = as.character(value))
}

# A tw_formula or openxlsx "formula" column as formula cells.
formula_column <- function(col, label, where) {
  value <- split_values(attr(col, "value", exact = TRUE), length(col))
  formula_cells(unclass(col), value$number, value$text, label = label,
                where = where)
}

# So that data.frame(f = tw_formula(...)) keeps the column as it is.
#' @export
as.data.frame.tw_formula <- function(x, ...) as.data.frame.vector(x, ...)
