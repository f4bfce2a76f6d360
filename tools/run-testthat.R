# Runs tests/testthat (or only the test-*.R files named after the first two
# arguments) against the installed package.  Counts tests (test_that blocks),
# not expectations: a test passed when it ran to the end without a failure or
# error, and a skipped test counts only as skipped.  Prints
# "testthat: N tests passed, N failed, N skipped", writes
# "<passed> <failed> <skipped>" to the file named by the first argument and
# one line per skipped test ("file: test: reason") to the second.
args <- commandArgs(trailingOnly = TRUE)
counts_file <- args[[1]]
skips_file <- args[[2]]
files <- args[-(1:2)]
unlink(c(counts_file, skips_file))
suppressPackageStartupMessages(library(testthat))
library(tabweave)
filter <- if (length(files)) {
  paste0("^(", paste(sub("^test-", "", sub("[.]R$", "", files)), collapse = "|"), ")$")
}
res <- testthat::test_dir("tests/testthat", filter = filter, reporter = "summary",
                          stop_on_failure = FALSE, package = "tabweave",
                          load_package = "installed")

skip_reason <- function(test) {
  skips <- Filter(function(e) inherits(e, "expectation_skip"), test$results)
  if (length(skips)) conditionMessage(skips[[1]]) else ""
}

df <- as.data.frame(res)
failed <- df$failed > 0 | df$error
skipped <- df$skipped & !failed
passed <- !failed & !skipped
skip_lines <- vapply(res[skipped], function(test) {
  sprintf("%s: %s: %s", test$file, test$test, skip_reason(test))
}, character(1))

cat(sprintf("testthat: %d tests passed, %d failed, %d skipped\n",
            sum(passed), sum(failed), sum(skipped)))
dir.create(dirname(counts_file), showWarnings = FALSE, recursive = TRUE)
writeLines(paste(sum(passed), sum(failed), sum(skipped)), counts_file)
writeLines(skip_lines, skips_file)
