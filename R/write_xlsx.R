#' Write data frames to an xlsx workbook
#'
#' Writes `x` to a new Office Open XML workbook (`.xlsx`) at `path`: one
#' worksheet for a data frame, or one per data frame of a list of them. Each
#' worksheet has a header row with the column names, then one row per row of
#' its table. Rows are turned into cell XML, compressed in parallel and
#' streamed to the file; an existing file is replaced only once the new one
#' is complete.
#'
#' @section What each column becomes:
#' \tabular{ll}{
#'   **R type** \tab **Cell in the workbook** \cr
#'   logical \tab boolean (`TRUE`/`FALSE`) \cr
#'   integer, double \tab number \cr
#'   `Inf`, `-Inf` \tab error cell `#DIV/0!` \cr
#'   `NA`, `NaN` (any type) \tab no cell: the cell stays empty \cr
#'   character, factor \tab text (inline string; a factor writes its labels) \cr
#'   `Date` \tab date: days since 1899-12-30, format `yyyy-mm-dd` \cr
#'   `POSIXct`, `POSIXlt` \tab date-time: the wall-clock time in the column's time zone, format `yyyy-mm-dd hh:mm:ss` \cr
#'   `difftime`, `hms` \tab duration in days, format `[h]:mm:ss` \cr
#'   `integer64` (package bit64) \tab text holding the exact digits \cr
#'   a class over character storage (glue, noquote, ...), or `I()` \tab as its underlying vector \cr
#'   any other class (octmode, roman, numeric_version, ITime, ...) \tab text from the class's `format()` (else `as.character()`) method, with a warning naming the columns; without such a method empty cells, with a warning \cr
#'   writexl's `xl_cell` (from `xl_formula()`, `xl_hyperlink()`, ...), openxlsx's `formula` and `hyperlink` \tab text (a formula with its `=`, a link as its value or target), with a warning; comments dropped, with a warning naming the cells \cr
#'   complex, raw, list; matrix or data frame column \tab empty cells, and a warning naming the columns \cr
#' }
#'
#' Doubles are written with the shortest text that reads back to the same
#' value. A factor's `NA` level (as [addNA()] makes) leaves its cells empty.
#' Row names are not written. Column names form the header row. A list
#' without names gets the headers `Col_1`, `Col_2`, ...; an unnamed element
#' of a partly named list gets an empty header.
#'
#' @section Dates and times:
#' Spreadsheets hold a date as a number, the days since 1899-12-30, with a
#' format that shows it as a date, and hold no time zone. A `Date` is written
#' as that number. A `POSIXct` is written as the time R shows for it: the
#' wall-clock time in the time zone of its `tzone` attribute, or without one
#' (or with `""`) in the session's current time zone, with its fractions of a
#' second; a `POSIXlt` as the time its own fields hold. A `difftime` (and an
#' `hms`, which is one) is written as a number of days, whatever its units,
#' shown as hours, minutes and seconds; spreadsheet applications show a
#' negative duration as `####`, the number itself is kept. Missing and
#' infinite values leave the cell empty.
#'
#' Spreadsheet applications show no date before 1900-03-01 right (they count
#' a 1900-02-29 that never was, and show every earlier day a day off) and none
#' after 9999-12-31. A `Date`, `POSIXct` or `POSIXlt` column holding such a
#' value is written as ISO 8601 text instead, so that nothing is lost or
#' shown wrong, with a warning naming the column.
#'
#' With `dates = "text"` every `Date`, `POSIXct` and `POSIXlt` column is
#' written as ISO 8601 text, `"YYYY-MM-DD"` and `"YYYY-MM-DD HH:MM:SS"` in
#' the column's time zone, fractions of a second dropped; `difftime` columns
#' are then written as their plain numbers in their own units. In the text,
#' years 0 to 9999 take four digits and others a sign and at least four
#' (`"-0001-12-31"`, `"+10183-09-21"`), as ISO 8601 expands them.
#'
#' @section Several sheets:
#' A list whose elements are all data frames is a workbook: each element
#' becomes a worksheet, in the list's order, named by the list's names; an
#' element without a name (or with an empty one) gets `Sheet1`, `Sheet2`,
#' ... by its position. The names follow the rules of `sheet`, and no two may
#' be equal ignoring case (spreadsheet applications compare them that way).
#' A list of vectors is one sheet of columns; a list mixing data frames and
#' other elements is an error. Warnings about a workbook's cells name the
#' sheet and the column.
#'
#' @section Text encodings:
#' Text is written as UTF-8, whatever the session's locale. Strings marked as
#' latin1 are converted (character columns, factor levels, column names,
#' sheet names and the path). Strings in the native encoding are taken as
#' UTF-8 in UTF-8 sessions and wherever they are valid UTF-8 (as in the C
#' locale, where non-ASCII text has usually been read from a UTF-8 file); in
#' other locales they are converted from the native encoding. A string that
#' is still not valid UTF-8 (for example one marked `"bytes"`) is written as
#' an empty cell, with one warning per sheet giving the count and the
#' columns. Control characters other than tab, line feed and carriage return
#' cannot be stored in the file and are dropped from the text.
#'
#' Spreadsheet applications hold at most 32,767 characters in a cell. Longer
#' strings are written in full, so that other readers get them intact, but
#' `write_xlsx()` warns and names their columns, because spreadsheet
#' applications may cut them short or refuse the file.
#'
#' @section Threads:
#' The rows are cut into chunks of a fixed size that are encoded and
#' compressed in parallel on the package's own worker threads, while the
#' calling thread writes the finished chunks to the file in order. `threads`
#' sets how many workers a call uses; by default the option
#' `tabweave.threads`, else one per processor available to R, lowered by the
#' environment variables `OMP_THREAD_LIMIT` and `OMP_NUM_THREADS` when they
#' hold a positive count. More threads than processors available are never
#' used. The chunks do not depend on the number of threads, so the same data
#' and level give the same file on every machine and with any `threads`.
#' The workers are started once per R process (and again in a forked child,
#' such as a worker of mclapply from package parallel) and then wait for the
#' next call.
#'
#' @section Limits, failures and interrupts:
#' A worksheet holds at most 1,048,576 rows (the header included) and 16,384
#' columns; a larger table is an error, raised from the lengths alone before
#' anything is converted. An error while writing names the file:
#' `cannot write '<path>': ` and the cause. An existing file at `path` is
#' replaced only by a complete workbook: the workbook is written to a
#' temporary file next to it that is renamed over `path` once the last byte
#' has been written and the file closed. On any failure (a full disk, a
#' write error, an interrupt) the temporary file is removed and the old file
#' stays as it was; if R itself is killed, the old file stays too, and the
#' temporary file (named `.` + the file's name + `.tabweave-` and six
#' characters) may be left behind. A symbolic link at `path` keeps pointing
#' to the new file; a replaced file keeps its permissions, a new one gets
#' the default ones. Where no file can be created next to `path` (a writable
#' file in a read-only directory), the file is overwritten in place, and a
#' failure then leaves it incomplete. Devices and named pipes (for example
#' `/dev/stdout` or a FIFO) are written to directly; a FIFO that no process
#' reads from is an error, not a wait, and a reader that goes away gives the
#' error "Broken pipe".
#'
#' Ctrl-C (or any interrupt) stops a write within about a tenth of a second:
#' the temporary file is removed, the old file stays, and R's usual
#' interrupt condition is raised.
#'
#' @param x A data frame (tibbles and data.tables included), a list of
#'   columns (vectors, possibly of different lengths: the sheet gets as many
#'   rows as the longest), a matrix (converted with [as.data.frame()]), or a
#'   list of data frames, one sheet each.
#' @param path The file to write: one string. `~` is expanded; the directory
#'   must exist. An existing file is replaced (see the section on failures).
#' @param sheet The worksheet's name when `x` is one table: one string of 1
#'   to 31 characters, none of them a colon, backslash, slash, question mark,
#'   asterisk or square bracket, and not starting or ending with an
#'   apostrophe. Spreadsheet applications refuse other names. A list of data
#'   frames takes its sheet names from the list's names instead.
#' @param level The DEFLATE compression level: a whole number from 1
#'   (fastest, the default) to 9 (smallest file).
#' @param dates How date and time columns are written: `"number"` (the
#'   default) as spreadsheet dates, date-times and durations; `"text"` as ISO
#'   8601 text (see the section on dates and times).
#' @param threads The number of threads that compress: a whole number of 1
#'   or more, or `NULL` for the default (see the Threads section). Capped at
#'   the processors available.
#' @return `path`, with `~` expanded, invisibly, so that the call can be
#'   piped into a function that reads the file.
#' @examples
#' path <- tempfile(fileext = ".xlsx")
#' df <- data.frame(
#'   id = 1:3,
#'   score = c(2.5, NA, Inf),
#'   passed = c(TRUE, FALSE, NA),
#'   name = c("ann", "bob", NA),
#'   day = as.Date("2024-01-01") + 0:2,
#'   at = as.POSIXct("2024-01-01 09:30", tz = "UTC") + 3600 * 0:2
#' )
#' write_xlsx(df, path)
#' file.size(path)
#'
#' # A list of columns, a named sheet and stronger compression.
#' write_xlsx(list(x = 1:10, y = letters[1:10]), path,
#'            sheet = "letters", level = 6)
#'
#' # One sheet per data frame, named by the list.
#' write_xlsx(list(cars = mtcars, flowers = iris), path)
#' unlink(path)
#' @export
write_xlsx <- function(x, path = tempfile(fileext = ".xlsx"), col_names = TRUE,
                       format_headers = TRUE, ..., sheet = "Sheet1",
                       level = 1L, dates = c("number", "text"),
                       freeze_header = TRUE, autofilter = TRUE,
                       col_widths = "auto", na = "", row_names = FALSE,
                       use_zip64 = FALSE,
                       threads = getOption("tabweave.threads")) {
  xlsx_no_dots(...)
  tables <- xlsx_tables(x)
  path <- xlsx_path(path)
  sheet_names <- xlsx_sheet_names(tables, sheet, sheet_given = !missing(sheet))
  level <- xlsx_level(level)
  dates <- xlsx_dates(dates)
  threads <- xlsx_threads(threads)
  look <- xlsx_look(col_names, format_headers, freeze_header, autofilter,
                    col_widths, na, row_names, use_zip64)
  if (look$row_names) {
    tables[] <- lapply(tables, with_row_names)
  }
  check_sheet_limits(tables, sheet_names, header = look$col_names)
  workbook <- isTRUE(attr(tables, "workbook"))
  sheets <- lapply(seq_along(tables), function(i) {
    sheet <- prepare_sheet(tables[[i]], sheet_names[[i]], dates)
    label <- if (workbook) paste0("sheet \"", sheet$name, "\"") else "`x`"
    sheet$look <- sheet_look(look, length(sheet$columns), label)
    sheet
  })
  reports <- write_sheets(path, sheets,
                          list(level = level, threads = threads, na = look$na))
  for (i in seq_along(sheets)) {
    report_sheet(sheets[[i]], reports[[i]], name_sheet = workbook)
  }
  invisible(path)
}

# --- argument checks ---------------------------------------------------------

describe_class <- function(x) {
  paste0("<", paste(class(x), collapse = "/"), ">")
}

# The tables to write, one per sheet: a list whose elements are all data
# frames is a workbook of one sheet per element (attribute "workbook" TRUE);
# a data frame, a list of columns or a matrix is one sheet.
xlsx_tables <- function(x) {
  if (is.data.frame(x)) {
    return(list(x))
  }
  if (is.matrix(x)) {
    return(list(as.data.frame(x, stringsAsFactors = FALSE)))
  }
  if (!is.list(x) || is.object(x)) {
    stop("`x` must be a data frame, a list of columns or a matrix, not ",
         describe_class(x), ".", call. = FALSE)
  }
  frames <- vapply(x, is.data.frame, NA, USE.NAMES = FALSE)
  if (!length(x) || !any(frames)) {
    return(list(x))
  }
  if (!all(frames)) {
    others <- which(!frames)
    stop("`x` mixes data frames (", element_list(which(frames)),
         ") with other elements (", element_list(others), ", ",
         describe_class(x[[others[[1L]]]]), " first): give a list of data ",
         "frames for one sheet each, or a list of vectors for one sheet of ",
         "columns.", call. = FALSE)
  }
  structure(unname(x), sheet_names = names(x), workbook = TRUE)
}

element_list <- function(i) {
  paste0(if (length(i) == 1L) "element " else "elements ", name_list(i, 5L))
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
  path <- utf8_string(path.expand(file_system_path(path)))
  dir <- dirname(file_system_path(path))
  if (!dir.exists(dir)) {
    stop("cannot write '", path, "': the directory '", utf8_string(dir),
         "' does not exist.", call. = FALSE)
  }
  if (dir.exists(file_system_path(path))) {
    stop("cannot write '", path, "': it is a directory.", call. = FALSE)
  }
  path
}

# The path as R's file functions take it. Outside UTF-8 sessions R would
# convert UTF-8 text to the native encoding, where non-ASCII characters may
# not exist (the C locale); the file system takes the bytes the writer uses.
file_system_path <- function(path) {
  if (.Platform$OS.type == "unix" && !isTRUE(l10n_info()[["UTF-8"]]) &&
      Encoding(path) == "UTF-8") {
    Encoding(path) <- "unknown"
  }
  path
}

# The sheet names: `sheet` for one table; for a workbook the list's names,
# "Sheet<i>" where an element has none. Each must be a name spreadsheet
# applications accept, and no two may be equal ignoring case.
xlsx_sheet_names <- function(tables, sheet, sheet_given) {
  if (!isTRUE(attr(tables, "workbook"))) {
    return(list(xlsx_sheet(sheet)))
  }
  if (sheet_given) {
    stop("`sheet` names the sheet of a single table; a list of data frames ",
         "takes its sheet names from the list's names.", call. = FALSE)
  }
  given <- attr(tables, "sheet_names", exact = TRUE)
  chosen <- lapply(seq_along(tables), function(i) {
    name <- if (is.null(given)) NA_character_ else given[[i]]
    if (is.na(name) || !nzchar(name)) {
      return(paste0("Sheet", i))
    }
    checked <- utf8_string(name)
    if (is.null(checked)) {
      stop("the name of `x` element ", i, " is not valid UTF-8 text.",
           call. = FALSE)
    }
    problem <- sheet_name_problem(checked)
    if (!is.null(problem)) {
      stop("sheet name \"", checked, "\" of `x` element ", i,
           " is not allowed: ", problem, ".", call. = FALSE)
    }
    checked
  })
  # Spreadsheet applications compare sheet names ignoring case.
  folded <- fold_case(unlist(chosen))
  repeated <- which(duplicated(folded))
  if (length(repeated)) {
    second <- repeated[[1L]]
    first <- match(folded[[second]], folded)
    stop("sheet names must differ ignoring case: `x` element ", second,
         " (\"", chosen[[second]], "\") repeats element ", first, " (\"",
         chosen[[first]], "\").", call. = FALSE)
  }
  chosen
}

# Upper case for comparing UTF-8 names: every letter in UTF-8 sessions,
# ASCII letters elsewhere (where R cannot convert the others).
fold_case <- function(x) {
  if (isTRUE(l10n_info()[["UTF-8"]])) {
    return(toupper(x))
  }
  vapply(x, function(name) {
    bytes <- charToRaw(name)
    lower <- bytes >= as.raw(0x61) & bytes <= as.raw(0x7a)
    bytes[lower] <- as.raw(as.integer(bytes[lower]) - 32L)
    rawToChar(bytes)
  }, "", USE.NAMES = FALSE)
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

# The rules spreadsheet applications apply before they accept a sheet name,
# tested on the UTF-8 bytes so that no locale changes the answer.
sheet_name_problem <- function(sheet) {
  n <- utf8_length(sheet)
  if (n == 0L) {
    return("it is empty")
  }
  if (n > 31L) {
    return(paste0("it has ", n, " characters, more than the 31 allowed"))
  }
  bytes <- charToRaw(sheet)
  bad <- c(":", "\\", "/", "?", "*", "[", "]")
  found <- bad[charToRaw(paste(bad, collapse = "")) %in% bytes]
  if (length(found)) {
    return(paste0("it contains ", paste0("'", found, "'", collapse = ", "),
                  " (none of : \\ / ? * [ ] may appear)"))
  }
  if (bytes[[1L]] == charToRaw("'") || bytes[[length(bytes)]] == charToRaw("'")) {
    return("it starts or ends with an apostrophe")
  }
  # The writer drops what XML cannot hold (C0 control characters, U+FFFE,
  # U+FFFF); a name holding them would not be the name the file gets.
  if (any(bytes < as.raw(0x20)) || has_noncharacter_ffff(bytes)) {
    return("it contains control characters or U+FFFE/U+FFFF")
  }
  NULL
}

# TRUE when UTF-8 bytes hold U+FFFE or U+FFFF (EF BF BE, EF BF BF).
has_noncharacter_ffff <- function(bytes) {
  n <- length(bytes)
  if (n < 3L) {
    return(FALSE)
  }
  lead <- which(bytes[seq_len(n - 2L)] == as.raw(0xef))
  any(bytes[lead + 1L] == as.raw(0xbf) &
        bytes[lead + 2L] %in% as.raw(c(0xbe, 0xbf)))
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

# NULL becomes the default: 0, which the native writer reads as every
# processor available to the process, unless OMP_THREAD_LIMIT or
# OMP_NUM_THREADS hold sane counts, as they do for other parallel packages.
# The writer never uses more threads than processors available.
xlsx_threads <- function(threads) {
  if (is.null(threads)) {
    limits <- c(omp_thread_setting("OMP_THREAD_LIMIT"), omp_thread_setting("OMP_NUM_THREADS"))
    return(if (length(limits)) min(limits) else 0L)
  }
  ok <- (is.integer(threads) || is.double(threads)) && !is.object(threads) &&
    length(threads) == 1L && !is.na(threads) && threads >= 1 &&
    threads == trunc(threads)
  if (!ok) {
    shown <- if (is.atomic(threads) && !is.object(threads) && length(threads) == 1L) {
      deparse(threads)
    } else {
      paste0("an object of class ", describe_class(threads), " and length ",
             length(threads))
    }
    stop("`threads` must be a whole number of 1 or more, not ", shown, ".",
         call. = FALSE)
  }
  as.integer(min(threads, .Machine$integer.max))
}

# A positive count from an OpenMP variable, or NULL. OMP_NUM_THREADS may
# list a count per nesting level: the first one counts.
omp_thread_setting <- function(name) {
  value <- sub(",.*", "", trimws(Sys.getenv(name)))
  if (!grepl("^[0-9]{1,10}$", value)) {
    return(NULL)
  }
  n <- as.numeric(value)
  if (n < 1) NULL else as.integer(min(n, .Machine$integer.max))
}

xlsx_dates <- function(dates) {
  choices <- c("number", "text")
  if (identical(dates, choices)) {
    return("number")
  }
  if (!is.character(dates) || length(dates) != 1L || is.na(dates) ||
      !dates %in% choices) {
    stop("`dates` must be \"number\" or \"text\", not ",
         if (is.character(dates) && length(dates) == 1L) {
           paste0("\"", dates, "\"")
         } else {
           describe_class(dates)
         }, ".", call. = FALSE)
  }
  dates
}

# --- limits ------------------------------------------------------------------

MAX_ROWS <- 1048576
MAX_COLUMNS <- 16384L

# A worksheet's limits, tested on lengths alone before anything is
# converted or copied: length() of a compact sequence (1:3e9) does not
# expand it. The header row, when there is one, counts towards the rows.
check_sheet_limits <- function(tables, sheet_names, header = TRUE) {
  for (i in seq_along(tables)) {
    cols <- tables[[i]]
    what <- if (isTRUE(attr(tables, "workbook"))) {
      paste0("sheet \"", sheet_names[[i]], "\"")
    } else {
      "`x`"
    }
    rows <- max(0, vapply(cols, column_rows, numeric(1), USE.NAMES = FALSE))
    if (rows + header > MAX_ROWS) {
      stop(what, " has ", format(rows, big.mark = ",", scientific = FALSE),
           if (header) " rows and a header row" else " rows",
           ", more than the 1,048,576 rows a worksheet holds.", call. = FALSE)
    }
    if (length(cols) > MAX_COLUMNS) {
      stop(what, " has ", format(length(cols), big.mark = ","),
           " columns, more than the 16,384 a worksheet holds.", call. = FALSE)
    }
  }
}

# The rows a column fills: its length, or its row count when it has
# dimensions (matrix and data frame columns are left empty, one cell a row).
column_rows <- function(col) {
  if (is.data.frame(col) || length(dim(col)) > 1L) NROW(col) else length(col)
}

# --- the native write --------------------------------------------------------

# Writes the sheets and returns what the writer found in each: per column,
# `invalid_utf8` the count of strings written empty because they are not
# valid UTF-8, `long_text` whether a string exceeds what a cell holds, and
# `unsupported` whether the column's type has no cells. Errors of the writer
# name the file.
write_sheets <- function(path, sheets, options) {
  native <- lapply(sheets, function(s) {
    c(list(name = s$name, columns = s$columns,
           names = if (s$look$header) s$names else character(),
           formats = s$formats),
      s$look[c("header_style", "freeze_rows", "autofilter", "auto_widths",
               "col_widths")])
  })
  naming_path(path, .Call(c_write_workbook, path, native, options))
}

# Evaluates `expr`; an error of the writer becomes "cannot write '<path>': "
# and the writer's own words. Errors from elsewhere (R's, as when a column
# cannot be read) pass unchanged.
naming_path <- function(path, expr) {
  tryCatch(expr, error = function(e) {
    message <- conditionMessage(e)
    if (!startsWith(message, "tabweave ")) {
      stop(e)
    }
    stop("cannot write '", path, "': ",
         sub("^tabweave write error: ", "", message), call. = FALSE)
  })
}

