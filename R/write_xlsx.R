#' Write a data frame to an xlsx workbook
#'
#' Writes `x` as the one worksheet of a new Office Open XML workbook
#' (`.xlsx`) at `path`: a header row with the column names, then one row per
#' row of `x`. Rows are turned into cell XML and compressed in parallel; the
#' file is created (or overwritten) only once all of that has succeeded.
#'
#' @section What each column becomes:
#' \tabular{ll}{
#'   **R type** \tab **Cell in the workbook** \cr
#'   logical \tab boolean (`TRUE`/`FALSE`) \cr
#'   integer, double \tab number \cr
#'   `Inf`, `-Inf` \tab error cell `#DIV/0!` \cr
#'   `NA`, `NaN` (any type) \tab no cell: the cell stays empty \cr
#'   character, factor \tab text (inline string; a factor writes its labels) \cr
#'   `Date` \tab text `"YYYY-MM-DD"` \cr
#'   `POSIXct`, `POSIXlt` \tab text `"YYYY-MM-DD HH:MM:SS"` in the column's time zone \cr
#'   `integer64` (package bit64) \tab text holding the exact digits \cr
#'   complex, raw, list; matrix or data frame column \tab empty cells, and a warning naming the columns \cr
#' }
#'
#' Doubles are written with the shortest text that reads back to the same
#' value.
#'
#' Dates and date-times are written as ISO 8601 text, not as spreadsheet date
#' numbers, so they read back as text. A date-time is shown in the time zone
#' of its `tzone` attribute; without one (or with `""`) in the session's
#' current time zone. Fractional seconds are dropped. Columns with any other
#' class are written as their underlying type, so a `difftime` column becomes
#' its plain numbers. Row names are not written.
#'
#' Column names form the header row. A list without names gets the headers
#' `Col_1`, `Col_2`, ...; an unnamed element of a partly named list gets an
#' empty header.
#'
#' @section Text encodings:
#' Text is written as UTF-8. Strings marked as latin1 or in the session's
#' native encoding are converted with [enc2utf8()] first (character columns,
#' factor levels, column names and the sheet name). A string that is still
#' not valid UTF-8 after that (for example one marked `"bytes"`) is written as
#' an empty cell, with one warning per call giving the count and the columns.
#' Control characters other than tab, line feed and carriage return cannot be
#' stored in the file and are dropped from the text.
#'
#' Spreadsheet applications hold at most 32,767 characters in a cell. Longer
#' strings are written in full, so that other readers get them intact, but
#' `write_xlsx()` warns and names their columns, because spreadsheet
#' applications may cut them short or refuse the file.
#'
#' @section Threads:
#' The rows are cut into chunks that are encoded and compressed in parallel
#' with OpenMP. The number of threads follows OpenMP's own settings: by
#' default one thread per processor; the environment variables
#' `OMP_NUM_THREADS` and `OMP_THREAD_LIMIT`, set before R starts, lower it.
#' The chunking follows the thread count, so the compressed bytes can differ
#' between machines and settings, but the worksheet inflates to the same XML
#' whatever the number of threads.
#'
#' @section Limits and failures:
#' A worksheet holds at most 1,048,576 rows (the header included) and 16,384
#' columns; a larger `x` is an error. The whole worksheet is built in memory
#' first and the file is created only after that, so an error up to that
#' point (bad arguments, limits) leaves an existing file at `path` as it was;
#' a failure while writing the file can leave it incomplete. The native
#' write is one uninterruptible step: an interrupt takes effect when it
#' returns.
#'
#' @param x A data frame (tibbles and data.tables included), a list of
#'   columns (vectors, possibly of different lengths: the sheet gets as many
#'   rows as the longest) or a matrix (converted with [as.data.frame()]).
#' @param path The file to write: one string. `~` is expanded; the directory
#'   must exist. An existing file is overwritten.
#' @param sheet The worksheet's name: one string of 1 to 31 characters,
#'   none of them a colon, backslash, slash, question mark, asterisk or
#'   square bracket, and not starting or ending with an apostrophe.
#'   Spreadsheet applications refuse other names.
#' @param level The DEFLATE compression level: a whole number from 1
#'   (fastest, the default) to 9 (smallest file).
#' @return `path`, with `~` expanded, invisibly, so that the call can be
#'   piped into a function that reads the file.
#' @examples
#' path <- tempfile(fileext = ".xlsx")
#' df <- data.frame(
#'   id = 1:3,
#'   score = c(2.5, NA, Inf),
#'   passed = c(TRUE, FALSE, NA),
#'   name = c("ann", "bob", NA),
#'   day = as.Date("2024-01-01") + 0:2
#' )
#' write_xlsx(df, path)
#' file.size(path)
#'
#' # A list of columns, a named sheet and stronger compression.
#' write_xlsx(list(x = 1:10, y = letters[1:10]), path,
#'            sheet = "letters", level = 6)
#' unlink(path)
#' @export
write_xlsx <- function(x, path, sheet = "Sheet1", level = 1L) {
  cols <- xlsx_columns(x)
  path <- xlsx_path(path)
  sheet <- xlsx_sheet(sheet)
  level <- xlsx_level(level)
  cols <- prepare_columns(cols)
  .Call(c_write_xlsx, path, sheet, cols, level)
  invisible(path)
}

# --- argument checks ---------------------------------------------------------

describe_class <- function(x) {
  paste0("<", paste(class(x), collapse = "/"), ">")
}

xlsx_columns <- function(x) {
  if (is.data.frame(x)) {
    return(x)
  }
  if (is.matrix(x)) {
    return(as.data.frame(x, stringsAsFactors = FALSE))
  }
  if (is.list(x) && !is.object(x)) {
    return(x)
  }
  stop("`x` must be a data frame, a list of columns or a matrix, not ",
       describe_class(x), ".", call. = FALSE)
}

xlsx_path <- function(path) {
  if (!is.character(path) || length(path) != 1L || is.na(path) ||
      !nzchar(path)) {
    stop("`path` must be one non-missing, non-empty string, not ",
         if (is.character(path)) {
           paste0("a character vector of length ", length(path),
                  if (length(path) == 1L) " holding NA or \"\"")
         } else {
           describe_class(path)
         }, ".", call. = FALSE)
  }
  path <- utf8_string(path)
  if (is.null(path)) {
    stop("`path` must be valid UTF-8 text.", call. = FALSE)
  }
  path <- enc2utf8(path.expand(path))
  dir <- dirname(path)
  if (!dir.exists(dir)) {
    stop("cannot write '", path, "': the directory '", dir,
         "' does not exist.", call. = FALSE)
  }
  if (dir.exists(path)) {
    stop("cannot write '", path, "': it is a directory.", call. = FALSE)
  }
  path
}

xlsx_sheet <- function(sheet) {
  if (!is.character(sheet) || length(sheet) != 1L || is.na(sheet)) {
    stop("`sheet` must be one non-missing string, not ",
         if (is.character(sheet)) {
           paste0("a character vector of length ", length(sheet),
                  if (length(sheet) == 1L) " holding NA")
         } else {
           describe_class(sheet)
         }, ".", call. = FALSE)
  }
  sheet <- utf8_string(sheet)
  if (is.null(sheet)) {
    stop("`sheet` must be valid UTF-8 text.", call. = FALSE)
  }
  problem <- sheet_name_problem(sheet)
  if (!is.null(problem)) {
    stop("`sheet` name \"", sheet, "\" is not allowed: ", problem, ".",
         call. = FALSE)
  }
  sheet
}

# The rules spreadsheet applications apply before they accept a sheet name.
sheet_name_problem <- function(sheet) {
  n <- nchar(sheet, type = "chars")
  if (n == 0L) {
    return("it is empty")
  }
  if (n > 31L) {
    return(paste0("it has ", n, " characters, more than the 31 allowed"))
  }
  bad <- c(":", "\\", "/", "?", "*", "[", "]")
  found <- bad[vapply(bad, grepl, logical(1), x = sheet, fixed = TRUE)]
  if (length(found)) {
    return(paste0("it contains ", paste0("'", found, "'", collapse = ", "),
                  " (none of : \\ / ? * [ ] may appear)"))
  }
  if (startsWith(sheet, "'") || endsWith(sheet, "'")) {
    return("it starts or ends with an apostrophe")
  }
  # The writer drops what XML cannot hold (C0 control characters, U+FFFE,
  # U+FFFF); a name holding them would not be the name the file gets.
  if (grepl("[\001-\037]|\xef\xbf[\xbe\xbf]", sheet, useBytes = TRUE)) {
    return("it contains control characters or U+FFFE/U+FFFF")
  }
  NULL
}

xlsx_level <- function(level) {
  ok <- (is.integer(level) || is.double(level)) && !is.object(level) &&
    length(level) == 1L && !is.na(level) && level >= 1 && level <= 9 &&
    level == trunc(level)
  if (!ok) {
    shown <- if (is.atomic(level) && !is.object(level) && length(level) == 1L) {
      deparse(level)
    } else {
      paste0("an object of class ", describe_class(level), " and length ",
             length(level))
    }
    stop("`level` must be a whole number from 1 to 9, not ", shown, ".",
         call. = FALSE)
  }
  as.integer(level)
}

# --- column preparation ------------------------------------------------------

# Spreadsheet applications hold at most this many characters in one cell.
MAX_CELL_CHARS <- 32767L

# Returns the columns in the form the native writer takes, after warning
# about what they hold that cannot be written as given. Only columns that
# need it are touched; numeric and logical columns pass through uncopied, and
# the list itself is copied (shallowly) only when something changes.
prepare_columns <- function(cols) {
  nms <- names(cols)
  rows <- if (is.data.frame(cols)) .row_names_info(cols, 2L) else NA_integer_
  prepared <- lapply(seq_along(cols), function(i) {
    prepare_column(.subset2(cols, i), rows)
  })
  names_found <- prepare_names(nms)
  report_findings(column_findings(prepared, nms), names_found$invalid)

  changed <- !vapply(prepared, function(p) is.null(p$column), logical(1))
  if (!any(changed) && is.null(names_found$names)) {
    return(cols)
  }
  out <- plain_list(cols)
  out[changed] <- lapply(prepared[changed], `[[`, "column")
  if (!is.null(names_found$names)) {
    names(out) <- names_found$names
  }
  out
}

# What one column becomes and what was found in it: `column` is the vector
# to hand to the writer (NULL when the column goes as it is), `unsupported`
# why it is left empty (NULL when it is not), `invalid` how many of its
# strings are not valid UTF-8 and `long` whether it holds strings beyond the
# cell limit. `rows` is the data frame's row count (NA for a list).
prepare_column <- function(col, rows) {
  found <- list(column = NULL, unsupported = NULL, invalid = 0, long = FALSE)
  if (inherits(col, "Date")) {
    found$column <- format_date(col)
  } else if (inherits(col, "POSIXt")) {
    found$column <- format_datetime(col)
  } else if (inherits(col, "integer64")) {
    # 64-bit integers (bit64, as fread gives them) are doubles underneath:
    # written as they are they would be meaningless tiny numbers. Their
    # exact digits need bit64's methods.
    if (isNamespaceLoaded("bit64")) {
      found$column <- as.character(col)
      attributes(found$column) <- NULL
    } else {
      found$unsupported <- "integer64 without bit64"
      found$column <- vector("list", length(col))
    }
  } else if (is.factor(col)) {
    found <- prepare_factor(col, found)
  } else if (is.data.frame(col) || length(dim(col)) > 1L) {
    # A matrix or data frame column would add its extra cells as extra rows.
    found$unsupported <- if (is.data.frame(col)) "data frame" else "matrix"
    found$column <- vector("list", if (is.na(rows)) NROW(col) else rows)
  } else if (is.character(col)) {
    u <- utf8_text(col, report_change = FALSE)
    found$column <- u$text          # the same vector when nothing changed
    found$invalid <- length(u$invalid)
    found$long <- has_long_strings(u$text)
  } else if (!(typeof(col) %in% c("logical", "integer", "double"))) {
    found$unsupported <- typeof(col)
  }
  found
}

# A factor's levels as UTF-8; the cells of invalid levels are counted.
prepare_factor <- function(col, found) {
  lv <- attr(col, "levels", exact = TRUE)
  if (!is.character(lv)) {
    return(found)
  }
  u <- utf8_text(lv)
  if (u$changed) {
    found$column <- col
    attr(found$column, "levels") <- u$text
  }
  if (length(u$invalid)) {
    found$invalid <- sum(unclass(col) %in% u$invalid)
  }
  found$long <- has_long_strings(u$text)
  found
}

# The column names as UTF-8: `names` the converted names (NULL when they
# stay as they are), `invalid` the positions of names that are not valid
# UTF-8.
prepare_names <- function(nms) {
  if (is.null(nms)) {
    return(list(names = NULL, invalid = integer()))
  }
  u <- utf8_text(nms)
  list(names = if (u$changed) u$text, invalid = u$invalid)
}

# The findings of prepare_column() for all columns, as one table with a
# label per column.
column_findings <- function(prepared, nms) {
  n <- length(prepared)
  data.frame(
    label = vapply(seq_len(n), function(i) column_label(nms, i), ""),
    unsupported = vapply(prepared, function(p) {
      if (is.null(p$unsupported)) NA_character_ else p$unsupported
    }, ""),
    invalid = vapply(prepared, `[[`, numeric(1), "invalid"),
    long = vapply(prepared, `[[`, logical(1), "long"),
    stringsAsFactors = FALSE
  )
}

# One warning per kind of finding, naming the columns. `invalid_names` are
# the positions of column names that are not valid UTF-8.
report_findings <- function(findings, invalid_names = integer()) {
  unsupported <- !is.na(findings$unsupported)
  if (any(unsupported)) {
    warning("cannot write ",
            columns_phrase(paste0(findings$label[unsupported], " (",
                                  findings$unsupported[unsupported], ")")),
            ": left empty (only logical, integer, double, character, ",
            "factor, Date, POSIXct and integer64 columns are written).",
            call. = FALSE)
  }
  invalid_count <- sum(findings$invalid) + length(invalid_names)
  if (invalid_count > 0) {
    where <- c(sprintf("column %s", findings$label[findings$invalid > 0]),
               sprintf("the name of column #%d", invalid_names))
    warning(plural(invalid_count, "string"), " not valid UTF-8 ",
            if (invalid_count == 1) "is" else "are",
            " written as empty text (", name_list(where), ").", call. = FALSE)
  }
  if (any(findings$long)) {
    warning(columns_phrase(findings$label[findings$long]),
            if (sum(findings$long) == 1L) " holds" else " hold",
            " strings longer than 32,767 characters, the most a spreadsheet ",
            "cell holds: they are written in full, but spreadsheet ",
            "applications may cut them short or refuse the file.",
            call. = FALSE)
  }
}

# A shallow copy without classes: `[<-` then needs no data frame method and
# copies no column.
plain_list <- function(cols) {
  out <- unclass(cols)
  attributes(out) <- list(names = names(cols))
  out
}

format_date <- function(col) {
  out <- format(col, "%Y-%m-%d")
  attributes(out) <- NULL
  out
}

format_datetime <- function(col) {
  tz <- attr(col, "tzone", exact = TRUE)
  tz <- if (is.null(tz)) "" else tz[[1L]]
  out <- format(col, "%Y-%m-%d %H:%M:%S", tz = tz)
  attributes(out) <- NULL
  out
}

# True when any string may exceed the cell limit. Characters never outnumber
# bytes, so the exact count is taken only for strings long in bytes.
has_long_strings <- function(x) {
  nbytes <- nchar(x, type = "bytes", keepNA = FALSE)  # NA counts as 2 bytes
  # max() allocates nothing: the common answer costs one pass.
  if (!length(nbytes) || max(nbytes) <= MAX_CELL_CHARS) {
    return(FALSE)
  }
  long <- which(nbytes > MAX_CELL_CHARS)
  # A character takes at most 4 bytes: beyond that many bytes no count is needed.
  if (any(nbytes[long] > 4 * MAX_CELL_CHARS)) {
    return(TRUE)
  }
  # Count UTF-8 characters as the bytes that do not continue a sequence;
  # unlike nchar() this works for every declared encoding.
  chars <- vapply(x[long], function(s) {
    b <- as.integer(charToRaw(s))
    sum(b < 0x80L | b > 0xBFL)
  }, numeric(1), USE.NAMES = FALSE)
  any(chars > MAX_CELL_CHARS)
}

# enc2utf8(), except that strings whose bytes are not valid in a UTF-8
# session stay as they are (enc2utf8 would turn those bytes into "<xx>"
# escapes, inventing text), so that they are reported and left empty.
# Returns the text, whether it may differ from x (identical() cannot tell:
# it compares translated strings) and which elements are not valid UTF-8.
# `changed` costs a pass over the encodings, so callers that take the text
# whatever it holds (long character columns) skip it.
utf8_text <- function(x, report_change = TRUE) {
  valid <- validUTF8(x)
  if (all(valid)) {
    changed <- report_change &&
      (!l10n_info()[["UTF-8"]] || any(Encoding(x) == "latin1"))
    return(list(text = enc2utf8(x), changed = changed, invalid = integer()))
  }
  text <- enc2utf8(x)
  if (l10n_info()[["UTF-8"]]) {
    keep <- !valid & Encoding(x) == "unknown"
    text[keep] <- x[keep]
  }
  list(text = text, changed = TRUE, invalid = which(!validUTF8(text)))
}

# One string as UTF-8 marked text, or NULL when it is not valid UTF-8.
# Bytes-marked text that is valid UTF-8 is taken as UTF-8.
utf8_string <- function(x) {
  x <- utf8_text(x)$text
  if (!validUTF8(x)) {
    return(NULL)
  }
  if (Encoding(x) == "bytes") {
    Encoding(x) <- "UTF-8"
  }
  x
}

column_label <- function(nms, i) {
  if (is.null(nms) || is.na(nms[[i]]) || !nzchar(nms[[i]])) {
    paste0("#", i)
  } else {
    paste0("`", nms[[i]], "`")
  }
}

name_list <- function(labels, max = 10L) {
  if (length(labels) > max) {
    paste0(paste(labels[seq_len(max)], collapse = ", "), " and ",
           length(labels) - max, " more")
  } else {
    paste(labels, collapse = ", ")
  }
}

columns_phrase <- function(labels) {
  paste0(if (length(labels) == 1L) "column " else "columns ",
         name_list(labels))
}

plural <- function(n, word) {
  paste0(format(n, big.mark = ","), " ", word, if (n != 1) "s")
}
