# The main job on a built-in example: a 200,000-row table with every column
# kind tabweave writes, saved to an .xlsx file.
suppressPackageStartupMessages(library(tabweave))
args <- commandArgs(trailingOnly = TRUE)
path <- if (length(args)) args[[1]] else file.path(tempdir(), "tabweave-example.xlsx")
n <- 200000L
set.seed(42)
with_na <- function(x, p = 0.05) { x[sample.int(length(x), length(x) * p)] <- NA; x }
example <- data.frame(
  id       = seq_len(n),
  flag     = with_na(sample(c(TRUE, FALSE), n, replace = TRUE)),
  count    = with_na(sample.int(1000L, n, replace = TRUE)),
  price    = with_na(round(runif(n, 0, 500), 2)),
  score    = with_na(rnorm(n)),
  ratio    = ifelse(seq_len(n) %% 1000 == 0, Inf, runif(n)),
  city     = with_na(sample(c("Zürich", "São Paulo", "Kraków", "Oslo", "Lagos"), n, TRUE)),
  grade    = with_na(factor(sample(c("low", "mid", "high"), n, TRUE),
                            levels = c("low", "mid", "high"))),
  day      = as.Date("2024-01-01") + with_na(sample.int(365L, n, TRUE)),
  note     = with_na(sprintf(" padded <%d> & more ", seq_len(n))),
  stringsAsFactors = FALSE
)
elapsed <- system.time(write_xlsx(example, path))[["elapsed"]]
cat(sprintf("wrote %s\n  %d rows x %d columns, %.1f MB, in %.3f s\n",
            normalizePath(path), nrow(example), ncol(example),
            file.size(path) / 1e6, elapsed))
