# Excel tables: the `table` argument, and the names a table needs.
#
# Spreadsheet applications repair (and ask the user about) a workbook whose
# table breaks their rules, so the names are made valid here rather than
# refused: a table's name is a defined name unique in the workbook, its
# column names are non-empty and unique ignoring case, and the header cells
# hold exactly those names.

# The built-in table styles.
TABLE_STYLES <- c(paste0("TableStyleLight", 1:21),
                  paste0("TableStyleMedium", 1:28),
                  paste0("TableStyleDark", 1:11))

# The style of `table = TRUE`: blue banded rows, the most used one.
DEFAULT_TABLE_STYLE <- "TableStyleMedium2"

# `table`: FALSE or NULL (no table), TRUE (the default style) or a style's
# name, in any case. Returns the style's name, or NULL.
xlsx_table <- function(table, arg = "`table`") {
  if (is.null(table) || identical(table, FALSE)) {
    return(NULL)
  }
  if (identical(table, TRUE)) {
    return(DEFAULT_TABLE_STYLE)
  }
  if (one_string(table)) {
    style <- TABLE_STYLES[tolower(TABLE_STYLES) == tolower(table)]
    if (length(style)) {
      return(style)
    }
  }
  stop(arg, " must be TRUE, FALSE or a built-in table style such as ",
       "\"TableStyleMedium2\" (TableStyleLight1 to 21, TableStyleMedium1 to ",
       "28, TableStyleDark1 to 11), not ", describe_value(table), ".",
       call. = FALSE)
}

# One table name per sheet, from the sheet names: characters other than
# letters, digits, "_" and "." become "_"; a name that does not start with a
# letter or "_", or that reads as a cell reference ("A1", "XFD1048576", "R1C1",
# "R", "C") or as TRUE/FALSE, gets the prefix "Table_"; names that meet
# (ignoring case) get "_2", "_3", ...
table_names <- function(sheet_names) {
  base <- gsub("[^\\p{L}\\p{N}_.]", "_", enc2utf8(sheet_names), perl = TRUE)
  prefixed <- !grepl("^[\\p{L}_]", base, perl = TRUE) |
    grepl("^[A-Za-z]{1,3}[0-9]{1,7}$", base) |
    grepl("^[Rr][0-9]*([Cc][0-9]*)?$|^[Cc][0-9]*$", base) |
    tolower(base) %in% c("true", "false") |
    startsWith(tolower(base), "_xlnm.")
  base[prefixed] <- paste0("Table_", base[prefixed])
  unique_ignoring_case(base, "_")
}

# The names of a table's columns, as the applications require them: control
# characters that cells cannot hold dropped (the header cell would not hold
# them, and the names must match it), an empty or NA name "Column<i>" by
# position, and a name met before (ignoring case) suffixed with the first
# free number from 2 ("x", "x2").
table_column_names <- function(names) {
  names[is.na(names)] <- ""
  names <- gsub("[\\x01-\\x08\\x0B\\x0C\\x0E-\\x1F]", "", enc2utf8(names),
                perl = TRUE)
  names <- gsub("[\uFFFE\uFFFF]", "", names)
  empty <- !nzchar(names)
  names[empty] <- paste0("Column", which(empty))
  unique_ignoring_case(names, "")
}

# `names` with each one met before, ignoring case, given the first number
# from 2 (after `sep`) that makes it unlike every name, earlier or later.
unique_ignoring_case <- function(names, sep) {
  keys <- tolower(names)
  repeated <- which(duplicated(keys))
  if (!length(repeated)) {
    return(names)
  }
  taken <- new.env(hash = TRUE, size = length(names))
  for (key in keys) assign(key, TRUE, envir = taken)
  for (j in repeated) {
    k <- 2L
    while (exists(tolower(paste0(names[[j]], sep, k)), envir = taken,
                  inherits = FALSE)) {
      k <- k + 1L
    }
    names[[j]] <- paste0(names[[j]], sep, k)
    assign(tolower(names[[j]]), TRUE, envir = taken)
  }
  names
}

# What the writer reads for a sheet's table: its name and style, and the
# column names (the header texts, or with no header row the table's own).
# NULL without a table. A sheet without columns can hold none: a warning
# says so.
# `missing_names` marks the columns whose name was NA, which become
# "Column<i>" like empty ones.
sheet_table <- function(sheet, style, table_name, missing_names, label) {
  if (is.null(style)) {
    return(NULL)
  }
  if (!length(sheet$columns)) {
    warning(label, " has no columns: no table is written on it.",
            call. = FALSE)
    return(NULL)
  }
  names <- sheet$names
  names[missing_names] <- ""
  list(table_name = table_name, table_style = style,
       table_columns = table_column_names(names))
}

# Which columns of the table `x` have NA for a name.
missing_names <- function(x) {
  nms <- names(x)
  if (is.null(nms)) logical(length(x)) else is.na(nms)
}
