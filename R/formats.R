# Number formats per column and how a sheet's styles reach the writer.
#
# A number format is a spreadsheet format code ("0.0%", "#,##0.00",
# "d mmm yyyy"); a few shorthands name common ones. Formats come from the
# `formats` argument, from a style's `num_fmt`, or from the number-format
# classes openxlsx gives columns (class(x) <- "percentage"), in that order of
# precedence. Everything a column gets is combined into one style per
# column, and the distinct styles of a sheet go to the writer once each:
# the cells themselves are never touched in R.

# The shorthands, by name. Codes that every locale shows alike are the
# spreadsheet's built-in ones; currency is the dollar, as in the peers.
NUMBER_FORMAT_SHORTHANDS <- c(
  general = "General",
  integer = "0",
  number = "0.00",
  comma = "#,##0.00",
  percent = "0%",
  percentage = "0.00%",
  scientific = "0.00E+00",
  currency = "\"$\"#,##0.00",
  accounting = "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)",
  text = "@",
  date = "yyyy-mm-dd",
  datetime = "yyyy-mm-dd hh:mm:ss",
  time = "hh:mm:ss",
  duration = "[h]:mm:ss"
)

# openxlsx's column classes that stand for a number format; a column of
# such a class is its numbers with that format.
PEER_NUMBER_CLASSES <- c(
  percentage = "0%",
  currency = "\"$\"#,##0.00",
  accounting = "_(\"$\"* #,##0.00_);_(\"$\"* \\(#,##0.00\\);_(\"$\"* \"-\"??_);_(@_)",
  comma = "#,##0",
  scientific = "0.00E+00"
)

# A number format code: a shorthand's code, or the code as given after
# light checks (the applications refuse codes over 255 bytes, and quotes and
# brackets that do not close make them repair the file).
style_number_format <- function(code, arg) {
  if (is.null(code)) {
    return(NULL)
  }
  if (!one_string(code) || !nzchar(code)) {
    stop("`", arg, "` must be one number format code such as \"0.0%\" or ",
         "a shorthand such as \"percent\", not ", describe_value(code), ".",
         call. = FALSE)
  }
  shorthand <- NUMBER_FORMAT_SHORTHANDS[tolower(code)]
  if (!is.na(shorthand) && !grepl("[^a-z]", tolower(code))) {
    return(unname(shorthand))
  }
  text <- utf8_string(code)
  problem <- if (is.null(text)) "it is not valid UTF-8" else number_format_problem(text)
  if (!is.null(problem)) {
    stop("`", arg, "` number format \"", code, "\" is not usable: ", problem,
         ".", call. = FALSE)
  }
  text
}

number_format_problem <- function(code) {
  if (nchar(code, "bytes") > 255L) {
    return("it is longer than the 255 bytes spreadsheets accept")
  }
  if (grepl("[\001-\037]", code, useBytes = TRUE)) {
    return("it holds control characters")
  }
  # Outside quoted text and escaped characters, brackets must close and
  # there are at most four sections.
  plain <- gsub("\\\\.", "", code)
  if (lengths(regmatches(plain, gregexpr("\"", plain))) %% 2L == 1L) {
    return("a quote (\") is not closed")
  }
  plain <- gsub("\"[^\"]*\"", "", plain)
  if (lengths(regmatches(plain, gregexpr("\\[", plain))) !=
      lengths(regmatches(plain, gregexpr("\\]", plain)))) {
    return("a bracket ([ ]) is not closed")
  }
  if (lengths(regmatches(plain, gregexpr(";", plain))) > 3L) {
    return("it has more than four sections")
  }
  NULL
}

# The number format of an openxlsx number-format class, or NULL.
peer_number_format <- function(col) {
  if (!is.double(col) && !is.integer(col)) {
    return(NULL)
  }
  cls <- intersect(oldClass(col), names(PEER_NUMBER_CLASSES))
  if (!length(cls)) NULL else unname(PEER_NUMBER_CLASSES[[cls[[1L]]]])
}

# --- arguments ---------------------------------------------------------------

# `formats`: NULL, or column names mapped to codes or shorthands, as a named
# character vector or a named list of strings. Returns a named list of
# codes.
xlsx_formats <- function(formats) {
  if (is.null(formats)) {
    return(NULL)
  }
  ok <- (is.character(formats) || is.list(formats)) && !is.object(formats) &&
    length(formats) > 0L
  if (!ok || is.null(names(formats)) || anyNA(names(formats)) ||
      !all(nzchar(names(formats)))) {
    stop("`formats` must name a format for each column it formats, as in ",
         "formats = c(share = \"0.0%\", amount = \"#,##0.00\"), not ",
         describe_value(formats), ".", call. = FALSE)
  }
  codes <- lapply(seq_along(formats), function(i) {
    style_number_format(formats[[i]],
                        paste0("formats$", names(formats)[[i]]))
  })
  names(codes) <- names(formats)
  codes
}

# `styles`: NULL, one style for every column, or column names mapped to
# styles. Returns list(all = style or NULL, by_name = named list).
xlsx_styles <- function(styles) {
  if (is.null(styles)) {
    return(list(all = NULL, by_name = list()))
  }
  if (is_style(styles)) {
    return(list(all = as_style(styles, "`styles`"), by_name = list()))
  }
  ok <- is.list(styles) && !is.object(styles) && length(styles) > 0L &&
    !is.null(names(styles)) && !anyNA(names(styles)) &&
    all(nzchar(names(styles)))
  if (!ok) {
    stop("`styles` must be one style for every column or a named list of ",
         "styles, as in styles = list(amount = xlsx_style(bold = TRUE)), ",
         "not ", describe_value(styles), ".", call. = FALSE)
  }
  by_name <- lapply(seq_along(styles), function(i) {
    label <- paste0("`styles$", names(styles)[[i]], "`")
    if (!is_style(styles[[i]])) {
      stop(label, " must be a style made with xlsx_style() (or writexl's ",
           "xl_format()), not ", describe_value(styles[[i]]), ".",
           call. = FALSE)
    }
    as_style(styles[[i]], label)
  })
  names(by_name) <- names(styles)
  list(all = NULL, by_name = by_name)
}

xlsx_header_style <- function(header_style) {
  if (is.null(header_style)) {
    return(NULL)
  }
  if (!is_style(header_style)) {
    stop("`header_style` must be a style made with xlsx_style() (or ",
         "writexl's xl_format()), not ", describe_value(header_style), ".",
         call. = FALSE)
  }
  as_style(header_style, "`header_style`")
}

xlsx_hidden_cols <- function(hidden_cols) {
  if (is.null(hidden_cols)) {
    return(character())
  }
  if (!is.character(hidden_cols) || is.object(hidden_cols) ||
      anyNA(hidden_cols)) {
    stop("`hidden_cols` must be column names, not ",
         describe_value(hidden_cols), ".", call. = FALSE)
  }
  hidden_cols
}

# The styling arguments of write_xlsx(), checked.
xlsx_styling <- function(formats, styles, header_style, hidden_cols) {
  list(formats = xlsx_formats(formats), styles = xlsx_styles(styles),
       header_style = xlsx_header_style(header_style),
       hidden_cols = xlsx_hidden_cols(hidden_cols))
}

# Names in `formats`, `styles`, `hidden_cols` and `conditional_formats`
# must each be a column of some sheet: a misspelt name would otherwise
# format nothing, silently.
check_styled_names <- function(styling, sheets) {
  known <- unique(unlist(lapply(sheets, `[[`, "names")))
  given <- list(formats = names(styling$formats),
                styles = names(styling$styles$by_name),
                hidden_cols = styling$hidden_cols,
                conditional_formats = names(styling$conditional_formats))
  for (arg in names(given)) {
    unknown <- setdiff(given[[arg]], known)
    if (length(unknown)) {
      stop("`", arg, "` names ",
           if (length(unknown) == 1L) "a column" else "columns",
           " that `x` does not have: ",
           paste0("\"", unknown, "\"", collapse = ", "), ". Columns: ",
           name_list(paste0("\"", known, "\""), 10L), ".", call. = FALSE)
    }
  }
}

# --- per sheet ---------------------------------------------------------------

# What the writer reads for one sheet's styles: `styles` (the distinct
# style records), `column_styles` (an index into them per column, 0 for
# none), `header_cell_style` and `hidden`. `num_fmts` holds the formats
# the columns' own classes give (NA for none).
sheet_styling <- function(sheet, styling, format_headers) {
  nms <- sheet$names
  records <- lapply(seq_along(nms), function(j) {
    style <- styling$styles$by_name[[nms[[j]]]] %||% styling$styles$all
    code <- styling$formats[[nms[[j]]]] %||% style$num_fmt %||%
      if (is.na(sheet$num_fmts[[j]])) NULL else sheet$num_fmts[[j]]
    fields <- as.list(unclass(style))
    fields$num_fmt <- code
    fields
  })
  header <- NULL
  if (!is.null(styling$header_style)) {
    look <- if (format_headers) xlsx_style(bold = TRUE, halign = "center") else new_style(list())
    header <- unclass(merge_styles(look, styling$header_style))
  }
  all <- c(records, if (!is.null(header)) list(header))
  used <- lengths(all) > 0L
  keys <- vapply(all, function(r) {
    if (length(r)) paste(deparse(r[order(names(r))]), collapse = "") else ""
  }, "")
  distinct <- unique(keys[used])
  index <- ifelse(used, match(keys, distinct), 0L)
  styles <- all[match(distinct, keys)]
  list(
    styles = lapply(styles, function(r) r[!vapply(r, is.null, NA)]),
    column_styles = as.integer(index[seq_along(records)]),
    header_cell_style = if (is.null(header)) 0L else as.integer(index[[length(all)]]),
    hidden = nms %in% styling$hidden_cols
  )
}
