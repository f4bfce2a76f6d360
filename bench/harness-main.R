# Benchmark driver, started by bench/run-bench.sh (which installs what it
# needs and sets R_LIBS and OMP_NUM_THREADS).  Arguments are key=value:
#   common=  path of harness-common.R     workdir=  scratch folder
#   tables=  comma list of table names    tools=    comma list of tools
#   runs=    timed runs per tool          threads=  thread count in use
#   skip_slow=0|1  leave openxlsx out on the 1M-row tables
#   slow_s=  warm-up seconds above which a tool gets only slow_runs runs
#   slow_runs=  scaling_runs=  results_md=  machine facts: cpu=, commit=,
#   compressor=
#   floor=   path of the floor_bench program ("" or absent: no floor)
raw <- commandArgs(trailingOnly = TRUE)
common <- sub("^common=", "", grep("^common=", raw, value = TRUE))
source(common)
source(file.path(dirname(common), "harness-report.R"))
args <- parse_kv_args(raw)

workdir <- args$workdir
tables <- strsplit(args$tables, ",", fixed = TRUE)[[1]]
tools <- strsplit(args$tools, ",", fixed = TRUE)[[1]]
tools <- BENCH_TOOLS[BENCH_TOOLS %in% tools]
runs <- as.integer(args$runs)
threads <- as.integer(args$threads)
skip_slow <- identical(args$skip_slow, "1")
slow_s <- as.numeric(args$slow_s)
slow_runs <- as.integer(args$slow_runs)
scaling_runs <- as.integer(args$scaling_runs)
stopifnot(all(tables %in% names(BENCH_TABLES)), runs >= 1, threads >= 1)

loadavg <- function() paste(strsplit(readLines("/proc/loadavg"), " ")[[1]][1:3], collapse = " ")
load_start <- loadavg()
for (d in c("data", "out", "results")) dir.create(file.path(workdir, d), recursive = TRUE, showWarnings = FALSE)
resdir <- file.path(workdir, "results")
unlink(file.path(resdir, "*.csv"))

say <- function(...) {
  cat(format(Sys.time(), "[%H:%M:%S] "), sprintf(...), "\n", sep = "")
  flush(stdout())
}

rscript <- file.path(R.home("bin"), "Rscript")
child_script <- file.path(dirname(common), "harness-child.R")

# Runs harness-child.R under /usr/bin/time -v; returns the peak resident set
# size in KiB and the child's output lines.
run_child <- function(mode, name, tool = "", child_runs = 0L, env_threads = threads) {
  timef <- tempfile(fileext = ".time")
  on.exit(unlink(timef))
  out <- file.path(workdir, "out", sprintf("%s.child.%s", name,
                                            if (nzchar(tool)) TOOL_EXT[[tool]] else "none"))
  cargs <- c("-v", "-o", shQuote(timef), shQuote(rscript), "--vanilla", shQuote(child_script),
             shQuote(paste0("common=", common)), paste0("mode=", mode),
             shQuote(paste0("rds=", table_rds(workdir, name))),
             paste0("tool=", tool), shQuote(paste0("out=", out)),
             paste0("threads=", env_threads), paste0("runs=", child_runs),
             paste0("tools=", paste(tools, collapse = ",")))
  lines <- suppressWarnings(system2("/usr/bin/time", cargs, stdout = TRUE, stderr = TRUE,
                                    env = paste0("OMP_NUM_THREADS=", env_threads)))
  status <- attr(lines, "status")
  if ((!is.null(status) && status != 0) || !any(lines == "CHILD-OK")) {
    stop("child process failed (", mode, " ", name, " ", tool, "):\n",
         paste(tail(lines, 20), collapse = "\n"), call. = FALSE)
  }
  tv <- readLines(timef)
  rss <- as.numeric(sub(".*: *", "", grep("Maximum resident set size", tv, value = TRUE)))
  list(rss_kib = rss, lines = lines)
}

# ---- verification of outputs (outside the timed runs) --------------------
count_mismatches <- function(a, b) {
  if (is.factor(a)) a <- as.character(a)
  if (is.character(a)) {
    b <- as.character(b)
    a[is.na(a)] <- ""
    b[is.na(b)] <- ""
    return(sum(a != b))
  }
  if (is.logical(a)) {
    b <- as.logical(b)
    both <- !is.na(a) & !is.na(b)
    return(sum(is.na(a) != is.na(b)) + sum(a[both] != b[both]))
  }
  a <- as.numeric(a)
  b <- suppressWarnings(as.numeric(b))
  both <- !is.na(a) & !is.na(b)
  sum(is.na(a) != is.na(b)) + sum(abs(a[both] - b[both]) > 1e-12 * pmax(1, abs(a[both])))
}

verify_output <- function(tool, path, x) {
  n <- nrow(x)
  k <- ncol(x)
  m <- min(n, 1000L)
  if (TOOL_EXT[[tool]] == "csv") {
    # fread counts the rows; read.csv reads the sample, since fread leaves
    # some doubled quotes inside quoted fields undoubled.
    rows_ok <- nrow(data.table::fread(path, select = 1L, showProgress = FALSE)) == n
    r <- utils::read.csv(path, nrows = m, na.strings = "", strip.white = FALSE,
                         check.names = FALSE, stringsAsFactors = FALSE, encoding = "UTF-8")
  } else {
    r <- readxl::read_xlsx(path, n_max = m, guess_max = m, trim_ws = FALSE, progress = FALSE)
    # The header plus n - 1 data rows skipped leaves exactly the last row.
    last <- readxl::read_xlsx(path, skip = n, col_names = FALSE, trim_ws = FALSE,
                              progress = FALSE, .name_repair = "minimal")
    rows_ok <- nrow(r) == m && nrow(last) == 1L
  }
  problems <- character()
  if (!rows_ok) problems <- c(problems, "row count")
  if (ncol(r) != k || !identical(names(r), names(x))) {
    problems <- c(problems, sprintf("columns %d/%d", ncol(r), k))
  } else {
    bad <- sum(mapply(count_mismatches, x[seq_len(nrow(r)), , drop = FALSE], r))
    if (bad > 0) problems <- c(problems, sprintf("%d values differ", bad))
  }
  if (length(problems)) paste("FAIL:", paste(problems, collapse = ", ")) else "ok"
}

# ---- data -----------------------------------------------------------------
for (name in tables) {
  rds <- table_rds(workdir, name)
  if (!file.exists(rds)) {
    say("generating %s", BENCH_TABLES[[name]]$label)
    x <- make_table(name)
    saveRDS(x, rds, compress = FALSE)
    rm(x)
    invisible(gc())
  }
}

# ---- the compression floor ------------------------------------------------
floor_program <- if (is.null(args$floor)) "" else args$floor
floor_on <- nzchar(floor_program) && file.exists(floor_program)

# The worksheet text of a written workbook, its sheets one after the other,
# in a file for floor_bench.
worksheet_text <- function(xlsx, name) {
  dir <- file.path(workdir, "out", paste0(name, ".unzipped"))
  unlink(dir, recursive = TRUE)
  members <- grep("^xl/worksheets/sheet[0-9]+[.]xml$", utils::unzip(xlsx, list = TRUE)$Name,
                  value = TRUE)
  utils::unzip(xlsx, files = members, exdir = dir)
  out <- file.path(workdir, "out", paste0(name, ".sheets.xml"))
  file.create(out)
  ok <- file.append(out, file.path(dir, members))
  unlink(dir, recursive = TRUE)
  if (!all(ok)) stop("could not gather the worksheets of ", xlsx, call. = FALSE)
  out
}

# One timed run of floor_bench on `text` (after an untimed one in the same
# process), in seconds.
floor_seconds <- function(text) {
  lines <- system2(floor_program, c(shQuote(text), threads, 1), stdout = TRUE)
  as.numeric(strsplit(trimws(sub("^FLOOR", "", grep("^FLOOR", lines, value = TRUE))), " +")[[1]])
}

# ---- per table: timing, verification, memory -----------------------------
timing <- data.frame()
summary_rows <- data.frame()
write_results <- function() {
  write.csv(timing, file.path(resdir, "timing.csv"), row.names = FALSE)
  write.csv(summary_rows, file.path(resdir, "summary.csv"), row.names = FALSE)
}

for (name in tables) {
  table_def <- BENCH_TABLES[[name]]
  x <- readRDS(table_rds(workdir, name))
  active <- tools
  skipped <- character()
  if (skip_slow && table_def$rows >= 1e6 && "openxlsx" %in% active) {
    active <- setdiff(active, "openxlsx")
    skipped <- "openxlsx"
  }
  paths <- setNames(file.path(workdir, "out", sprintf("%s.%s.%s", name, active, TOOL_EXT[active])),
                    active)
  one_write <- function(tool) {
    unlink(paths[[tool]])
    invisible(gc())
    c0 <- proc.time()
    t0 <- now_s()
    write_with(tool, x, paths[[tool]], threads)
    wall <- now_s() - t0
    c(wall = wall, cpu = sum((proc.time() - c0)[c("user.self", "sys.self")]))
  }

  say("%s: warm-up (%s)", table_def$label, paste(active, collapse = ", "))
  warm <- vapply(active, function(t) one_write(t)[["wall"]], 0)
  nruns <- setNames(ifelse(warm > slow_s, pmin(runs, slow_runs), runs), active)
  say("%s: warm-up s: %s", table_def$label, paste(sprintf("%s %.3f", active, warm), collapse = ", "))
  # The compression floor of the very text tabweave wrote: its worksheets
  # compressed alone, on the same threads, once per round right after
  # tabweave's write.
  sheet_text <- if (floor_on && "tabweave" %in% active) worksheet_text(paths[["tabweave"]], name)
  times <- setNames(lapply(active, function(t) numeric()), active)
  cpus <- times
  floors <- numeric()
  for (i in seq_len(max(nruns))) {
    for (tool in active) {
      if (i > nruns[[tool]]) next
      r <- one_write(tool)
      times[[tool]] <- c(times[[tool]], r[["wall"]])
      cpus[[tool]] <- c(cpus[[tool]], r[["cpu"]])
      if (tool == "tabweave" && !is.null(sheet_text)) floors <- c(floors, floor_seconds(sheet_text))
    }
    say("%s: round %d/%d done", table_def$label, i, max(nruns))
  }
  unlink(sheet_text)
  for (tool in active) {
    timing <- rbind(timing, data.frame(table = name, tool = tool, run = seq_along(times[[tool]]),
                                       seconds = times[[tool]], cpu_seconds = cpus[[tool]]))
  }
  sizes <- vapply(active, function(t) file.size(paths[[t]]), 0)
  say("%s: verifying outputs", table_def$label)
  checks <- vapply(active, function(t) verify_output(t, paths[[t]], x), "")
  unlink(paths)
  rm(x)
  invisible(gc())

  say("%s: peak memory in separate processes", table_def$label)
  base <- run_child("baseline", name)$rss_kib
  mem <- lapply(active, function(t) {
    res <- run_child("write", name, t)
    w <- as.numeric(strsplit(trimws(sub("^WRITE", "", grep("^WRITE", res$lines, value = TRUE))), " +")[[1]])
    c(rss = res$rss_kib, fresh_s = w[1], fresh_cpu_s = w[2], write_add_kib = w[4] - w[3])
  })
  mem <- do.call(rbind, mem)
  rss <- mem[, "rss"]

  summary_rows <- rbind(summary_rows, data.frame(
    table = name, tool = c(active, skipped),
    runs = c(nruns[active], rep(0L, length(skipped))),
    warmup_s = c(warm, rep(NA, length(skipped))),
    median_s = c(vapply(active, function(t) median(times[[t]]), 0), rep(NA, length(skipped))),
    min_s = c(vapply(active, function(t) min(times[[t]]), 0), rep(NA, length(skipped))),
    cpu_s = c(vapply(active, function(t) median(cpus[[t]]), 0), rep(NA, length(skipped))),
    fresh_s = c(mem[, "fresh_s"], rep(NA, length(skipped))),
    fresh_cpu_s = c(mem[, "fresh_cpu_s"], rep(NA, length(skipped))),
    peak_kib = c(rss, rep(NA, length(skipped))),
    write_add_kib = c(mem[, "write_add_kib"], rep(NA, length(skipped))),
    baseline_kib = base,
    bytes = c(sizes, rep(NA, length(skipped))),
    check = c(checks, rep("skipped (--skip-slow)", length(skipped))),
    floor_s = c(ifelse(active == "tabweave" & length(floors) > 0, median(floors), NA),
                rep(NA, length(skipped))),
    stringsAsFactors = FALSE))
  write_results()
  say("%s: done", table_def$label)
}

# ---- scaling: tabweave at 1 and 2 threads, separate processes -----------
mixed <- tables[vapply(tables, function(t) BENCH_TABLES[[t]]$kind == "mixed", TRUE)]
scaling <- data.frame()
if (length(mixed) && "tabweave" %in% tools) {
  sname <- mixed[which.max(vapply(mixed, function(t) BENCH_TABLES[[t]]$rows, 0))]
  stools <- intersect(c("tabweave", "fwrite"), tools)
  for (th in 1:2) {
    for (tool in stools) {
      say("scaling: %s on %s at %d thread(s)", tool, BENCH_TABLES[[sname]]$label, th)
      res <- run_child("time", sname, tool, child_runs = scaling_runs, env_threads = th)
      tl <- grep("^TIMES", res$lines, value = TRUE)
      ts <- as.numeric(strsplit(trimws(sub("^TIMES", "", tl)), " +")[[1]])
      scaling <- rbind(scaling, data.frame(table = sname, tool = tool, threads = th,
                                           runs = length(ts), median_s = median(ts)))
    }
  }
  write.csv(scaling, file.path(resdir, "scaling.csv"), row.names = FALSE)
}

# ---- report ---------------------------------------------------------------
versions <- vapply(unique(c(TOOL_PACKAGE[tools], "readxl")), function(p)
  tryCatch(as.character(packageVersion(p)), error = function(e) "-"), "")
# The CPUs this process may run on (a taskset or a container can allow
# fewer than the machine has), beside the machine's count.
usable_cpus <- function() {
  allowed <- tryCatch(parallel::mcaffinity(), error = function(e) NULL)
  if (length(allowed) > 0) length(allowed) else parallel::detectCores()
}
machine <- list(
  cpu = args$cpu, nproc = parallel::detectCores(), usable = usable_cpus(), threads = threads,
  r = R.version.string, versions = versions, commit = args$commit,
  compressor = args$compressor, date = format(Sys.time(), "%Y-%m-%d %H:%M %Z"),
  runs = runs, slow_s = slow_s, slow_runs = slow_runs, skip_slow = skip_slow,
  scaling_runs = scaling_runs, load_start = load_start, load_end = loadavg())
saveRDS(machine, file.path(resdir, "machine.rds"))
md <- bench_report(summary_rows, scaling, machine)
cat("\n", md, sep = "\n")
writeLines(md, args$results_md)
say("report written to %s", args$results_md)
