# Text as the writer takes it: UTF-8 bytes, whatever the session's locale.

# Spreadsheet applications hold at most this many characters in one cell.
MAX_CELL_CHARS <- 32767L

# Strings as UTF-8 bytes. Strings marked latin1 are converted. Strings in
# the native encoding are taken as they are where the session's encoding is
# UTF-8 or plain ASCII (the C locale, where non-ASCII text can only have come
# from elsewhere, usually as UTF-8); in other 8-bit locales they are
# converted unless they already are valid UTF-8. Strings marked "bytes" are
# taken as they are. What is still not valid UTF-8 is for the caller (or the
# writer) to count. One pass over the encoding marks, none over the text.
as_utf8 <- function(x) {
  enc <- Encoding(x)
  convert <- enc == "latin1"
  if (!native_bytes_are_utf8()) {
    native <- which(enc == "unknown")
    convert[native[!validUTF8(x[native])]] <- TRUE
  }
  if (any(convert)) {
    x[convert] <- enc2utf8(x[convert])
  }
  x
}

# TRUE where strings in the native encoding need no conversion to be UTF-8.
native_bytes_are_utf8 <- function() {
  info <- l10n_info()
  isTRUE(info[["UTF-8"]]) ||
    toupper(info[["codeset"]]) %in% c("ANSI_X3.4-1968", "US-ASCII", "ASCII",
                                      "646", "")
}

# One string as UTF-8 marked text, or NULL when it is not valid UTF-8.
utf8_string <- function(x) {
  x <- as_utf8(x)
  if (!validUTF8(x)) {
    return(NULL)
  }
  if (Encoding(x) != "UTF-8" && !is_ascii(x)) {
    Encoding(x) <- "UTF-8"
  }
  x
}

is_ascii <- function(x) {
  all(charToRaw(x) < as.raw(0x80))
}

# The number of characters of UTF-8 text, from its bytes: the bytes that do
# not continue a sequence. Unlike nchar() it depends on no locale.
utf8_length <- function(x) {
  b <- as.integer(charToRaw(x))
  sum(b < 0x80L | b > 0xBFL)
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
  chars <- vapply(x[long], utf8_length, numeric(1), USE.NAMES = FALSE)
  any(chars > MAX_CELL_CHARS)
}
