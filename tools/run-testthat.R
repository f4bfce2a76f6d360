# Runs tests/testthat against the installed package and writes
# "<passed> <failed>" (expectations) to the file named by the first argument.
args <- commandArgs(trailingOnly = TRUE)
out <- args[[1]]
unlink(out)
suppressPackageStartupMessages(library(testthat))
library(tabweave)
res <- testthat::test_dir("tests/testthat", reporter = "summary",
                          stop_on_failure = FALSE, package = "tabweave",
                          load_package = "installed")
df <- as.data.frame(res)
failed <- sum(df$failed) + sum(df$error)
passed <- sum(df$nb) - sum(df$failed) - sum(df$skipped)
cat(sprintf("testthat: %d passed, %d failed, %d skipped\n", passed, failed,
            sum(df$skipped)))
dir.create(dirname(out), showWarnings = FALSE, recursive = TRUE)
writeLines(paste(passed, failed), out)
