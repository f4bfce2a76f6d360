# The sheet limits are checked on the lengths of the columns before anything
# is converted, and running out of memory is reported as such.

failing_strings <- function(n, fail_at) {
  entry_probe()
  .Call("probe_failing_strings", as.integer(n), as.integer(fail_at), 0L, PACKAGE = "entry_probe")
}
failing_ints <- function(n) {
  entry_probe()
  .Call("probe_failing_ints", as.integer(n), PACKAGE = "entry_probe")
}
access_count <- function(x) .Call("probe_access_count", x, PACKAGE = "entry_probe")

test_that("limits are checked before any column is read or materialised", {
  p <- entry_tempfile()
  rows_error <- function(n) {
    sprintf("tabweave write error: row count %.0f exceeds Excel limit of 1,048,576", n)
  }
  # A compact sequence of three billion values is never expanded.
  expect_identical(entry_error(entry_call(p, NULL, list(1:3e9))),
                   "tabweave write error: row count 3000000001 exceeds Excel limit of 1,048,576")
  # Vectors that fail as soon as they are read: only their lengths are taken.
  strings <- failing_strings(2e6, 1)
  ints <- failing_ints(1048576)
  expect_identical(entry_error(entry_call(p, NULL, list(a = 1, s = strings))), rows_error(2000001))
  expect_identical(entry_error(entry_call(p, NULL, list(i = ints))), rows_error(1048577))
  expect_identical(access_count(strings), 0L)
  wide <- c(list(s = failing_strings(3, 1), i = failing_ints(3)), rep(list(1L), 16383))
  expect_identical(entry_error(entry_call(p, NULL, wide)),
                   "tabweave write error: column count 16385 exceeds Excel limit of 16,384")
  expect_identical(access_count(wide$s), 0L)
  # The row limit comes first, the argument errors before both.
  expect_identical(entry_error(entry_call(p, NULL, c(list(1:3e9), wide))), rows_error(3000000001))
  expect_identical(entry_error(entry_call(NULL, NULL, list(1:3e9))), "invalid path")
  expect_identical(entry_error(entry_call(p, NULL, 1:3e9)), "data must be a data.frame or list")
  expect_false(file.exists(p))
  # At the limits themselves the columns are read as usual.
  expect_identical(entry_error(entry_call(p, NULL, list(i = failing_ints(1048575)))),
                   "probe vector cannot be materialised")
})

test_that("running out of memory is reported as such, and the session goes on", {
  skip_if(nzchar(Sys.getenv("TABWEAVE_SANITIZER")), "sanitizers reserve the address space")
  skip_if(is.na(entry_rss_kib()), "no /proc/self/status")
  so <- entry_probe()
  out_file <- entry_tempfile()
  # A child process whose address space is capped a little above what it
  # already uses, at several margins, so that allocation fails in the
  # conversion and at later points of the writer.
  code <- sprintf(paste(
    "dyn.load('%s')",
    "library(tabweave)",
    "vm <- function(key) as.numeric(gsub('[^0-9]', '', grep(key, readLines('/proc/self/status'), value = TRUE))) * 1024",
    "x <- sprintf('cell text %%07d', 1:4e5)",
    "data <- list(x = x, n = as.numeric(1:4e5))",
    "p <- '%s'",
    "invisible(.Call(tabweave:::c_write_xlsx, p, NULL, list(a = 1:10), NULL))",
    "outcomes <- character()",
    "rss <- numeric()",
    "for (round in 1:3) for (margin in c(2, 8, 24, 48)) {",
    "  capped <- .Call('probe_limit_address_space', vm('^VmSize') + margin * 2^20, PACKAGE = 'entry_probe')",
    "  res <- tryCatch({ .Call(tabweave:::c_write_xlsx, p, NULL, data, NULL); 'written' },",
    "                  error = function(e) conditionMessage(e))",
    "  .Call('probe_limit_address_space', 0, PACKAGE = 'entry_probe')",
    "  outcomes <- c(outcomes, if (capped) res else 'not capped')",
    "  invisible(gc()); rss <- c(rss, vm('^VmRSS'))",
    "}",
    "res <- .Call(tabweave:::c_write_xlsx, p, NULL, data, NULL)",
    "cat(sprintf('outcome: %%s', outcomes), sep = '\\n')",
    "cat(sprintf('growth: %%.0f\\n', (rss[length(rss)] - rss[4]) / 1024))",
    "cat('final:', is.null(res), '\\n')", sep = "\n"), so, out_file)
  # A fixed mmap threshold makes malloc return every large block to the
  # system when it is freed; otherwise the heap keeps what earlier rounds
  # freed and a later round's cap no longer bites.
  run <- run_r_child(code, env = c(MALLOC_MMAP_THRESHOLD_ = "131072"))
  expect_identical(run$status, 0L)
  out <- run$out
  if (nzchar(Sys.getenv("TABWEAVE_SHOW_CHILD"))) message(paste(out, collapse = "\n"))
  outcomes <- sub("^outcome: ", "", grep("^outcome: ", out, value = TRUE))
  expect_length(outcomes, 12)
  # The number column is a compact sequence, which R expands when its values
  # are read; when that allocation is the one that fails, R reports it in its
  # own words.
  out_of_memory <- function(o) {
    o == "tabweave write error: out of memory" | grepl("^cannot allocate vector of size ", o)
  }
  expect_true(all(out_of_memory(outcomes) | outcomes == "written"),
              info = paste(unique(outcomes), collapse = " | "))
  # The tightest cap fails in every round.
  expect_true(all(out_of_memory(outcomes[c(1, 5, 9)])),
              info = paste(outcomes[c(1, 5, 9)], collapse = " | "))
  # Failed calls keep nothing: the second and third rounds end where the
  # first ended.
  growth <- as.numeric(sub("^growth: ", "", grep("^growth: ", out, value = TRUE)))
  expect_lt(growth, 4096)
  expect_true("final: TRUE " %in% out)
  expect_identical(readxl::read_excel(out_file, range = "A1:B3")$x,
                   c("cell text 0000001", "cell text 0000002"))
})
