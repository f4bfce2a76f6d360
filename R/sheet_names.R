# Sheet names: the rules spreadsheet applications apply before they open a
# workbook, the fixes for names that break the fixable ones (as writexl
# makes them, so that code moving over keeps working), and the errors for
# the rest.

# The characters a sheet name may not hold, and what takes their place.
SHEET_NAME_FORBIDDEN <- c(":", "\\", "/", "?", "*", "[", "]")
SHEET_NAME_REPLACEMENT <- "-"
SHEET_NAME_MAX <- 31L

# The sheet names: `sheet` for one table; for a workbook the list's names,
# "Sheet<i>" where an element has none. Names that hold forbidden
# characters, apostrophes at either end or more than 31 characters are
# fixed (attribute "fixes": the changes, for warn_fixed_sheet_names()); a
# fixed name that meets another gets a suffix. Names that stay unusable are
# errors, as are given names that are equal ignoring case.
xlsx_sheet_names <- function(tables, sheet, sheet_given) {
  if (!isTRUE(attr(tables, "workbook"))) {
    given <- list(xlsx_string(sheet, "sheet", non_empty = FALSE))
    elements <- NA_integer_
  } else {
    if (sheet_given) {
      stop("`sheet` names the sheet of a single table; a list of data ",
           "frames takes its sheet names from the list's names.",
           call. = FALSE)
    }
    given <- workbook_sheet_names(tables)
    elements <- seq_along(given)
  }
  given <- unlist(given)
  fixed <- vapply(seq_along(given), function(i) {
    fix_sheet_name(given[[i]], elements[[i]])
  }, "")
  fixed <- distinct_fixes(given, fixed)
  check_distinct(given, fixed)
  changed <- which(fixed != given)
  fixes <- if (length(changed)) {
    paste0("\"", given[changed], "\" -> \"", fixed[changed], "\"")
  }
  structure(as.list(fixed), fixes = fixes)
}

# One warning listing every fixed name, raised once all arguments have
# passed their checks, so that a call that fails gives its error alone.
warn_fixed_sheet_names <- function(sheet_names) {
  fixes <- attr(sheet_names, "fixes", exact = TRUE)
  if (length(fixes)) {
    warning("sheet names changed to names spreadsheet applications accept ",
            "(none of : \\ / ? * [ ], no apostrophe first or last, at most ",
            "31 characters, all different): ", paste(fixes, collapse = ", "),
            ".", call. = FALSE)
  }
  invisible()
}

# The names of a workbook's sheets as given, as UTF-8: "Sheet<i>" for an
# element without one.
workbook_sheet_names <- function(tables) {
  given <- attr(tables, "sheet_names", exact = TRUE)
  lapply(seq_along(tables), function(i) {
    name <- if (is.null(given)) NA_character_ else given[[i]]
    if (is.na(name) || !nzchar(name)) {
      return(paste0("Sheet", i))
    }
    checked <- utf8_string(name)
    if (is.null(checked)) {
      stop("the name of `x` element ", i, " is not valid UTF-8 text.",
           call. = FALSE)
    }
    checked
  })
}

# `name` with forbidden characters replaced, apostrophes at its ends dropped
# and cut to 31 characters; an error when what is left is empty or holds
# what no fix can keep. The error names `x`'s element, or `sheet` when
# `element` is NA.
fix_sheet_name <- function(name, element) {
  refuse <- function(why) {
    stop(if (is.na(element)) "`sheet` name \"" else "sheet name \"", name,
         if (is.na(element)) "\"" else paste0("\" of `x` element ", element),
         " is not allowed: ", why, ".", call. = FALSE)
  }
  problem <- sheet_name_problem(name)
  if (!is.null(problem)) {
    refuse(problem)
  }
  fixed <- strip_apostrophes(replace_forbidden(name))
  fixed <- strip_apostrophes(utf8_prefix(fixed, SHEET_NAME_MAX))
  if (!nzchar(fixed)) {
    refuse("nothing is left once the apostrophes at its ends are dropped")
  }
  fixed
}

# What no fix makes right, tested on the UTF-8 bytes so that no locale
# changes the answer: an empty name, and characters that the writer drops
# because XML cannot hold them (C0 control characters, U+FFFE, U+FFFF), so
# that the file would name the sheet differently.
sheet_name_problem <- function(sheet) {
  bytes <- charToRaw(sheet)
  if (!length(bytes)) {
    return("it is empty")
  }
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

# Byte-wise, so that the UTF-8 text is never converted: the forbidden
# characters are ASCII and never part of a longer sequence.
replace_forbidden <- function(name) {
  bytes <- charToRaw(name)
  bytes[bytes %in% charToRaw(paste(SHEET_NAME_FORBIDDEN, collapse = ""))] <-
    charToRaw(SHEET_NAME_REPLACEMENT)
  as_utf8_text(bytes)
}

strip_apostrophes <- function(name) {
  bytes <- charToRaw(name)
  quote <- charToRaw("'")
  while (length(bytes) && bytes[[1L]] == quote) bytes <- bytes[-1L]
  while (length(bytes) && bytes[[length(bytes)]] == quote) {
    bytes <- bytes[-length(bytes)]
  }
  as_utf8_text(bytes)
}

# The first `n` characters of UTF-8 text, cut before the byte that starts
# character n + 1 (a byte that does not continue a sequence).
utf8_prefix <- function(name, n) {
  bytes <- charToRaw(name)
  starts <- which(bytes < as.raw(0x80) | bytes > as.raw(0xbf))
  if (length(starts) <= n) {
    return(name)
  }
  as_utf8_text(bytes[seq_len(starts[[n + 1L]] - 1L)])
}

as_utf8_text <- function(bytes) {
  text <- rawToChar(bytes)
  Encoding(text) <- "UTF-8"
  text
}

# The fixed names made different from every other name, ignoring case, as
# spreadsheet applications compare them: a fixed name that meets another
# gets "_1", "_2", ... (cut to keep within 31 characters), in order. Names
# given as they are keep them; equal ones among those are for
# check_distinct().
distinct_fixes <- function(given, fixed) {
  changed <- fixed != given
  taken <- fold_case(fixed[!changed])
  for (i in which(changed)) {
    base <- fixed[[i]]
    candidate <- base
    k <- 0L
    while (fold_case(candidate) %in% taken) {
      k <- k + 1L
      suffix <- paste0("_", k)
      candidate <- paste0(utf8_prefix(base, SHEET_NAME_MAX - nchar(suffix)),
                          suffix)
    }
    fixed[[i]] <- candidate
    taken <- c(taken, fold_case(candidate))
  }
  fixed
}

check_distinct <- function(given, fixed) {
  folded <- fold_case(fixed)
  repeated <- which(duplicated(folded))
  if (!length(repeated)) {
    return(invisible())
  }
  second <- repeated[[1L]]
  first <- match(folded[[second]], folded)
  stop("sheet names must differ ignoring case: `x` element ", second,
       " (\"", given[[second]], "\") repeats element ", first, " (\"",
       given[[first]], "\").", call. = FALSE)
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
