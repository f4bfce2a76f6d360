#' Hyperlink cells
#'
#' Marks URLs as links: [write_xlsx()] writes each element of a
#' `tw_hyperlink()` column as a link cell that shows `text` (or the URL
#' itself), in the spreadsheet's Hyperlink cell style, and opens the URL
#' when clicked in Excel or LibreOffice.
#'
#' Links are written as `HYPERLINK()` formulas with their text as the value
#' the cell shows, so readers without a calculation engine (readxl) read
#' the text, and any number of links per sheet works (Excel keeps at most
#' 65,530 link records per sheet; formulas have no such limit).
#'
#' Only URLs a reader expects to follow become links: `http://`,
#' `https://`, `ftp://`, `mailto:`, `file:` and references within the
#' workbook starting with `#` (`"#'Sheet 2'!A1"`). Anything else, and URLs
#' or texts longer than the 255 characters a formula's text may hold, is
#' written as its text, with one warning naming the column.
#'
#' writexl's `xl_hyperlink()` and `xl_hyperlink_cell()` columns and
#' openxlsx's `"hyperlink"` class are written the same way, without loading
#' those packages.
#'
#' @param url Character vector of link targets (`NA`: no link; the cell
#'   shows `text` alone, or stays empty).
#' @param text `NULL`, or a character vector as long as `url` (or of length
#'   1): what each cell shows (`NA`: the URL).
#' @return A character vector of class `tw_hyperlink` (its `text` kept as
#'   an attribute), for a data frame column.
#' @seealso [tw_formula()] for other formulas.
#' @examples
#' df <- data.frame(site = c("R", "CRAN"))
#' df$link <- tw_hyperlink(c("https://www.r-project.org",
#'                           "https://cran.r-project.org"), df$site)
#' path <- tempfile(fileext = ".xlsx")
#' write_xlsx(df, path)
#' unlink(path)
#' @export
tw_hyperlink <- function(url, text = NULL) {
  if (inherits(url, "tw_hyperlink")) {
    url <- unclass(url)
  }
  if (!(is.character(url) || (is.logical(url) && all(is.na(url))))) {
    stop("`url` must be a character vector of link targets, not ",
         describe_class(url), ".", call. = FALSE)
  }
  url <- as.character(url)
  if (!is.null(text)) {
    if (is.factor(text)) text <- as.character(text)
    if (!(is.character(text) || (is.logical(text) && all(is.na(text)))) ||
        !length(text) %in% c(1L, length(url))) {
      stop("`text` must be NULL or a character vector of length 1 or ",
           length(url), " (the URLs' length), not ", describe_class(text),
           " of length ", length(text), ".", call. = FALSE)
    }
    text <- rep_len(as.character(text), length(url))
  }
  structure(url, text = text, class = "tw_hyperlink")
}

#' @export
`[.tw_hyperlink` <- function(x, i) {
  text <- attr(x, "text", exact = TRUE)
  tw_hyperlink(unclass(x)[i], if (!is.null(text)) text[i])
}

#' @export
format.tw_hyperlink <- function(x, ...) {
  format(link_display(unclass(x), attr(x, "text", exact = TRUE)), ...)
}

#' @export
print.tw_hyperlink <- function(x, ...) {
  cat("<tw_hyperlink[", length(x), "]>\n", sep = "")
  url <- unclass(x)
  attributes(url) <- NULL
  shown <- link_display(url, attr(x, "text", exact = TRUE))
  print(ifelse(is.na(url) | shown == url, shown, paste0(shown, " <", url, ">")),
        quote = FALSE)
  invisible(x)
}

#' @export
as.character.tw_hyperlink <- function(x, ...) {
  link_display(unclass(x), attr(x, "text", exact = TRUE))
}

# What a link cell shows: its text, else its URL.
link_display <- function(url, text) {
  attributes(url) <- NULL
  if (is.null(text)) {
    return(url)
  }
  ifelse(is.na(text), url, text)
}

# The targets that become links: web, file transfer, mail and file URLs,
# and references within the workbook.
is_link_target <- function(url) {
  !is.na(url) &
    grepl("^((https?|ftp)://|mailto:|file:|#)", url, ignore.case = TRUE,
          perl = TRUE)
}

# Text in a formula's string literal: quotes doubled.
formula_string <- function(x) {
  paste0("\"", gsub("\"", "\"\"", x, fixed = TRUE), "\"")
}

# Link cells as formula cells: HYPERLINK(url, text) with the text as the
# value shown, in the Hyperlink cell style. `not_links` counts the targets
# written as text (no scheme a reader follows, or too long for a formula).
link_cells <- function(url, text, label, where) {
  url <- as_utf8(as.character(url))
  attributes(url) <- NULL
  display <- as_utf8(link_display(url, text))
  # A formula's text constants hold at most 255 characters.
  fits <- nchar(url, type = "chars", allowNA = TRUE, keepNA = FALSE) <= 255L &
    nchar(display, type = "chars", allowNA = TRUE, keepNA = FALSE) <= 255L
  link <- is_link_target(url) & fits
  formula <- rep(NA_character_, length(url))
  formula[link] <- paste0("HYPERLINK(", formula_string(url[link]), ",",
                          formula_string(display[link]), ")")
  cells <- formula_cells(formula, text = display, label = label, where = where)
  cells$cell_style <- 1L
  cells$not_links <- sum(!is.na(url) & !link)
  cells
}

#' @export
as.data.frame.tw_hyperlink <- function(x, ...) as.data.frame.vector(x, ...)
