# Conditional formats: rules that change how a column's cells look by their
# values, made with the xlsx_rule_*() and scale constructors, given to
# write_xlsx() by column name, and handed to the native writer once per rule.
#
# A rule is checked and normalised when it is made, into the values the
# writer reads: comparison values as numbers (dates and times as the serial
# numbers their cells hold) or text, colours as "FFRRGGBB", a style as the
# fields of a style record. The spreadsheet evaluates the rules; nothing is
# computed per cell here.

#' Conditional formats for columns
#'
#' Rules that change how a column's cells look depending on their values,
#' evaluated by the spreadsheet application as the workbook is shown. Give
#' them to [write_xlsx()] by column name in `conditional_formats`: one rule
#' or a list of rules per column. Each rule covers every data row of its
#' column (the header row excluded).
#'
#' * `xlsx_rule_cell()` styles the cells whose value compares as asked with
#'   `value`: `">"`, `">="`, `"<"`, `"<="`, `"=="`, `"!="`, or
#'   `"between"` and `"not between"` two values in either order (both bounds
#'   included in "between"). Values are numbers, dates and date-times (compared as the
#'   spreadsheet stores them, in the time R shows), or text (`"=="` and
#'   `"!="` on a text column, ignoring case as spreadsheets compare text).
#'   As in the spreadsheet, an empty cell counts as 0.
#' * `xlsx_rule_contains()` styles the cells whose text contains `text`,
#'   ignoring case; the text is matched as it is (`*` and `?` are not
#'   wildcards).
#' * `xlsx_rule_top()` styles the `n` highest values of the column (or the
#'   lowest, with `bottom = TRUE`), or the top `n` percent with `percent =
#'   TRUE`.
#' * `xlsx_color_scale()` colours each cell between two or three colours by
#'   where its value lies: from the column's lowest value to its highest
#'   (through its median for three colours), or between fixed `values`.
#' * `xlsx_data_bar()` draws a bar in each cell as long as its value is
#'   within the column's range.
#'
#' A rule's `style` is an [xlsx_style()] (or writexl's `xl_format()`) with a
#' number format, bold, italic, underline, font colour, fill or border;
#' font size and name, alignment and wrapping are cells' own and not taken
#' by a rule. `bold = FALSE` and `italic = FALSE` undo a column's own bold or
#' italic where the rule applies. The default is the light red fill with
#' dark red text that spreadsheet applications offer first for a
#' highlighting rule.
#'
#' Where several rules of a column set the same thing, the first one given
#' wins. Colours are R colour names or `"#RRGGBB"` codes.
#'
#' @param operator One of `">"`, `">="`, `"<"`, `"<="`, `"=="`, `"!="`,
#'   `"between"`, `"not between"`.
#' @param value What cells are compared with: one number, date, date-time or
#'   string, or two (lower and upper bound) for `"between"` and
#'   `"not between"`.
#' @param style The look of the cells the rule matches (see Details).
#' @param text The text to look for: one non-empty string of at most 255
#'   characters.
#' @param n How many values: 1 to 1000, or 1 to 100 percent.
#' @param bottom `TRUE` picks the lowest values instead of the highest.
#' @param percent `TRUE` takes `n` as a percentage of the column's values.
#' @param colors Two or three colours, for the lowest value first.
#' @param values `NULL` (the column's lowest and highest values, and its
#'   median for a middle colour), or one number per colour: where each
#'   colour sits (`NA` keeps that colour's automatic place).
#' @param color The bar's colour.
#' @return An object of class `tabweave_rule`.
#' @seealso [write_xlsx()], [xlsx_style()].
#' @examples
#' sales <- data.frame(region = c("North", "South", "East", "West"),
#'                     amount = c(120, 80, 310, 45),
#'                     growth = c(0.12, -0.05, 0.3, 0.01),
#'                     note = c("ok", "late delivery", "ok", "Late payment"))
#' path <- write_xlsx(sales, conditional_formats = list(
#'   amount = list(
#'     xlsx_rule_cell(">", 100, style = xlsx_style(fill = "#C6EFCE",
#'                                                 font_color = "#006100")),
#'     xlsx_rule_cell("<", 50)),
#'   growth = xlsx_color_scale(c("#F8696B", "#FFEB84", "#63BE7B")),
#'   note = xlsx_rule_contains("late", style = xlsx_style(bold = TRUE))
#' ))
#' path <- write_xlsx(sales, path, conditional_formats = list(
#'   amount = list(xlsx_data_bar("steelblue"), xlsx_rule_top(1)),
#'   growth = xlsx_rule_cell("between", c(0, 0.1),
#'                           style = xlsx_style(fill = "lightyellow"))
#' ))
#' unlink(path)
#' @name conditional_formats
NULL

#' @rdname conditional_formats
#' @export
xlsx_rule_cell <- function(operator, value,
                           style = xlsx_style(fill = "#FFC7CE", font_color = "#9C0006")) {
  choices <- c(">", ">=", "<", "<=", "==", "!=", "between", "not between")
  if (!one_string(operator) || !operator %in% choices) {
    stop("`operator` must be one of ", paste0("\"", choices, "\"", collapse = ", "),
         ", not ", describe_value(operator), ".", call. = FALSE)
  }
  wanted <- if (operator %in% c("between", "not between")) 2L else 1L
  values <- rule_values(value, wanted, operator)
  # Bounds in either order mean the same range.
  new_rule(list(type = "cell", operator = operator, values = sort(values),
                style = rule_style(style)))
}

#' @rdname conditional_formats
#' @export
xlsx_rule_contains <- function(text,
                               style = xlsx_style(fill = "#FFC7CE", font_color = "#9C0006")) {
  found <- if (one_string(text)) utf8_string(text)
  if (is.null(found) || !nzchar(found) ||
      nchar(gsub("([*?~])", "~\\1", found)) > FORMULA_STRING_CHARS) {
    stop("`text` must be one non-empty string of at most ", FORMULA_STRING_CHARS,
         " characters, not ", describe_value(text), ".", call. = FALSE)
  }
  new_rule(list(type = "contains", text = found, style = rule_style(style)))
}

#' @rdname conditional_formats
#' @export
xlsx_rule_top <- function(n = 10,
                          style = xlsx_style(fill = "#FFC7CE", font_color = "#9C0006"),
                          bottom = FALSE, percent = FALSE) {
  percent <- xlsx_flag(percent, "percent")
  most <- if (percent) 100 else 1000
  ok <- (is.double(n) || is.integer(n)) && !is.object(n) && length(n) == 1L &&
    !is.na(n) && n >= 1 && n <= most && n == trunc(n)
  if (!ok) {
    stop("`n` must be a whole number from 1 to ", most,
         if (percent) " (percent)", ", not ", describe_value(n), ".",
         call. = FALSE)
  }
  new_rule(list(type = "top", rank = as.integer(n),
                bottom = xlsx_flag(bottom, "bottom"), percent = percent,
                style = rule_style(style)))
}

#' @rdname conditional_formats
#' @export
xlsx_color_scale <- function(colors = c("#F8696B", "#FFEB84", "#63BE7B"),
                             values = NULL) {
  if (!is.character(colors) || is.object(colors) || !length(colors) %in% 2:3) {
    stop("`colors` must be two or three colours, for the lowest value ",
         "first, not ", describe_value(colors), ".", call. = FALSE)
  }
  codes <- vapply(seq_along(colors), function(i) {
    style_colour(colors[[i]], paste0("colors[", i, "]"))
  }, "")
  points <- rep(NA_real_, length(colors))
  if (!is.null(values)) {
    ok <- (is.double(values) || is.integer(values) ||
             is.logical(values) && all(is.na(values))) &&
      !is.object(values) && length(values) == length(colors) &&
      !any(is.infinite(values)) && !any(is.nan(values))
    if (!ok) {
      stop("`values` must be NULL or one number per colour (NA for an ",
           "automatic place), not ", describe_value(values), ".", call. = FALSE)
    }
    given <- values[!is.na(values)]
    if (is.unsorted(given)) {
      stop("`values` must rise from the first colour to the last, not ",
           paste(format(values), collapse = ", "), ".", call. = FALSE)
    }
    points <- as.double(values)
  }
  new_rule(list(type = "color_scale", colors = codes, points = points))
}

#' @rdname conditional_formats
#' @export
xlsx_data_bar <- function(color = "#638EC6") {
  new_rule(list(type = "data_bar", colors = style_colour(color, "color")))
}

#' @export
print.tabweave_rule <- function(x, ...) {
  cat("<tabweave conditional format> ", describe_rule(x), "\n", sep = "")
  invisible(x)
}

describe_rule <- function(rule) {
  shown <- function(v) if (is.character(v)) paste0("\"", v, "\"") else format(v)
  switch(rule$type,
    cell = paste("cells", rule$operator,
                 paste(vapply(rule$values, shown, ""), collapse = " and ")),
    contains = paste0("cells containing \"", rule$text, "\""),
    top = paste0(if (rule$bottom) "bottom " else "top ", rule$rank,
                 if (rule$percent) "%" else "", " values"),
    color_scale = paste("colour scale", paste0("#", substring(rule$colors, 3), collapse = " to ")),
    data_bar = paste0("data bar #", substring(rule$colors, 3))
  )
}

new_rule <- function(fields) {
  structure(fields, class = "tabweave_rule")
}

is_rule <- function(x) inherits(x, "tabweave_rule")

# The most characters a string inside a formula may hold.
FORMULA_STRING_CHARS <- 255L

# A rule's comparison values as the writer takes them: a double vector
# (dates and times as serial numbers, durations as days) or a character
# vector, `wanted` long.
rule_values <- function(value, wanted, operator) {
  what <- if (wanted == 2L) {
    paste0("two values (lower and upper bound) for \"", operator, "\"")
  } else {
    "one value"
  }
  if (length(value) != wanted || anyNA(value)) {
    stop("`value` must be ", what, ", not ", describe_value(value), ".",
         call. = FALSE)
  }
  timed <- if (inherits(value, c("Date", "POSIXt", "difftime"))) {
    date_time_column(value, as_text = FALSE)
  }
  if (!is.null(timed)) {
    if (!is.double(timed$column) || anyNA(timed$column)) {
      stop("`value` must be dates or times from 1900-03-01 to 9999-12-31, not ",
           paste(format(value), collapse = ", "), ".", call. = FALSE)
    }
    return(timed$column)
  }
  if ((is.double(value) || is.integer(value)) && !is.object(value)) {
    if (any(!is.finite(value))) {
      stop("`value` must be finite numbers, not ", paste(value, collapse = ", "),
           ".", call. = FALSE)
    }
    attributes(value) <- NULL
    return(as.double(value))
  }
  if (is.character(value) && !is.object(value)) {
    if (!operator %in% c("==", "!=")) {
      stop("`value` must be a number, a date or a date-time for \"", operator,
           "\"; text is compared with \"==\" and \"!=\" (or use ",
           "xlsx_rule_contains()).", call. = FALSE)
    }
    text <- utf8_string(value)
    if (is.null(text) || nchar(text) > FORMULA_STRING_CHARS) {
      stop("`value` must be valid UTF-8 text of at most ", FORMULA_STRING_CHARS,
           " characters.", call. = FALSE)
    }
    attributes(text) <- NULL
    return(text)
  }
  stop("`value` must be ", what, ": numbers, dates, date-times or text, not ",
       describe_value(value), ".", call. = FALSE)
}

# What a rule's style may set: what the applications take from the style of
# a conditional format.
RULE_STYLE_FIELDS <- c("num_fmt", "bold", "italic", "underline", "font_color",
                       "fill", "border", "border_sides", "border_color")

rule_style <- function(style) {
  if (!is_style(style)) {
    stop("`style` must be a style made with xlsx_style() (or writexl's ",
         "xl_format()), not ", describe_value(style), ".", call. = FALSE)
  }
  style <- as_style(style, "`style`")
  extra <- setdiff(names(unclass(style)), RULE_STYLE_FIELDS)
  if (length(extra)) {
    stop("`style` of a conditional format can set only ",
         paste(RULE_STYLE_FIELDS, collapse = ", "), "; drop ",
         paste0("`", extra, "`", collapse = ", "),
         " (a column's own style in `styles` takes ", if (length(extra) > 1L) "them" else "it",
         ").", call. = FALSE)
  }
  style
}

# --- the argument ------------------------------------------------------------

# `conditional_formats`: NULL, or column names mapped to a rule or a list of
# rules. Returns a named list of lists of rules.
xlsx_conditional_formats <- function(conditional_formats) {
  if (is.null(conditional_formats)) {
    return(list())
  }
  ok <- is.list(conditional_formats) && !is.object(conditional_formats) &&
    length(conditional_formats) > 0L && !is.null(names(conditional_formats)) &&
    !anyNA(names(conditional_formats)) && all(nzchar(names(conditional_formats)))
  if (!ok) {
    stop("`conditional_formats` must be a list naming the column of each rule ",
         "or list of rules, as in conditional_formats = list(amount = ",
         "xlsx_rule_cell(\">\", 100)), not ", describe_value(conditional_formats),
         ".", call. = FALSE)
  }
  rules <- lapply(seq_along(conditional_formats), function(i) {
    given <- conditional_formats[[i]]
    listed <- if (is_rule(given)) list(given) else given
    ok <- is.list(listed) && !is.object(listed) && length(listed) > 0L &&
      all(vapply(listed, is_rule, NA))
    if (!ok) {
      stop("`conditional_formats$", names(conditional_formats)[[i]], "` must ",
           "be a rule made with xlsx_rule_cell(), xlsx_rule_contains(), ",
           "xlsx_rule_top(), xlsx_color_scale() or xlsx_data_bar(), or a list ",
           "of them, not ", describe_value(given), ".", call. = FALSE)
    }
    unname(listed)
  })
  names(rules) <- names(conditional_formats)
  rules
}

# The rules of one sheet as the writer takes them, in the order given: one
# record per rule and column it applies to (every column of that name).
sheet_conditional_formats <- function(sheet, rules) {
  records <- list()
  for (i in seq_along(rules)) {
    columns <- which(sheet$names == names(rules)[[i]])
    for (rule in rules[[i]]) {
      fields <- unclass(rule)
      if (!is.null(fields$style)) {
        fields$style <- as.list(unclass(fields$style))
      }
      for (j in columns) {
        records[[length(records) + 1L]] <- c(list(column = j), fields)
      }
    }
  }
  records
}

# --- writexl's conditional formats -------------------------------------------

# writexl 2.x's xl_cond_*() objects (an xl_sheet()'s `conditional`) as rules
# by column name, for the sheet whose column names are `names`. A rule
# covers whole columns here, so a range is read for its columns only. What
# has no counterpart (icon sets, other text and time rules, formulas,
# several-column scales, bars and top-N, bar and stop settings) is dropped;
# returns list(rules = named list of lists of rules, dropped = what was
# dropped, one phrase each).
from_writexl_conditionals <- function(conditionals, names) {
  if (inherits(conditionals, "xl_conditional") || !is.null(conditionals$cluster)) {
    conditionals <- list(conditionals)
  }
  rules <- list()
  dropped <- character()
  for (cond in conditionals) {
    fields <- unclass(cond)
    found <- tryCatch(writexl_rule(fields), error = function(e) conditionMessage(e))
    columns <- writexl_range_columns(fields$range, length(names))
    if (is.character(found) || is.null(columns)) {
      what <- if (is.character(found)) found else "a range that is not one of the sheet's columns"
      dropped <- c(dropped, paste0(writexl_rule_label(fields), " (", what, ")"))
      next
    }
    if (length(columns) > 1L && found$rule$type != "cell" && found$rule$type != "contains") {
      dropped <- c(dropped, paste0(writexl_rule_label(fields),
                                   " (ranked over several columns together)"))
      next
    }
    extra <- intersect(names(fields), c("stop_if_true", "multi_range"))
    extra <- extra[!vapply(fields[extra], function(v) all(is.na(v)), NA)]
    settings <- c(found$dropped, extra)
    if (length(settings)) {
      dropped <- c(dropped, paste0(writexl_rule_label(fields), "'s ", settings))
    }
    for (j in columns) {
      rules[[names[[j]]]] <- c(rules[[names[[j]]]], list(found$rule))
    }
  }
  list(rules = rules, dropped = dropped)
}

writexl_rule_label <- function(fields) {
  range <- if (is.character(fields$range)) fields$range else "a row and column range"
  paste0("xl_cond_", fields$cluster %||% "?", "(\"", range, "\")")
}

# The 1-based columns a writexl range names ("B2:D100", "C5", or
# list(rows =, cols =) with 1-based columns), or NULL.
writexl_range_columns <- function(range, column_count) {
  columns <- if (is.list(range)) {
    cols <- range$cols
    if (is.numeric(cols) && length(cols) && !anyNA(cols)) as.integer(cols)
  } else if (one_string(range)) {
    ends <- regmatches(range, regexec("^\\$?([A-Za-z]{1,3})\\$?[0-9]*(:\\$?([A-Za-z]{1,3})\\$?[0-9]*)?$", range))[[1L]]
    if (length(ends)) {
      first <- column_number(ends[[2L]])
      last <- if (nzchar(ends[[4L]])) column_number(ends[[4L]]) else first
      seq(min(first, last), max(first, last))
    }
  }
  if (is.null(columns) || any(columns < 1L | columns > column_count)) NULL else unique(columns)
}

column_number <- function(letters) {
  digits <- match(strsplit(toupper(letters), "")[[1L]], LETTERS)
  sum(digits * 26^rev(seq_along(digits) - 1L))
}

# One writexl rule as list(rule, dropped), or stops with why it has no
# counterpart.
writexl_rule <- function(fields) {
  hex <- function(v) if (is.null(v) || is.na(v)) NULL else sprintf("#%06X", as.integer(v))
  style <- function() {
    if (is.null(fields$format)) {
      return(xlsx_style(fill = "#FFC7CE", font_color = "#9C0006"))
    }
    fields$format
  }
  type <- fields$type %||% ""
  if (identical(fields$cluster, "cell") && type == "cell") {
    value <- if (fields$criteria %in% c("between", "not between")) {
      c(fields$min, fields$max)
    } else {
      fields$value
    }
    if (is.character(value) && any(startsWith(value, "="))) stop("a formula value")
    return(list(rule = xlsx_rule_cell(fields$criteria, value, style = style())))
  }
  if (identical(fields$cluster, "cell") && type == "text") {
    if (!identical(fields$criteria, "contains")) {
      stop("text rule \"", fields$criteria, "\"")
    }
    return(list(rule = xlsx_rule_contains(fields$value, style = style())))
  }
  if (identical(fields$cluster, "cell") && type %in% c("top", "bottom")) {
    return(list(rule = xlsx_rule_top(fields$value, style = style(),
                                     bottom = type == "bottom",
                                     percent = identical(fields$criteria, "percent"))))
  }
  if (identical(fields$cluster, "scale")) {
    ends <- if (type == "3_color_scale") c("min", "mid", "max") else c("min", "max")
    colours <- vapply(ends, function(e) hex(fields[[paste0(e, "_color")]]) %||% NA_character_, "")
    if (anyNA(colours)) stop("a scale without its colours")
    # Rule type 2 is a fixed number; others (percent, percentile, formula)
    # have no counterpart, the automatic places keep theirs.
    kinds <- vapply(ends, function(e) as.integer(fields[[paste0(e, "_rule_type")]] %||% 0L), 0L)
    values <- vapply(ends, function(e) as.double(fields[[paste0(e, "_value")]] %||% NA_real_), 0)
    dropped <- if (any(!kinds %in% c(0L, 1L, 2L, 6L, 7L, 8L))) "non-numeric scale points"
    values[kinds != 2L] <- NA_real_
    return(list(rule = xlsx_color_scale(unname(colours),
                                        values = if (!all(is.na(values))) unname(values)),
                dropped = dropped))
  }
  if (identical(fields$cluster, "bar")) {
    extra <- setdiff(names(fields), c("cluster", "range", "type", "bar_color"))
    extra <- extra[!vapply(fields[extra], function(v) all(is.na(v)), NA)]
    return(list(rule = xlsx_data_bar(hex(fields$bar_color) %||% "#638EC6"),
                dropped = if (length(extra)) paste(extra, collapse = ", ")))
  }
  stop(if (identical(fields$cluster, "icons")) "icon sets" else paste0("rule type \"", type, "\""))
}
