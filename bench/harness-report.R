# Turns the benchmark's result tables into the markdown report.  Sourced by
# harness-main.R; can also be run on saved results:
#   Rscript bench/harness-report.R workdir=build/bench [out=report.md]

fmt_s <- function(v) {
  ifelse(is.na(v), "-",
         ifelse(v < 0.1, sprintf("%.4f", v), ifelse(v < 10, sprintf("%.3f", v), sprintf("%.1f", v))))
}
fmt_mib <- function(bytes) ifelse(is.na(bytes), "-", sprintf("%.1f", bytes / 2^20))
fmt_ratio <- function(r) ifelse(is.na(r), "-", sprintf("%.2fx", r))
md_row <- function(...) paste0("| ", paste(..., sep = " | "), " |")

table_label <- function(name) {
  lab <- vapply(name, function(n) {
    if (!is.null(BENCH_TABLES[[n]])) BENCH_TABLES[[n]]$label else n
  }, "")
  unname(lab)
}

bench_report <- function(summary_rows, scaling, machine) {
  s <- summary_rows
  # Results of older harness versions lack the fresh-process columns.
  for (col in c("fresh_s", "fresh_cpu_s", "write_add_kib")) if (is.null(s[[col]])) s[[col]] <- NA
  s$added_kib <- ifelse(is.na(s$write_add_kib), s$peak_kib - s$baseline_kib, s$write_add_kib)
  md <- c("# tabweave benchmark", "",
          sprintf("- Machine: %s, nproc %d%s; threads used: %d (tabweave via OMP_NUM_THREADS, fwrite via nThread)",
                  machine$cpu, as.integer(machine$nproc),
                  if (!is.null(machine$usable) && machine$usable < machine$nproc)
                    sprintf(", the run allowed on %d of them", as.integer(machine$usable)) else "",
                  as.integer(machine$threads)),
          sprintf("- %s; tabweave %s (compressor: %s, default level 1); %s",
                  machine$r, machine$commit, machine$compressor,
                  paste(sprintf("%s %s", names(machine$versions), machine$versions), collapse = ", ")),
          sprintf("- %s. Time: median of %d runs after one warm-up write, all tools in one process, interleaved round by round in the order tabweave, writexl, openxlsx, fwrite (a tool whose warm-up took over %g s gets %d runs). fwrite writes uncompressed CSV as the raw-text yardstick.",
                  machine$date, as.integer(machine$runs), machine$slow_s, as.integer(machine$slow_runs)),
          "- Ratio vs tabweave = tool median / tabweave median (above 1: tabweave is faster). cpu s = median user + system time of the writing process during the write (above the wall time: several threads at work).",
          sprintf("- Load average (1, 5, 15 min) at start: %s; at end: %s. Other work on the machine inflates the wall times.",
                  machine$load_start, machine$load_end),
          "- Fresh-process s: wall time of the single write in the memory process below (a new process: no warm-up, no memory left mapped by earlier writes).",
          "- Peak RSS: `/usr/bin/time -v` maximum resident set size of a separate Rscript that loads the tools and the table from .rds and writes once; the load-only row is the same process without the write. \"Added by write\": peak during the write (VmHWM reset through /proc/self/clear_refs just before it) minus the resident size just before it; where the reset is unavailable, peak minus the load-only peak. MiB = 2^20 bytes.",
          "- Readable: outputs read back outside the timed runs (xlsx: readxl, first 1,000 rows compared with the source and the row count checked; csv: fread for the row count, read.csv for the sample).",
          "")
  md <- c(md, md_row("table", "tool", "runs", "median s", "ratio vs tabweave", "cpu s",
                     "fresh-process s", "peak RSS MiB", "added by write MiB", "output MiB", "readable"),
          md_row("---", "---", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---:", "---"))
  for (tb in unique(s$table)) {
    rows <- s[s$table == tb, ]
    tw <- rows$median_s[rows$tool == "tabweave"]
    tw <- if (length(tw) == 1) tw else NA
    for (i in seq_len(nrow(rows))) {
      r <- rows[i, ]
      md <- c(md, md_row(table_label(tb), r$tool, r$runs, fmt_s(r$median_s),
                         if (r$tool == "tabweave") "1.00x" else fmt_ratio(r$median_s / tw),
                         fmt_s(r$cpu_s), fmt_s(r$fresh_s),
                         fmt_mib(r$peak_kib * 1024), fmt_mib(r$added_kib * 1024),
                         fmt_mib(r$bytes), r$check))
    }
    md <- c(md, md_row(table_label(tb), "(load only)", "", "", "", "", "", fmt_mib(rows$baseline_kib[1] * 1024),
                       "", "", ""))
  }

  slow <- s[!is.na(s$runs) & s$runs > 0 & s$runs < machine$runs, ]
  if (nrow(slow)) {
    md <- c(md, "", paste0("Fewer runs: ", paste(sprintf("%s on %s: %d runs (warm-up %.0f s)",
      slow$tool, table_label(slow$table), as.integer(slow$runs), slow$warmup_s), collapse = "; "), "."))
  }
  skipped <- s[!is.na(s$check) & grepl("^skipped", s$check), ]
  if (nrow(skipped)) {
    md <- c(md, "", paste0("Skipped (--skip-slow): ", paste(sprintf("%s on %s", skipped$tool,
      table_label(skipped$table)), collapse = "; "), "."))
  }

  # Per table: the memory the write adds beside the peers', and the time
  # beside the compression floor of the same text.
  if (is.null(s$floor_s)) s$floor_s <- NA
  pick <- function(rows, tool, col) {
    v <- rows[[col]][rows$tool == tool]
    if (length(v) == 1) v else NA
  }
  md <- c(md, "", "## Memory added by the write, and time beside the compression floor", "",
          "Added by write as in the table above (fresh process, peak reset just before the write). Floor: the worksheet text tabweave wrote, compressed alone by floor_bench with the same compressor at level 1 on the same threads, from memory, once per round right after tabweave's write (median). Targets: added at most writexl's, and at most 16 MiB on 1M x 11 and text 1M x 4; 1M x 11 at most 1.4x the floor.", "",
          md_row("table", "tabweave MiB", "writexl MiB", "openxlsx MiB", "added <= writexl",
                 "tabweave s", "floor s", "tabweave / floor"),
          md_row("---", "---:", "---:", "---:", "---", "---:", "---:", "---:"))
  for (tb in unique(s$table)) {
    rows <- s[s$table == tb, ]
    a_tw <- pick(rows, "tabweave", "added_kib")
    a_wx <- pick(rows, "writexl", "added_kib")
    t_tw <- pick(rows, "tabweave", "median_s")
    t_fl <- pick(rows, "tabweave", "floor_s")
    md <- c(md, md_row(table_label(tb), fmt_mib(a_tw * 1024), fmt_mib(a_wx * 1024),
                       fmt_mib(pick(rows, "openxlsx", "added_kib") * 1024),
                       ifelse(is.na(a_tw) | is.na(a_wx), "-", ifelse(a_tw <= a_wx, "yes", "NO")),
                       fmt_s(t_tw), fmt_s(t_fl), fmt_ratio(t_tw / t_fl)))
  }

  # Targets on the 1M x 11 table.
  big <- s[s$table == "rows1m", ]
  big$added_kib <- s$added_kib[s$table == "rows1m"]
  get <- function(tool, col) { v <- big[[col]][big$tool == tool]; if (length(v) == 1) v else NA }
  if (nrow(big) && !is.na(get("tabweave", "median_s"))) {
    tw_t <- get("tabweave", "median_s")
    tw_c <- get("tabweave", "cpu_s")
    yes <- function(ok) ifelse(is.na(ok), "n/a", ifelse(ok, "yes", "NO"))
    r_wx <- get("writexl", "median_s") / tw_t
    r_ox <- get("openxlsx", "median_s") / tw_t
    r_fw <- tw_t / get("fwrite", "median_s")
    m_tw <- get("tabweave", "peak_kib")
    m_wx <- get("writexl", "peak_kib")
    o_r <- get("tabweave", "bytes") / get("writexl", "bytes")
    md <- c(md, "", "## Targets on 1M x 11", "",
            "Met is judged on wall time; the cpu-time ratio is less sensitive to other load on the machine.", "",
            md_row("target", "measured", "by cpu time", "met"), md_row("---", "---:", "---:", "---"),
            md_row("time: writexl / tabweave >= 20", fmt_ratio(r_wx),
                   fmt_ratio(get("writexl", "cpu_s") / tw_c), yes(r_wx >= 20)),
            md_row("time: openxlsx / tabweave >= 40", fmt_ratio(r_ox),
                   fmt_ratio(get("openxlsx", "cpu_s") / tw_c), yes(r_ox >= 40)),
            md_row("time: tabweave / fwrite <= 2.5", fmt_ratio(r_fw),
                   fmt_ratio(tw_c / get("fwrite", "cpu_s")), yes(r_fw <= 2.5)),
            md_row("peak RSS: tabweave <= writexl",
                   sprintf("%s vs %s MiB (added by write: %s vs %s)", fmt_mib(m_tw * 1024), fmt_mib(m_wx * 1024),
                           fmt_mib(get("tabweave", "added_kib") * 1024),
                           fmt_mib(get("writexl", "added_kib") * 1024)),
                   "", yes(m_tw <= m_wx)),
            md_row("fresh process: writexl / tabweave >= 20",
                   fmt_ratio(get("writexl", "fresh_s") / get("tabweave", "fresh_s")),
                   fmt_ratio(get("writexl", "fresh_cpu_s") / get("tabweave", "fresh_cpu_s")),
                   yes(get("writexl", "fresh_s") / get("tabweave", "fresh_s") >= 20)),
            md_row("output: tabweave / writexl <= 1.2", fmt_ratio(o_r), "", yes(o_r <= 1.2)))
  }

  if (!is.null(scaling) && nrow(scaling)) {
    md <- c(md, "", sprintf("## Thread scaling on %s (separate processes, median of %d runs after a warm-up)",
                            table_label(scaling$table[1]), as.integer(scaling$runs[1])), "",
            md_row("tool", "1 thread s", "2 threads s", "speed-up"), md_row("---", "---:", "---:", "---:"))
    for (tool in unique(scaling$tool)) {
      a <- scaling$median_s[scaling$tool == tool & scaling$threads == 1]
      b <- scaling$median_s[scaling$tool == tool & scaling$threads == 2]
      md <- c(md, md_row(tool, fmt_s(a), fmt_s(b), fmt_ratio(a / b)))
    }
  }

  # Time per row on the two largest row-oriented tables.
  mixed <- intersect(c("rows10k", "rows100k", "rows1m"), unique(s$table))
  if (length(mixed) >= 2) {
    pair <- tail(mixed, 2)
    nrows <- vapply(pair, function(t) BENCH_TABLES[[t]]$rows, 0)
    md <- c(md, "", "## Time per row", "",
            md_row("tool", sprintf("%s ns/row", table_label(pair[1])), sprintf("%s ns/row", table_label(pair[2])),
                   "larger / smaller"),
            md_row("---", "---:", "---:", "---:"))
    for (tool in unique(s$tool)) {
      v <- vapply(seq_along(pair), function(i) {
        m <- s$median_s[s$table == pair[i] & s$tool == tool]
        if (length(m) == 1) m / nrows[i] * 1e9 else NA
      }, 0)
      md <- c(md, md_row(tool, ifelse(is.na(v[1]), "-", sprintf("%.0f", v[1])),
                         ifelse(is.na(v[2]), "-", sprintf("%.0f", v[2])), fmt_ratio(v[2] / v[1])))
    }
  }
  md
}

if (sys.nframe() == 0L) {
  raw <- commandArgs(trailingOnly = TRUE)
  here <- dirname(sub("^--file=", "", grep("^--file=", commandArgs(FALSE), value = TRUE)))
  source(file.path(here, "harness-common.R"))
  args <- parse_kv_args(raw)
  resdir <- file.path(args$workdir, "results")
  summary_rows <- read.csv(file.path(resdir, "summary.csv"), stringsAsFactors = FALSE)
  scf <- file.path(resdir, "scaling.csv")
  scaling <- if (file.exists(scf)) read.csv(scf, stringsAsFactors = FALSE) else NULL
  md <- bench_report(summary_rows, scaling, readRDS(file.path(resdir, "machine.rds")))
  if (!is.null(args$out)) writeLines(md, args$out)
  cat(md, sep = "\n")
}
