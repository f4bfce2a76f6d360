# What number formats, styles and conditional formats cost on the 1M x 11
# table: the default write beside the same write with formats and styles on
# four columns and a styled header, and beside that write with two
# conditional formats (and a table, where write_xlsx() makes them), in one
# process with alternating rounds; then writexl 2.x and openxlsx doing the
# same formatting, for scale.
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
# A highlighting rule on one column and a colour scale on another.
rules <- list(price = xlsx_rule_cell("<", 0),
              norm = xlsx_color_scale(c("#F8696B", "#FFEB84", "#63BE7B")))
tables <- "table" %in% names(formals(write_xlsx))
report <- c(styled, list(conditional_formats = rules),
            if (tables) list(table = TRUE))
report_name <- paste0("formats and styles", if (tables) ", a table",
                      " and two conditional formats")
variants <- list(`defaults` = list(), `defaults + formats and styles` = styled)
variants[[report_name]] <- report

out_dir <- tempfile("styles-cost-")
dir.create(out_dir)
path <- file.path(out_dir, "out.xlsx")
timing <- time_variants(variants, rounds, x, path)
times <- timing$times
sizes <- timing$sizes

# The peers with the same formats: writexl 2.x through its column settings,
# openxlsx through one style per column added to every data row; each also
# with the table and rules where tabweave's write has them.
last_row <- nrow(x) + 1L
peers <- list()
if (peer_rounds > 0 && requireNamespace("writexl", quietly = TRUE) &&
    exists("xl_sheet", asNamespace("writexl"))) {
  wx <- asNamespace("writexl")
  column_format <- function(col, ...) wx$xl_col_spec(col, format = wx$xl_format(...))
  columns <- list(
    column_format("unif", wx$xl_num_format("0.0%")),
    column_format("count", wx$xl_num_format("#,##0"), wx$xl_font(bold = TRUE)),
    column_format("price", wx$xl_num_format("#,##0.00"), wx$xl_fill(background = "#FFF2CC")),
    column_format("word", wx$xl_font(italic = TRUE, color = "#4D4D4D")))
  sheet <- wx$xl_sheet(x, cols = columns)
  peers$`writexl 2.x, xl_sheet column formats` <- function() {
    wx$write_xlsx(list(Sheet1 = sheet), path)
  }
  column_range <- function(col) {
    letter <- LETTERS[match(col, names(x))]
    sprintf("%s2:%s%d", letter, letter, last_row)
  }
  report_sheet <- wx$xl_sheet(x, cols = columns, conditional = list(
    wx$xl_cond_cell(column_range("price"), criteria = "<", value = 0,
                    format = wx$xl_format(wx$xl_fill(background = "#FFC7CE"),
                                          wx$xl_font(color = "#9C0006"))),
    wx$xl_cond_scale(column_range("norm"), colors = c("#F8696B", "#FFEB84", "#63BE7B"))),
    table = if (tables) wx$xl_table())
  peers[[paste("writexl 2.x,", report_name)]] <- function() {
    wx$write_xlsx(list(Sheet1 = report_sheet), path)
  }
}
if (peer_rounds > 0 && requireNamespace("openxlsx", quietly = TRUE)) {
  openxlsx_styled <- function(report) {
    wb <- openxlsx::createWorkbook()
    openxlsx::addWorksheet(wb, "Sheet1")
    header <- openxlsx::createStyle(fgFill = "#1F4E78", fontColour = "white",
                                    textDecoration = "bold")
    if (report && tables) {
      openxlsx::writeDataTable(wb, 1, x, headerStyle = header)
    } else {
      openxlsx::writeData(wb, 1, x, headerStyle = header)
    }
    rows <- seq_len(nrow(x)) + 1L
    add <- function(col, style) {
      openxlsx::addStyle(wb, 1, style, rows = rows, cols = match(col, names(x)))
    }
    add("unif", openxlsx::createStyle(numFmt = "0.0%"))
    add("count", openxlsx::createStyle(numFmt = "#,##0", textDecoration = "bold"))
    add("price", openxlsx::createStyle(numFmt = "#,##0.00", fgFill = "#FFF2CC"))
    add("word", openxlsx::createStyle(textDecoration = "italic", fontColour = "#4D4D4D"))
    if (report) {
      column <- function(col) match(col, names(x))
      openxlsx::conditionalFormatting(
        wb, 1, cols = column("price"), rows = rows, rule = "<0",
        style = openxlsx::createStyle(bgFill = "#FFC7CE", fontColour = "#9C0006"))
      openxlsx::conditionalFormatting(
        wb, 1, cols = column("norm"), rows = rows, type = "colourScale",
        style = c("#F8696B", "#FFEB84", "#63BE7B"))
    }
    openxlsx::saveWorkbook(wb, path, overwrite = TRUE)
  }
  peers$`openxlsx, addStyle per column` <- function() openxlsx_styled(FALSE)
  peers[[paste("openxlsx,", report_name)]] <- function() openxlsx_styled(TRUE)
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
# Each peer beside tabweave's write of the same formatting.
for (n in names(peer_times)) {
  ours <- if (grepl("conditional", n)) report_name else "defaults + formats and styles"
  cat(sprintf("| %s | %.2f | %.1fx tabweave's write of it | | | |\n", n,
              peer_times[[n]], peer_times[[n]] / med[ours, "wall"]))
}
if (!tables) {
  cat("\nwrite_xlsx() has no `table` argument here: the writes are without a table.\n")
}
unlink(out_dir, recursive = TRUE)
