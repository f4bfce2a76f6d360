# Cell styles: the style object users build with xlsx_style(), writexl's
# xl_format() objects taken as the same thing, and how styles are combined.
#
# A style holds only what was set: every field left NULL keeps what the cell
# would otherwise show (the application's default, or the header's bold
# centred look). Fields are checked and normalised once, when the style is
# made, into the values the native writer reads, so that writing compares
# and passes them as they are.

#' Cell styles for columns and the header row
#'
#' `xlsx_style()` describes how cells look: number format, font, fill,
#' border and alignment. Give styles to [write_xlsx()] by column name in
#' `styles`, or for the header row in `header_style`. Every argument left
#' `NULL` keeps what the cell shows without the style, so a style only needs
#' what it changes; the workbook holds each distinct style once, however many
#' columns use it.
#'
#' Colours are R colour names (`"red"`, `"steelblue"`, see [colors()]) or
#' hex codes `"#RRGGBB"`; transparency is ignored. Number formats are
#' spreadsheet format codes such as `"0.0%"`, `"#,##0.00"` or `"d mmm yyyy"`,
#' or one of the shorthands listed in [write_xlsx()]'s section on number
#' formats.
#'
#' writexl's `xl_format()` objects (from writexl 2.x) are accepted wherever
#' an `xlsx_style()` is: their font, fill, border, alignment and number
#' format are taken over, other settings dropped with a warning.
#'
#' @param num_fmt A number format code or shorthand (see Details).
#' @param bold,italic `TRUE` or `FALSE`.
#' @param underline `TRUE` (or `"single"`), `"double"`, or `FALSE`.
#' @param font_color The text colour.
#' @param font_size The font size in points, 1 to 409.
#' @param font_name The font's name, such as `"Arial"`.
#' @param fill The cell's background colour.
#' @param border The line drawn around the cell: `"thin"`, `"medium"`,
#'   `"thick"`, `"dashed"`, `"dotted"`, `"double"` or `"hair"`.
#' @param border_sides Where the border is drawn: any of `"left"`,
#'   `"right"`, `"top"`, `"bottom"`, or `"all"` (the default when `border`
#'   is given).
#' @param border_color The border's colour (default: automatic, black).
#' @param halign Horizontal alignment: `"left"`, `"center"` (or
#'   `"centre"`), `"right"`, `"fill"` or `"justify"`.
#' @param valign Vertical alignment: `"top"`, `"center"` (or `"centre"`,
#'   `"middle"`) or `"bottom"`.
#' @param wrap `TRUE` wraps long text onto several lines in the cell.
#' @return An object of class `tabweave_style`.
#' @seealso [write_xlsx()], whose `styles`, `header_style` and `formats`
#'   arguments take these.
#' @examples
#' money <- xlsx_style(num_fmt = "#,##0.00", font_color = "darkgreen")
#' warn <- xlsx_style(bold = TRUE, fill = "#FFF2CC", border = "thin")
#' header <- xlsx_style(fill = "steelblue", font_color = "white",
#'                      border = "medium", border_sides = "bottom")
#' df <- data.frame(item = c("rent", "food"), cost = c(1250.5, 380.25),
#'                  share = c(0.767, 0.233))
#' path <- write_xlsx(df, styles = list(cost = money, item = warn),
#'                    formats = c(share = "0.0%"), header_style = header)
#' unlink(path)
#' @export
xlsx_style <- function(num_fmt = NULL, bold = NULL, italic = NULL,
                       underline = NULL, font_color = NULL, font_size = NULL,
                       font_name = NULL, fill = NULL, border = NULL,
                       border_sides = NULL, border_color = NULL,
                       halign = NULL, valign = NULL, wrap = NULL) {
  fields <- list(
    num_fmt = style_number_format(num_fmt, "num_fmt"),
    bold = style_flag(bold, "bold"),
    italic = style_flag(italic, "italic"),
    underline = style_underline(underline),
    font_color = style_colour(font_color, "font_color"),
    font_size = style_font_size(font_size),
    font_name = style_font_name(font_name),
    fill = style_colour(fill, "fill"),
    border = style_choice(border, "border", BORDER_LINES),
    border_sides = style_border_sides(border_sides),
    border_color = style_colour(border_color, "border_color"),
    halign = style_choice(halign, "halign", HORIZONTAL_ALIGNMENTS),
    valign = style_choice(valign, "valign", VERTICAL_ALIGNMENTS),
    wrap = style_flag(wrap, "wrap")
  )
  new_style(fields)
}

#' @export
print.tabweave_style <- function(x, ...) {
  fields <- unclass(x)
  cat("<tabweave style>")
  if (!length(fields)) {
    cat(" (nothing set)\n")
    return(invisible(x))
  }
  cat("\n")
  shown <- vapply(fields, function(v) paste(format(v), collapse = " "), "")
  cat(paste0("  ", format(names(fields)), " ", shown), sep = "\n")
  invisible(x)
}

new_style <- function(fields) {
  structure(fields[!vapply(fields, is.null, NA)], class = "tabweave_style")
}

is_style <- function(x) {
  inherits(x, "tabweave_style") || inherits(x, "xl_format")
}

# Line styles and alignments in the spreadsheet's own words; the values are
# what the native writer reads.
BORDER_LINES <- c(thin = "thin", medium = "medium", thick = "thick",
                  dashed = "dashed", dotted = "dotted", double = "double",
                  hair = "hair")
HORIZONTAL_ALIGNMENTS <- c(left = "left", center = "center", centre = "center",
                           right = "right", fill = "fill",
                           justify = "justify")
VERTICAL_ALIGNMENTS <- c(top = "top", center = "center", centre = "center",
                         middle = "center", bottom = "bottom")
BORDER_SIDE_BITS <- c(left = 1L, right = 2L, top = 4L, bottom = 8L, all = 15L)

style_flag <- function(value, arg) {
  if (is.null(value)) {
    return(NULL)
  }
  xlsx_flag(value, arg)
}

one_string <- function(value) {
  is.character(value) && !is.object(value) && length(value) == 1L &&
    !is.na(value)
}

style_choice <- function(value, arg, choices) {
  if (is.null(value)) {
    return(NULL)
  }
  if (!one_string(value) || !tolower(value) %in% names(choices)) {
    stop("`", arg, "` must be one of ",
         paste0("\"", unique(names(choices)), "\"", collapse = ", "),
         ", not ", describe_value(value), ".", call. = FALSE)
  }
  unname(choices[[tolower(value)]])
}

style_underline <- function(underline) {
  if (is.null(underline) || identical(underline, FALSE)) {
    return(NULL)
  }
  if (identical(underline, TRUE)) {
    return("single")
  }
  choice <- style_choice(underline, "underline",
                         c(single = "single", double = "double", none = "none"))
  if (choice == "none") NULL else choice
}

# A colour as "FFRRGGBB" (opaque), from an R colour name or "#RRGGBB".
style_colour <- function(colour, arg) {
  if (is.null(colour)) {
    return(NULL)
  }
  rgb <- if (one_string(colour)) {
    tryCatch(grDevices::col2rgb(colour), error = function(e) NULL)
  }
  if (is.null(rgb)) {
    stop("`", arg, "` must be one colour: an R colour name such as \"red\" ",
         "or a hex code \"#RRGGBB\", not ", describe_value(colour), ".",
         call. = FALSE)
  }
  paste0("FF", paste(sprintf("%02X", as.integer(rgb)), collapse = ""))
}

style_font_size <- function(size) {
  if (is.null(size)) {
    return(NULL)
  }
  ok <- (is.double(size) || is.integer(size)) && !is.object(size) &&
    length(size) == 1L && !is.na(size) && size >= 1 && size <= 409
  if (!ok) {
    stop("`font_size` must be one number of points from 1 to 409, not ",
         describe_value(size), ".", call. = FALSE)
  }
  as.double(size)
}

style_font_name <- function(name) {
  if (is.null(name)) {
    return(NULL)
  }
  text <- if (one_string(name)) utf8_string(name)
  if (is.null(text) || !nzchar(text) || nchar(text, "bytes") > 31L) {
    stop("`font_name` must be one font name of 1 to 31 bytes, not ",
         describe_value(name), ".", call. = FALSE)
  }
  text
}

# The sides as the bits the native writer reads: left 1, right 2, top 4,
# bottom 8.
style_border_sides <- function(sides) {
  if (is.null(sides)) {
    return(NULL)
  }
  if (!is.character(sides) || is.object(sides) || !length(sides) ||
      anyNA(sides) || !all(tolower(sides) %in% names(BORDER_SIDE_BITS))) {
    stop("`border_sides` must be one or more of \"left\", \"right\", ",
         "\"top\", \"bottom\" or \"all\", not ", describe_value(sides), ".",
         call. = FALSE)
  }
  bitwOr_all(BORDER_SIDE_BITS[unique(tolower(sides))])
}

bitwOr_all <- function(bits) {
  Reduce(bitwOr, bits, 0L)
}

# `over` with the fields of `under` that `over` leaves unset.
merge_styles <- function(under, over) {
  fields <- unclass(under)
  fields[names(unclass(over))] <- unclass(over)
  new_style(fields)
}

# A style for the writer from either kind of style object; `label` names it
# in the warning about writexl settings that have no counterpart here.
as_style <- function(x, label) {
  if (inherits(x, "tabweave_style")) {
    return(x)
  }
  from_writexl_format(x, label)
}

# writexl's xl_format(): groups font, fill, border, align and num_format,
# colours as 0xRRGGBB integers. What maps onto a style is taken; the rest
# (strikeout, fill patterns, per-side colours that differ, rotation,
# protection, ...) is named in one warning.
from_writexl_format <- function(x, label) {
  fields <- unclass(x)
  dropped <- character()
  take <- function(group, keep) {
    values <- fields[[group]]
    extra <- setdiff(names(values), keep)
    if (length(extra)) {
      dropped <<- c(dropped, paste0(group, "$", extra))
    }
    values[intersect(names(values), keep)]
  }
  hex <- function(v) if (is.null(v) || is.na(v)) NULL else sprintf("#%06X", as.integer(v))
  font <- take("font", c("name", "size", "color", "bold", "italic", "underline"))
  fill <- take("fill", c("background", "foreground", "pattern"))
  border <- take("border", c("left", "right", "top", "bottom", paste0(
    c("left", "right", "top", "bottom"), "_color")))
  align <- take("align", c("horizontal", "vertical", "wrap"))
  number <- take("num_format", "format")
  other <- setdiff(names(fields), c("font", "fill", "border", "align", "num_format"))
  dropped <- c(dropped, other)

  if (!is.null(fill$pattern) && !fill$pattern %in% c("solid", NA)) {
    dropped <- c(dropped, paste0("fill pattern \"", fill$pattern, "\""))
  }
  sides <- c("left", "right", "top", "bottom")
  lines <- unlist(border[intersect(sides, names(border))])
  line <- if (length(lines)) lines[[1L]] else NULL
  if (length(unique(lines)) > 1L) {
    dropped <- c(dropped, "border lines that differ by side (the first kept)")
  }
  colours <- unique(unlist(border[paste0(sides, "_color")]))
  if (length(colours) > 1L) {
    dropped <- c(dropped, "border colours that differ by side (the first kept)")
  }
  horizontal <- align$horizontal
  if (!is.null(horizontal) && !tolower(horizontal) %in% names(HORIZONTAL_ALIGNMENTS)) {
    dropped <- c(dropped, paste0("horizontal alignment \"", horizontal, "\""))
    horizontal <- NULL
  }
  vertical <- align$vertical
  if (!is.null(vertical) && !tolower(vertical) %in% names(VERTICAL_ALIGNMENTS)) {
    dropped <- c(dropped, paste0("vertical alignment \"", vertical, "\""))
    vertical <- NULL
  }
  underline <- font$underline
  if (!is.null(underline) && !underline %in% c("single", "double", "none")) {
    dropped <- c(dropped, paste0("underline \"", underline, "\""))
    underline <- "single"
  }
  if (length(dropped)) {
    warning(label, ": writexl format settings with no counterpart here were ",
            "dropped: ", paste(unique(dropped), collapse = ", "), ".",
            call. = FALSE)
  }
  xlsx_style(
    num_fmt = number$format,
    bold = font$bold, italic = font$italic, underline = underline,
    font_color = hex(font$color), font_size = font$size,
    font_name = font$name,
    fill = hex(fill$background %||% fill$foreground),
    border = line,
    border_sides = if (!is.null(line)) sides[sides %in% names(lines)],
    border_color = hex(if (length(colours)) colours[[1L]]),
    halign = horizontal, valign = vertical, wrap = align$wrap
  )
}
