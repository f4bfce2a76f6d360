# Text as the writer takes it: UTF-8 bytes, whatever the session's locale.

# Strings as UTF-8: those marked latin1 are converted, and native ones as
# mark_native_utf8() says. Strings marked "bytes" are taken as they are.
# What is still not valid UTF-8 is for the caller (or the writer) to count.
as_utf8 <- function(x) {
  enc <- Encoding(x)
  latin1 <- enc == "latin1"
  if (any(latin1)) {
    x[latin1] <- enc2utf8(x[latin1])
  }
  mark_native_utf8(x, enc)
}

# Strings in the native encoding, marked as the UTF-8 they are. In UTF-8
# sessions they are UTF-8 already: nothing to do, not even a pass. Elsewhere
# those that are valid UTF-8 are marked so, so that nothing converts them
# from the native encoding (the C locale's ASCII, the usual locale of cron
# jobs and containers, cannot convert them at all: R would write "<c3><a9>"
# for an "é"). The others are converted from the native encoding in 8-bit
# locales; in ASCII ones they cannot be, and are marked as they are, for the
# writer to count as not valid.
mark_native_utf8 <- function(x, enc = NULL) {
  if (isTRUE(l10n_info()[["UTF-8"]])) {
    return(x)
  }
  native <- which((enc %||% Encoding(x)) == "unknown")
  if (!length(native)) {
    return(x)
  }
  valid <- validUTF8(x[native]) | native_is_ascii()
  marked <- x[native[valid]]
  Encoding(marked) <- "UTF-8"
  x[native[valid]] <- marked
  if (!all(valid)) {
    x[native[!valid]] <- enc2utf8(x[native[!valid]])
  }
  x
}

# TRUE in sessions whose native encoding is ASCII (the C locale).
native_is_ascii <- function() {
  toupper(l10n_info()[["codeset"]]) %in%
    c("ANSI_X3.4-1968", "US-ASCII", "ASCII", "646", "")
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
