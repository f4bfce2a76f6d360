# 100,000 formulas and 100,000 links, against writexl, in one run.
#
#   R_LIBS=... Rscript bench/formulas-links-bench.R [rounds]
#
# Two tables of 100,000 rows: a number and a formula column (writexl's
# xl_formula(), our tw_formula() of the same texts), and a number and a link
# column (xl_hyperlink() and tw_hyperlink() of the same URLs and texts). In
# every round each writer writes each table once, in this order; reports the
# median wall time, the ratio writexl / tabweave, and checks that readxl
# reads every row of both writers' files back.
args <- commandArgs(trailingOnly = TRUE)
rounds <- if (length(args)) as.integer(args[[1]]) else 5L

n <- 1e5
rows <- seq_len(n) + 1L
formula_text <- paste0("=A", rows, "*2+B", rows)
urls <- paste0("https://example.org/item/", seq_len(n), "?q=", seq_len(n) %% 97)
labels <- paste("item", seq_len(n))

tables <- list(
  formulas = list(
    tabweave = data.frame(x = as.double(seq_len(n)), y = 0.5,
                          f = tabweave::tw_formula(formula_text)),
    writexl = local({
      df <- data.frame(x = as.double(seq_len(n)), y = 0.5)
      df$f <- writexl::xl_formula(formula_text)
      df
    })),
  links = list(
    tabweave = local({
      df <- data.frame(x = as.double(seq_len(n)))
      df$link <- tabweave::tw_hyperlink(urls, labels)
      df
    }),
    writexl = local({
      df <- data.frame(x = as.double(seq_len(n)))
      df$link <- writexl::xl_hyperlink(urls, labels)
      df
    })))

path <- tempfile(fileext = ".xlsx")
write_with <- function(tool, df) {
  if (tool == "tabweave") tabweave::write_xlsx(df, path) else writexl::write_xlsx(df, path)
}
runs <- expand.grid(tool = c("tabweave", "writexl"), table = names(tables),
                    stringsAsFactors = FALSE)
for (i in seq_len(nrow(runs))) {  # warm-up, and the read-back check
  write_with(runs$tool[[i]], tables[[runs$table[[i]]]][[runs$tool[[i]]]])
  back <- readxl::read_xlsx(path)
  stopifnot(nrow(back) == n)
}
times <- matrix(0, rounds, nrow(runs))
for (r in seq_len(rounds)) {
  for (i in seq_len(nrow(runs))) {
    df <- tables[[runs$table[[i]]]][[runs$tool[[i]]]]
    gc()
    times[r, i] <- system.time(write_with(runs$tool[[i]], df))[["elapsed"]]
  }
}
unlink(path)
runs$median_s <- apply(times, 2, median)
cat(sprintf("rows: %d, rounds: %d, tabweave threads: %s\n", n, rounds,
            getOption("tabweave.threads", "default")))
print(runs, row.names = FALSE, digits = 3)
for (table in names(tables)) {
  m <- runs$median_s[runs$table == table]
  names(m) <- runs$tool[runs$table == table]
  cat(sprintf("%s: writexl / tabweave = %.1fx\n", table,
              m[["writexl"]] / m[["tabweave"]]))
}
