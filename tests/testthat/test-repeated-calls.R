# 1,000 consecutive calls in one session, good and bad input mixed: every
# good call writes a valid workbook, every bad one fails with its documented
# error, and memory stays flat.

`%||%` <- function(a, b) if (is.null(a)) b else a

load_inputs <- function() {
  n <- 5000
  medium <- data.frame(
    i = seq_len(n), d = seq_len(n) / 8, b = seq_len(n) %% 2 == 0,
    s = sprintf("name %d & <co>", seq_len(n)),
    f = factor(rep(c("lo", "mid", "hi"), length.out = n)),
    day = as.Date("2024-01-01") + seq_len(n) %% 365
  )
  bad_text <- c("ok", rawToChar(as.raw(c(0x66, 0xFF, 0x6F))))
  Encoding(bad_text) <- "bytes"
  too_long <- list(a = 1, z = logical(1048576))
  dir <- tempfile("load-missing-")
  list(
    good = list(
      small = list(x = data.frame(a = 1:3, b = c("x", "y", NA)), rows = 3),
      medium = list(x = medium, rows = n),
      ragged = list(x = list(a = 1:10, b = letters[1:3]), rows = 10),
      empty = list(x = data.frame(), rows = 0),
      header_only = list(x = data.frame(a = integer(), b = character()), rows = 0),
      matrix = list(x = matrix(1:20, 4), rows = 4, sheet = "Matrix data", level = 9)
    ),
    # Warnings, but a file all the same.
    warned = list(
      invalid_utf8 = list(x = list(t = bad_text), rows = 2,
                          warning = "1 string not valid UTF-8 is written as empty text (column `t`)."),
      unsupported = list(x = list(z = complex(4), a = 1:4), rows = 4,
                         warning = "cannot write column `z` (complex): left empty"),
      fixed_sheet = list(x = medium, sheet = "a/b", rows = n,
                         warning = "sheet names changed to names spreadsheet applications accept")
    ),
    bad = list(
      not_data = list(x = "text", error = "`x` must be a data frame, a list of columns or a matrix, not <character>."),
      bad_sheet = list(x = medium, sheet = "a\tb",
                       error = "`sheet` name \"a\tb\" is not allowed: it contains control characters or U+FFFE/U+FFFF."),
      bad_level = list(x = medium, level = 0,
                       error = "`level` must be a whole number from 1 to 9, not 0."),
      missing_dir = list(x = medium, dir = dir,
                         error = paste0("cannot write '", file.path(dir, "x.xlsx"),
                                        "': the directory '", dir, "' does not exist.")),
      too_many_rows = list(x = too_long,
                           error = paste0("`x` has 1,048,576 rows and a header row, more than the ",
                                          "1,048,576 rows a worksheet holds.")),
      full_device = list(x = medium, path = "/dev/full",
                         error = "cannot write '/dev/full': No space left on device (os error 28)")
    )
  )
}

# A workbook's first local header and its end record, without unzip.
zip_frame_ok <- function(path) {
  size <- file.size(path)
  if (is.na(size) || size < 22 + 30) return(FALSE)
  con <- file(path, "rb")
  on.exit(close(con))
  start <- readBin(con, "raw", 4)
  seek(con, size - 22)
  end <- readBin(con, "raw", 22)
  identical(start, as.raw(c(0x50, 0x4B, 0x03, 0x04))) &&
    identical(end[1:4], as.raw(c(0x50, 0x4B, 0x05, 0x06))) &&
    identical(end[9:10], as.raw(c(6, 0)))
}

test_that("1,000 mixed calls: valid files, exact errors, flat memory", {
  skip_if_not(file.exists("/proc/self/status"), "no /proc/self/status")
  inputs <- load_inputs()
  kinds <- c(paste0("good/", names(inputs$good)), paste0("warned/", names(inputs$warned)),
             paste0("bad/", names(inputs$bad)))
  dir <- scratch_dir("load-")

  one_call <- function(i) {
    kind <- kinds[[(i - 1) %% length(kinds) + 1]]
    group <- sub("/.*", "", kind)
    case <- inputs[[group]][[sub(".*/", "", kind)]]
    path <- if (!is.null(case$path)) case$path
            else if (!is.null(case$dir)) file.path(case$dir, "x.xlsx")
            else file.path(dir, sprintf("%04d.xlsx", i))
    warning <- NULL
    error <- tryCatch(withCallingHandlers({
      write_xlsx(case$x, path, sheet = if (is.null(case$sheet)) "Sheet1" else case$sheet,
                 level = if (is.null(case$level)) 1L else case$level)
      NA_character_
    }, warning = function(w) {
      warning <<- conditionMessage(w)
      invokeRestart("muffleWarning")
    }), error = conditionMessage)
    list(i = i, kind = kind, group = group, path = path, error = error, warning = warning,
         case = case)
  }

  # Warm-up: the pool, R's own caches and the allocator's arenas settle.
  for (i in seq_len(50)) one_call(i)
  invisible(gc())
  rss <- process_rss_kib()
  results <- vector("list", 1000)
  for (i in 51:1050) {
    results[[i - 50]] <- one_call(i)
    # Collections at fixed points keep R's own heap from growing with the
    # allocation rate, which would hide what the calls keep.
    if (i %% 100 == 50) {
      invisible(gc())
      rss <- c(rss, process_rss_kib())
    }
  }
  message(sprintf("VmRSS over 1,000 calls (KiB, every 100): %s",
                  paste(rss, collapse = " ")))
  # Each medium call converts and compresses about 1 MB; a per-call leak of
  # even a small part of that would show as tens of MB.
  expect_lt(max(rss) - rss[[1]], 16 * 1024)
  expect_lt(rss[[11]] - rss[[6]], 8 * 1024)

  good <- Filter(function(r) r$group != "bad", results)
  bad <- Filter(function(r) r$group == "bad", results)
  expect_identical(length(good) + length(bad), 1000L)
  # One expectation per kind of check, over all calls.
  field <- function(rs, f) vapply(rs, function(r) {
    v <- f(r)
    if (is.null(v)) NA_character_ else v
  }, character(1))
  expect_identical(field(bad, function(r) r$error), field(bad, function(r) r$case$error))
  created <- vapply(bad, function(r) is.null(r$case$path) && file.exists(r$path), logical(1))
  expect_false(any(created))
  expect_identical(field(good, function(r) r$error), rep(NA_character_, length(good)))
  # The start of each warning: the list of supported kinds may grow.
  expect_identical(field(good, function(r) {
    if (!is.null(r$warning)) substr(r$warning, 1, nchar(r$case$warning %||% ""))
  }),
                   field(good, function(r) r$case$warning))
  # Every good file has its ZIP frame; a sample passes unzip's full test
  # and reads back with readxl.
  frames <- vapply(good, function(r) zip_frame_ok(r$path), logical(1))
  expect_true(all(frames))
  sample <- good[seq(1, length(good), length.out = 24)]
  for (r in sample) {
    expect_true(unzip_test_ok(r$path), info = r$kind)
    if (r$case$rows > 0) {
      back <- suppressMessages(readxl::read_excel(r$path, sheet = 1))
      expect_identical(nrow(back), as.integer(r$case$rows), info = r$kind)
    }
  }
  medium <- Filter(function(r) r$kind == "good/medium", results)[[1]]
  back <- readxl::read_excel(medium$path)
  expect_identical(back$s, medium$case$x$s)
  expect_identical(as.Date(back$day), medium$case$x$day)
})
