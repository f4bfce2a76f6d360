# Shared by the benchmark driver and its child processes: the generated
# tables, the writers under test and small helpers.  Sourced, never run.

# Bump when a generator changes so cached .rds files are rebuilt.
BENCH_DATA_VERSION <- 2L

BENCH_TABLES <- list(
  rows10k  = list(label = "10k x 11",      rows = 1e4, kind = "mixed"),
  rows100k = list(label = "100k x 11",     rows = 1e5, kind = "mixed"),
  rows1m   = list(label = "1M x 11",       rows = 1e6, kind = "mixed"),
  wide     = list(label = "wide 1k x 1k",  rows = 1e3, kind = "wide"),
  text1m   = list(label = "text 1M x 4",   rows = 1e6, kind = "text")
)

# Order in which the tools run inside every round, and in the report.
BENCH_TOOLS <- c("tabweave", "writexl", "openxlsx", "fwrite")
TOOL_PACKAGE <- c(tabweave = "tabweave", writexl = "writexl",
                  openxlsx = "openxlsx", fwrite = "data.table")
TOOL_EXT <- c(tabweave = "xlsx", writexl = "xlsx", openxlsx = "xlsx",
              fwrite = "csv")

# One write of `x` to `path`.  `threads` only matters for fwrite: tabweave
# takes its thread count from OMP_NUM_THREADS, set before the process starts.
write_with <- function(tool, x, path, threads) {
  switch(tool,
    tabweave = tabweave::write_xlsx(x, path),
    writexl  = writexl::write_xlsx(x, path),
    openxlsx = openxlsx::write.xlsx(x, path, overwrite = TRUE),
    fwrite   = data.table::fwrite(x, path, nThread = threads),
    stop("unknown tool ", tool))
  invisible(NULL)
}

# Loads every tool's namespace, so a measuring process and its baseline
# differ only by the write itself.
load_tool_namespaces <- function(tools) {
  for (t in tools) loadNamespace(TOOL_PACKAGE[[t]])
}

with_missing <- function(v, p = 0.05) {
  v[sample.int(length(v), round(length(v) * p))] <- NA
  v
}

# n strings of min_len to max_len characters drawn from the one-byte
# characters `alphabet`: cut from one long random string, which is much
# faster than pasting characters together.
random_strings <- function(n, min_len, max_len, alphabet) {
  lens <- if (min_len == max_len) rep(min_len, n) else sample(min_len:max_len, n, replace = TRUE)
  ends <- cumsum(lens)
  codes <- as.raw(utf8ToInt(paste(alphabet, collapse = "")))
  big <- rawToChar(sample(codes, ends[n], replace = TRUE))
  substring(big, ends - lens + 1L, ends)
}

make_mixed <- function(n) {
  words <- c("alpha", "bravo", "cedar", "delta", "ember", "fjord", "gamma", "heron")
  x <- data.frame(
    unif     = runif(n),
    norm     = rnorm(n),
    price    = round(runif(n, -5000, 5000), 2),
    bigint   = round(runif(n, -1e12, 1e12)),
    count    = sample.int(1000L, n, replace = TRUE),
    id       = seq_len(n),
    wideint  = as.integer(round(runif(n, -2e9, 2e9))),
    word     = sample(words, n, replace = TRUE),
    code     = random_strings(n, 12L, 12L, c(letters, LETTERS)),
    flag     = sample(c(TRUE, FALSE), n, replace = TRUE),
    category = factor(sample(month.name, n, replace = TRUE), levels = month.name),
    stringsAsFactors = FALSE
  )
  x[] <- lapply(x, with_missing)
  x
}

make_wide <- function(n, cols = 1000L) {
  x <- as.data.frame(matrix(rnorm(n * cols), nrow = n))
  names(x) <- sprintf("v%04d", seq_len(cols))
  x
}

make_text <- function(n) {
  # Printable ASCII including the characters markup must escape.
  alphabet <- c(letters, LETTERS, 0:9, " ", ".", ",", "-", "&", "<", ">", "\"", "'")
  x <- lapply(1:4, function(i) random_strings(n, 20L, 40L, alphabet))
  names(x) <- c("title", "author", "comment", "address")
  as.data.frame(x, stringsAsFactors = FALSE)
}

make_table <- function(name) {
  table_def <- BENCH_TABLES[[name]]
  set.seed(20240501L + match(name, names(BENCH_TABLES)))
  switch(table_def$kind,
    mixed = make_mixed(as.integer(table_def$rows)),
    wide  = make_wide(as.integer(table_def$rows)),
    text  = make_text(as.integer(table_def$rows)))
}

table_rds <- function(workdir, name) {
  file.path(workdir, "data", sprintf("%s-v%d.rds", name, BENCH_DATA_VERSION))
}

now_s <- function() as.numeric(Sys.time())

# Wall and CPU seconds (all threads of the process) of one call of `f`.
timed <- function(f) {
  invisible(gc())
  t0 <- proc.time()
  f()
  t <- proc.time() - t0
  c(wall = t[["elapsed"]], cpu = t[["user.self"]] + t[["sys.self"]])
}

# Times write_xlsx(x, path, <variant's arguments>) for each of the named
# `variants` (lists of arguments) over `rounds` rounds, after one warm-up
# write each; each round starts at a different variant so that no variant
# always follows the same one.  Returns the wall and CPU seconds as an array
# [round, variant, c("wall", "cpu")] and each variant's file size in bytes.
time_variants <- function(variants, rounds, x, path) {
  write_variant <- function(v) do.call(write_xlsx, c(list(x, path), v))
  for (v in variants) write_variant(v)
  times <- array(NA_real_, c(rounds, length(variants), 2),
                 dimnames = list(NULL, names(variants), c("wall", "cpu")))
  sizes <- setNames(numeric(length(variants)), names(variants))
  for (r in seq_len(rounds)) {
    order <- (seq_along(variants) + r - 2L) %% length(variants) + 1L
    for (i in order) {
      times[r, i, ] <- timed(function() write_variant(variants[[i]]))
      sizes[[i]] <- file.size(path)
    }
  }
  list(times = times, sizes = sizes)
}

# Parses "key=value" command-line arguments into a named list of strings.
parse_kv_args <- function(args) {
  kv <- regmatches(args, regexpr("=", args), invert = TRUE)
  out <- lapply(kv, function(p) if (length(p) == 2) p[[2]] else "")
  names(out) <- vapply(kv, `[[`, "", 1)
  out
}

# The start shared by the scripts that time one table (options-cost.R,
# r-breakdown.R): their key=value arguments over `defaults` (rounds = 5 and
# workdir = build/bench unless given), tabweave attached, and the harness's
# cached 1M x 11 table (generated when missing) as `table`.
harness_setup <- function(args, defaults = list()) {
  kv <- modifyList(c(list(rounds = "5", workdir = "build/bench"), defaults),
                   parse_kv_args(args))
  kv$rounds <- as.integer(kv$rounds)
  suppressPackageStartupMessages(library(tabweave))
  rds <- table_rds(kv$workdir, "rows1m")
  if (!file.exists(rds)) {
    dir.create(dirname(rds), recursive = TRUE, showWarnings = FALSE)
    saveRDS(make_table("rows1m"), rds)
  }
  kv$table <- readRDS(rds)
  kv
}
