# Columns of a class the writer has no cell type for.
#
# A class gives its vector's values a meaning that the bare type does not
# hold: a `yearmon` is a fractional year, a `haven_labelled` column codes
# into labels, a `units` column counts in some unit. Written as their type
# they would be numbers nobody asked for, so such a column is written as the
# text its class's own format() (or as.character()) method gives, the way R
# prints it, and left empty when the class has neither; either way with one
# warning naming the columns.
#
# The classes with a cell type of their own: factor (and ordered), Date (and
# data.table's IDate), POSIXct, POSIXlt, difftime, hms and integer64, and
# data frame or matrix columns (left empty). Classes over character storage
# (glue, noquote, fs_path, ...) are their text and pass as it. `AsIs` (from
# I()) only protects the vector inside a data frame and is looked through.
# The peers' formula and hyperlink classes are taken up separately.

# TRUE when `col` has a class that neither the writer nor the column
# preparation knows: its bare values would mean something else.
is_foreign_class <- function(col) {
  if (!is.object(col)) {
    return(FALSE)
  }
  # Character storage is text whatever class it carries.
  !(is.character(col) && !isS4(col))
}

# The classes that name a column in messages: the first one, which is the
# most specific.
class_label <- function(col) {
  class(col)[[1L]]
}

# The text of each value of a foreign-class column as its class shows it:
# list(text, how) with `how` the method used ("format()" or
# "as.character()"), or NULL when the class has no method of its own (the
# default methods would show the bare values). Missing values stay missing.
class_text <- function(col) {
  for (generic in c("format", "as.character")) {
    if (!has_own_method(col, generic)) {
      next
    }
    text <- tryCatch(match.fun(generic)(col), error = function(e) NULL)
    if (is.character(text) && length(text) == length(col)) {
      text <- as.character(text)          # drops names and dimensions
      missing <- tryCatch(is.na(col), error = function(e) NULL)
      if (is.logical(missing) && length(missing) == length(text)) {
        text[missing] <- NA_character_
      }
      # format() pads numbers to a common width; the cell needs none.
      if (!is.character(unclass(col))) {
        text <- trimws(text)
      }
      return(list(text = as_utf8(text), how = paste0(generic, "()")))
    }
  }
  NULL
}

# TRUE when one of the vector's classes (not the default) has a method for
# `generic`: an S3 method, or for S4 objects a method of the generic.
has_own_method <- function(col, generic) {
  if (isS4(col)) {
    return(isTRUE(tryCatch(methods::hasMethod(generic, class(col)[[1L]]),
                           error = function(e) FALSE)))
  }
  for (cls in class(col)) {
    if (!is.null(utils::getS3method(generic, cls, optional = TRUE))) {
      return(TRUE)
    }
  }
  FALSE
}

# One warning for the columns written as the text of their class's method.
report_classes <- function(sheet, warn) {
  converted <- which(!is.na(sheet$class_text))
  if (!length(converted)) {
    return(invisible())
  }
  warn(columns_phrase(paste0(sheet$labels[converted], " (",
                             sheet$class_text[converted], ")")),
       if (length(converted) == 1L) " has a class" else " have classes",
       " with no cell type: written as the text that the class's format() ",
       "or as.character() method gives.")
}
