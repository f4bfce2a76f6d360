#' Hyperlink cells
#'
#' Marks URLs as links: [write_xlsx()] writes each element of a
#' `tw_hyperlink()` column as a link cell that shows `text` (or the URL
#' itself), in the spreadsheet's Hyperlink cell style, and opens the URL
#' when clicked in Excel or LibreOffice.
#'
#' The cell holds the text (readxl reads it) and the sheet a link record
#' over the cell (openpyxl's `cell.hyperlink.target`). Excel opens at most
#' 65,530 link records per sheet: links past that many in a sheet (counted
#' column by column) are written as `HYPERLINK()` formulas showing their
#' text, which Excel and LibreOffice follow too and readxl reads as the
#' text; their URL and text must then fit the 255 characters a formula's
#' text holds.
#'
#' Only URLs a reader expects to follow become links: `http://`,
#' `https://`, `ftp://`, `mailto:`, `file:` and references within the
#' workbook starting with `#` (`"#'Sheet 2'!A1"`), of at most 2,079
#' characters (Excel's limit). Anything else is written as its text, with
#' one warning naming the column.
#'
#' writexl's `xl_hyperlink_cell()` columns and openxlsx's `"hyperlink"`
#' class are written the same way, without loading those packages;
#' writexl's `xl_hyperlink()` columns stay the `HYPERLINK()` formulas
#' they are, in the Hyperlink style, showing their text.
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

# Excel follows targets of up to this many characters.
MAX_LINK_CHARS <- 2079L
# Excel opens at most this many link records per sheet.
MAX_SHEET_LINKS <- 65530L

# Link cells: each row's text (its display text, else its URL) in the
# Hyperlink cell style, and a link record over the cell for targets a
# reader follows (`parts$link`). `not_links` counts the targets written as
# text alone. limit_sheet_links() turns records past a sheet's limit into
# HYPERLINK() formulas.
link_cells <- function(url, text, label, where) {
  url <- as_utf8(as.character(url))
  attributes(url) <- NULL
  display <- as_utf8(link_display(url, text))
  link <- is_link_target(url) &
    nchar(url, type = "chars", allowNA = TRUE, keepNA = FALSE) <= MAX_LINK_CHARS
  cells <- formula_cells(rep(NA_character_, length(url)), text = display,
                         label = label, where = where)
  cells$parts$link <- ifelse(link, url, NA_character_)
  cells$cell_style <- 1L
  cells$not_links <- sum(!is.na(url) & !link)
  cells
}

# Past MAX_SHEET_LINKS link records in a sheet (counted column by column),
# each further link becomes a HYPERLINK() formula showing its text, which
# Excel follows as well; one whose URL or text exceeds the 255 characters
# a formula's text holds stays text, counted in `not_links`.
limit_sheet_links <- function(prepared) {
  left <- MAX_SHEET_LINKS
  for (i in seq_along(prepared)) {
    cells <- prepared[[i]]$cells
    rows <- which(!is.na(cells$parts$link))
    if (length(rows) <= left) {
      left <- left - length(rows)
      next
    }
    over <- rows[seq.int(left + 1L, length(rows))]
    left <- 0L
    url <- cells$parts$link[over]
    shown <- cells$parts$text[over]
    fits <- nchar(url, type = "chars") <= 255L &
      nchar(shown, type = "chars") <= 255L
    cells$column[over[fits]] <- paste0("HYPERLINK(", formula_string(url[fits]),
                                       ",", formula_string(shown[fits]), ")")
    cells$parts$link[over] <- NA_character_
    cells$not_links <- (cells$not_links %||% 0L) + sum(!fits)
    prepared[[i]]$cells <- cells
    prepared[[i]]$column <- cells$column
  }
  prepared
}

#' @export
as.data.frame.tw_hyperlink <- function(x, ...) as.data.frame.vector(x, ...)
