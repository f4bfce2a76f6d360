# Checks of write_xlsx()'s arguments. Each takes the value as the user gave
# it and returns it in the form the writer takes, or stops with a one-line
# message that names the argument and says what it takes.

# A value as an error message shows it: short atomic values as code, others
# by class and length.
describe_value <- function(value) {
  if (is.atomic(value) && !is.object(value) && length(value) == 1L) {
    deparse(value)
  } else {
    paste0("an object of class ", describe_class(value), " and length ",
           length(value))
  }
}

describe_class <- function(x) {
  paste0("<", paste(class(x), collapse = "/"), ">")
}

# --- x and path --------------------------------------------------------------

# The tables to write, one per sheet: a list whose elements are all data
# frames is a workbook of one sheet per element (attribute "workbook" TRUE);
# a data frame, a list of columns or a matrix is one sheet.
xlsx_tables <- function(x) {
  if (is.data.frame(x)) {
    return(list(x))
  }
  if (is_sheet_wrapper(x)) {
    wrapper <- as_sheet_wrapper(x)
    return(structure(xlsx_tables(wrapper$data), sheet_settings = list(wrapper)))
  }
  if (is.matrix(x)) {
    return(list(as.data.frame(x, stringsAsFactors = FALSE)))
  }
  if (!is.list(x) || is.object(x)) {
    stop("`x` must be a data frame, a list of columns or a matrix, not ",
         describe_class(x), ".", call. = FALSE)
  }
  frames <- vapply(x, function(e) is.data.frame(e) || is_sheet_wrapper(e), NA,
                   USE.NAMES = FALSE)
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
  wrappers <- lapply(x, function(e) if (is_sheet_wrapper(e)) as_sheet_wrapper(e))
  data <- lapply(seq_along(x), function(i) wrappers[[i]]$data %||% x[[i]])
  structure(data, sheet_names = names(x), workbook = TRUE,
            sheet_settings = wrappers)
}

element_list <- function(i) {
  paste0(if (length(i) == 1L) "element " else "elements ", name_list(i, 5L))
}

# One string, as UTF-8 text: the value of the argument `arg` (`path`,
# `sheet`), non-empty where `non_empty` says so.
xlsx_string <- function(value, arg, non_empty) {
  if (!is.character(value) || length(value) != 1L || is.na(value) ||
      (non_empty && !nzchar(value))) {
    stop("`", arg, "` must be one non-missing", if (non_empty) ", non-empty",
         " string, not ",
         if (is.character(value)) {
           paste0("a character vector of length ", length(value),
                  if (length(value) == 1L) " holding NA",
                  if (length(value) == 1L && non_empty) " or \"\"")
         } else {
           describe_class(value)
         }, ".", call. = FALSE)
  }
  value <- utf8_string(value)
  if (is.null(value)) {
    stop("`", arg, "` must be valid UTF-8 text.", call. = FALSE)
  }
  value
}

xlsx_path <- function(path) {
  path <- xlsx_string(path, "path", non_empty = TRUE)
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

# --- the write ---------------------------------------------------------------

xlsx_level <- function(level) {
  ok <- (is.integer(level) || is.double(level)) && !is.object(level) &&
    length(level) == 1L && !is.na(level) && level >= 1 && level <= 9 &&
    level == trunc(level)
  if (!ok) {
    stop("`level` must be a whole number from 1 to 9, not ",
         describe_value(level), ".", call. = FALSE)
  }
  as.integer(level)
}

xlsx_append <- function(append) {
  if (!is.logical(append) || is.object(append) || length(append) != 1L ||
      is.na(append)) {
    stop("`append` must be TRUE (add the sheets to the workbook at `path`) or ",
         "FALSE (replace the file), not ", describe_value(append), ".",
         call. = FALSE)
  }
  append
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
    stop("`threads` must be a whole number of 1 or more, not ",
         describe_value(threads), ".", call. = FALSE)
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

# writexl's memory settings. This writer streams every sheet in chunks of a
# fixed size, so its memory is bounded whatever they say; they are checked
# only so that a mistyped value is not passed over in silence.
xlsx_memory_settings <- function(constant_memory, constant_memory_threshold) {
  if (!is.logical(constant_memory) || is.object(constant_memory) ||
      length(constant_memory) != 1L) {
    stop("`constant_memory` must be TRUE, FALSE or NA, not ",
         describe_value(constant_memory), ".", call. = FALSE)
  }
  threshold <- constant_memory_threshold
  ok <- (is.integer(threshold) || is.double(threshold)) &&
    !is.object(threshold) && length(threshold) == 1L && !is.na(threshold) &&
    threshold >= 0
  if (!ok) {
    stop("`constant_memory_threshold` must be a number of bytes, 0 or more, ",
         "not ", describe_value(threshold), ".", call. = FALSE)
  }
  invisible()
}

# --- how the sheet looks -----------------------------------------------------

# Widths the spreadsheet applications accept, in characters of the default
# font.
MAX_COLUMN_WIDTH <- 255

# TRUE or FALSE, for every switch (`col_names`, `format_headers`,
# `freeze_header`, `autofilter`, `row_names`, `use_zip64`).
xlsx_flag <- function(value, arg) {
  if (!is.logical(value) || is.object(value) || length(value) != 1L ||
      is.na(value)) {
    stop("`", arg, "` must be TRUE or FALSE, not ", describe_value(value), ".",
         call. = FALSE)
  }
  value
}

# NULL (the application's default widths), "auto" (estimated from each
# column's header and cells), or widths in characters: one for every column,
# or one per column, NA keeping a column's default.
xlsx_col_widths <- function(col_widths) {
  if (is.null(col_widths)) {
    return(NULL)
  }
  if (identical(col_widths, "auto")) {
    return("auto")
  }
  numeric <- (is.double(col_widths) || is.integer(col_widths) ||
                is.logical(col_widths) && all(is.na(col_widths))) &&
    !is.object(col_widths) && length(col_widths) > 0L
  if (!numeric) {
    stop("`col_widths` must be \"auto\", NULL or numeric widths, not ",
         describe_value(col_widths), ".", call. = FALSE)
  }
  widths <- as.double(col_widths)
  given <- widths[!is.na(widths)]
  bad <- !is.finite(given) | given <= 0 | given > MAX_COLUMN_WIDTH
  if (any(bad) || any(is.nan(widths))) {
    stop("`col_widths` must be above 0 and at most ", MAX_COLUMN_WIDTH,
         " (or NA for the default width), not ",
         deparse(c(given[bad], widths[is.nan(widths)])[[1L]]), ".",
         call. = FALSE)
  }
  attributes(widths) <- NULL
  widths
}

# The text written for missing values: one string ("" writes no cell). NA,
# writexl's default, means the same as "".
xlsx_na <- function(na) {
  if (identical(na, NA) || identical(na, NA_character_)) {
    return("")
  }
  if (!is.character(na) || is.object(na) || length(na) != 1L || is.na(na)) {
    stop("`na` must be one string (or NA for empty cells), not ",
         describe_value(na), ".", call. = FALSE)
  }
  na <- utf8_string(na)
  if (is.null(na)) {
    stop("`na` must be valid UTF-8 text.", call. = FALSE)
  }
  na
}

# The presentation arguments, checked: the switches, `na` and `col_widths`
# (as xlsx_col_widths() returns it). `use_zip64` is writexl's and has
# nothing to switch here: the archive gets 64-bit records wherever sizes
# need them.
xlsx_look <- function(col_names, format_headers, freeze_header, autofilter,
                      col_widths, na, row_names, use_zip64) {
  if (is.character(col_names) && length(col_names) == 1L) {
    stop("`col_names` must be TRUE or FALSE, not ", describe_value(col_names),
         ". The third argument is `col_names` (as in writexl): give the ",
         "sheet name as `sheet = ", describe_value(col_names), "`.",
         call. = FALSE)
  }
  xlsx_flag(use_zip64, "use_zip64")
  list(
    col_names = xlsx_flag(col_names, "col_names"),
    format_headers = xlsx_flag(format_headers, "format_headers"),
    freeze_header = xlsx_flag(freeze_header, "freeze_header"),
    autofilter = xlsx_flag(autofilter, "autofilter"),
    col_widths = xlsx_col_widths(col_widths),
    na = xlsx_na(na),
    row_names = xlsx_flag(row_names, "row_names")
  )
}

# --- arguments write_xlsx() does not take --------------------------------------

# What to use instead of another package's argument: openxlsx's write.xlsx()
# names, which users bring along, and the nearest of our own otherwise.
FOREIGN_ARGUMENTS <- c(
  file = "use `path`",
  sheetName = "use `sheet`",
  colNames = "use `col_names`",
  rowNames = "use `row_names`",
  colWidths = "use `col_widths` (\"auto\", the default, fits each column)",
  firstRow = "use `freeze_header` (TRUE, the default, freezes the header row)",
  withFilter = "use `autofilter` (TRUE, the default, puts filter buttons on the header row)",
  headerStyle = paste("use `header_style` (an xlsx_style() laid over the bold centred",
                      "header; `format_headers = FALSE` for a plain one)"),
  keepNA = "use `na`, the text written for missing values (`na = \"NA\"`)",
  na.string = "use `na`, the text written for missing values (`na = \"NA\"`)",
  asTable = "use `table` (TRUE puts an Excel table over the written range)",
  tableStyle = "use `table`, which takes the style's name (`table = \"TableStyleLight9\"`)",
  overwrite = paste("not needed: an existing file at `path` is always replaced,",
                    "atomically, once the new workbook is complete")
)

# Arguments that reach `...` are an error rather than silently ignored; the
# message says, for each, what to write instead. Only their names are read:
# a value that fails to evaluate does not hide the message.
xlsx_no_dots <- function(...) {
  n <- ...length()
  if (n == 0L) {
    return(invisible())
  }
  given <- names(substitute(list(...)))[-1L] %||% rep("", n)
  shown <- vapply(seq_len(n), function(i) {
    if (nzchar(given[[i]])) {
      paste0("`", given[[i]], "`: ", argument_hint(given[[i]]))
    } else {
      paste0("an unnamed argument (#", i, " after `", POSITIONAL_LAST,
             "`): only writexl's eight arguments go by position, so name it, ",
             "as in `sheet = \"data\"`")
    }
  }, "")
  text <- paste(shown, collapse = "; ")
  stop("unknown argument", if (n > 1L) "s", " to write_xlsx(): ", text,
       if (!endsWith(text, "?")) ".", call. = FALSE)
}

# The last argument that may be given by position: writexl's last.
POSITIONAL_LAST <- "constant_memory_threshold"

# What to write instead of the unknown argument `name`: the foreign name's
# counterpart, our nearest argument (case, `_` and `.` aside), or the list.
argument_hint <- function(name) {
  if (name %in% names(FOREIGN_ARGUMENTS)) {
    return(FOREIGN_ARGUMENTS[[name]])
  }
  ours <- setdiff(names(formals(write_xlsx)), "...")
  nearest <- nearest_name(name, ours)
  if (!is.null(nearest)) {
    return(paste0("did you mean `", nearest, "`?"))
  }
  paste0("not one of write_xlsx()'s, which are ",
         paste0("`", ours, "`", collapse = ", "))
}

# The one name of `choices` that `name` most likely means, or NULL: an
# unambiguous abbreviation, or the closest by edit distance when it differs
# in at most two letters and in at most a third of them.
nearest_name <- function(name, choices) {
  simplify <- function(x) gsub("[._]", "", tolower(x))
  wanted <- simplify(name)
  simple <- simplify(choices)
  if (!nzchar(wanted)) {
    return(NULL)
  }
  abbreviated <- which(startsWith(simple, wanted))
  if (length(abbreviated) == 1L) {
    return(choices[[abbreviated]])
  }
  distance <- drop(adist(wanted, simple))
  best <- which(distance == min(distance))
  if (length(best) == 1L && distance[[best]] <= 2 &&
      distance[[best]] <= nchar(wanted) / 3) {
    return(choices[[best]])
  }
  NULL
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
