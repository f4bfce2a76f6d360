# What number formats and styles cost on the 1M x 11 table: the default
# write beside the same write with formats and styles on four columns and a
# styled header, in one process with alternating rounds; then writexl 2.x
# and openxlsx doing the same formatting, for scale.
#
#   Rscript bench/styles-cost.R [rounds=5] [peer_rounds=1] [workdir=build/bench]
#
# Uses the tabweave on the library path and the cached table of the harness
# (generated when missing). Prints medians of the wall time and of the
# process's CPU time (all threads), their ratio to the default write, and
# the file size. peer_rounds=0 leaves the peers out.
args <- commandArgs(trailingOnly = TRUE)
script_dir <- dirname(normalizePath(sub("^--file=", "",
  grep("^--file=", commandArgs(FALSE), value = TRUE)[1])))
source(file.path(script_dir, "harness-common.R"))
setup <- harness_setup(args, list(peer_rounds = "1"))
rounds <- setup$rounds
peer_rounds <- as.integer(setup$peer_rounds)
x <- setup$table

# Four formatted columns: money with a fill, a percentage, a count with
# thousands and bold, a text column in coloured italics; a styled header.
styled <- list(
  formats = c(unif = "0.0%", count = "#,##0"),
  styles = list(price = xlsx_style(num_fmt = "#,##0.00", fill = "#FFF2CC"),
                count = xlsx_style(bold = TRUE),
                word = xlsx_style(italic = TRUE, font_color = "grey30")),
  header_style = xlsx_style(fill = "#1F4E78", font_color = "white")
)
variants <- list(`defaults` = list(), `defaults + formats and styles` = styled)

out_dir <- tempfile("styles-cost-")
dir.create(out_dir)
path <- file.path(out_dir, "out.xlsx")
timing <- time_variants(variants, rounds, x, path)
times <- timing$times
sizes <- timing$sizes

# The peers with the same formats: writexl 2.x through column specs,
# openxlsx through one style per column added to every data row.
peers <- list()
if (peer_rounds > 0 && requireNamespace("writexl", quietly = TRUE) &&
    exists("xl_sheet", asNamespace("writexl"))) {
  wx <- asNamespace("writexl")
  column_format <- function(col, ...) wx$xl_col_spec(col, format = wx$xl_format(...))
  sheet <- wx$xl_sheet(x, cols = list(
    column_format("unif", wx$xl_num_format("0.0%")),
    column_format("count", wx$xl_num_format("#,##0"), wx$xl_font(bold = TRUE)),
    column_format("price", wx$xl_num_format("#,##0.00"), wx$xl_fill(background = "#FFF2CC")),
    column_format("word", wx$xl_font(italic = TRUE, color = "#4D4D4D"))))
  peers$`writexl 2.x, xl_sheet column formats` <- function() {
    wx$write_xlsx(list(Sheet1 = sheet), path)
  }
}
if (peer_rounds > 0 && requireNamespace("openxlsx", quietly = TRUE)) {
  peers$`openxlsx, addStyle per column` <- function() {
    wb <- openxlsx::createWorkbook()
    openxlsx::addWorksheet(wb, "Sheet1")
    openxlsx::writeData(wb, 1, x, headerStyle = openxlsx::createStyle(
      fgFill = "#1F4E78", fontColour = "white", textDecoration = "bold"))
    rows <- seq_len(nrow(x)) + 1L
    add <- function(col, style) {
      openxlsx::addStyle(wb, 1, style, rows = rows, cols = match(col, names(x)))
    }
    add("unif", openxlsx::createStyle(numFmt = "0.0%"))
    add("count", openxlsx::createStyle(numFmt = "#,##0", textDecoration = "bold"))
    add("price", openxlsx::createStyle(numFmt = "#,##0.00", fgFill = "#FFF2CC"))
    add("word", openxlsx::createStyle(textDecoration = "italic", fontColour = "#4D4D4D"))
    openxlsx::saveWorkbook(wb, path, overwrite = TRUE)
  }
}
peer_times <- vapply(peers, function(f) {
  median(vapply(seq_len(peer_rounds), function(i) timed(f)[["wall"]], numeric(1)))
}, numeric(1))

med <- apply(times, c(2, 3), median)
base <- med["defaults", ]
cat(sprintf("1M x 11, %d alternating rounds (peers %d), load average %s\n\n",
            rounds, peer_rounds,
            paste(readLines("/proc/loadavg", warn = FALSE), collapse = "")))
cat("| write | median wall s | vs defaults | median CPU s | vs defaults | output MiB |\n")
cat("|---|--:|--:|--:|--:|--:|\n")
for (n in names(variants)) {
  cat(sprintf("| %s | %.3f | %.3fx | %.3f | %.3fx | %.1f |\n", n,
              med[n, "wall"], med[n, "wall"] / base[["wall"]],
              med[n, "cpu"], med[n, "cpu"] / base[["cpu"]], sizes[[n]] / 2^20))
}
for (n in names(peer_times)) {
  cat(sprintf("| %s | %.2f | %.1fx tabweave's formatted write | | | |\n", n,
              peer_times[[n]],
              peer_times[[n]] / med["defaults + formats and styles", "wall"]))
}
unlink(out_dir, recursive = TRUE)
