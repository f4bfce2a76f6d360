# Helpers for the test-reliability-*.R files: scenarios run in separate R
# processes (under a time limit, optionally in a private mount namespace or
# with the fault-injection library preloaded), and checks of written files
# with independent readers (unzip, Python's zipfile and expat, readxl).

rel_python <- "/usr/bin/python3"

rel_heavy <- function() identical(Sys.getenv("TABWEAVE_HEAVY_TESTS"), "1")

rel_tool <- function(name) {
  path <- Sys.which(name)
  if (!nzchar(path)) skip(paste(name, "not available"))
  unname(path)
}

rel_bytes <- function(path) readBin(path, "raw", file.size(path))

# --- separate R processes ----------------------------------------------------

# Runs R code in a fresh Rscript with this session's library paths, killed
# after `timeout` seconds.  `env` is a named character vector of extra
# environment variables (NA: removed); `prefix` a command (with arguments) to run Rscript
# under.  Returns the output lines and the exit status (124 = timed out).
rel_run_r <- function(code, env = character(), timeout = 120, prefix = character()) {
  timeout_bin <- rel_tool("timeout")
  script <- tempfile("reliability-", fileext = ".R")
  writeLines(code, script)
  on.exit(unlink(script))
  rscript <- file.path(R.home("bin"), "Rscript")
  env <- c(R_LIBS = paste(.libPaths(), collapse = .Platform$path.sep), env)
  # Under a preloaded sanitizer runtime, it must stay first in LD_PRELOAD.
  if ("LD_PRELOAD" %in% names(env) && nzchar(Sys.getenv("LD_PRELOAD")))
    env[["LD_PRELOAD"]] <- paste(Sys.getenv("LD_PRELOAD"), env[["LD_PRELOAD"]])
  unset <- is.na(env)
  assignments <- c(if (any(unset)) paste("-u", names(env)[unset]),
                   paste0(names(env)[!unset], "=", shQuote(env[!unset])))
  command <- paste(c("env", assignments, prefix, shQuote(timeout_bin), "-k", "10",
                     timeout, shQuote(rscript), "--vanilla", shQuote(script), "2>&1"),
                   collapse = " ")
  out <- suppressWarnings(system(command, intern = TRUE))
  status <- attr(out, "status")
  list(out = out, status = if (is.null(status)) 0L else status)
}

# The value a scenario printed on its line "RESULT <dput text>".
rel_result <- function(run) {
  line <- grep("^RESULT ", run$out, value = TRUE)
  if (length(line) != 1L) {
    stop("no result (status ", run$status, "):\n", paste(run$out, collapse = "\n"))
  }
  eval(parse(text = sub("^RESULT ", "", line)))
}

# R code that prints `expr`'s value for rel_result().
rel_emit <- "emit <- function(x) cat('RESULT', paste(deparse(x, control = c('keepNA', 'keepInteger', 'niceNames', 'showAttributes')), collapse = ' '), '\\n')"

# A private mount namespace where mounting works, or a skip saying why not.
rel_unshare_prefix <- function() {
  unshare <- Sys.which("unshare")
  if (!nzchar(unshare)) skip("unshare not available")
  target <- tempfile("rel-mount-probe-")
  dir.create(target)
  on.exit(unlink(target, recursive = TRUE))
  probe <- suppressWarnings(system2(
    unshare, c("-m", "sh", "-c", shQuote(sprintf(
      "mount -t tmpfs -o size=64k tmpfs %s && umount %s", target, target))),
    stdout = TRUE, stderr = TRUE))
  if (!is.null(attr(probe, "status"))) {
    skip(paste("cannot mount in a private mount namespace:", paste(probe, collapse = " ")))
  }
  unname(unshare)
}

# --- the fault-injection library -------------------------------------------

rel_shim_env <- new.env()

# Builds reliability-shim/fault_shim.c once per session; skips when the
# source or a C compiler is not at hand (for example under R CMD check).
rel_shim <- function() {
  if (!is.null(rel_shim_env$path)) return(rel_shim_env$path)
  if (!is.null(rel_shim_env$failed)) skip(rel_shim_env$failed)
  src <- normalizePath(file.path("reliability-shim", "fault_shim.c"), mustWork = FALSE)
  cc <- suppressWarnings(system2(file.path(R.home("bin"), "R"), c("CMD", "config", "CC"),
                                 stdout = TRUE, stderr = TRUE))
  so <- tempfile("fault_shim-", fileext = ".so")
  log <- if (file.exists(src) && length(cc) == 1L && nzchar(cc)) {
    suppressWarnings(system2("sh", c("-c", shQuote(paste(
      cc, "-shared -fPIC -O1 -o", shQuote(so), shQuote(src), "-ldl 2>&1"))), stdout = TRUE))
  } else {
    "source or compiler missing"
  }
  if (!file.exists(so)) {
    rel_shim_env$failed <- paste("cannot build the fault shim:", paste(log, collapse = " "))
    skip(rel_shim_env$failed)
  }
  rel_shim_env$path <- so
  so
}

# --- checks of written files ------------------------------------------------

# unzip's own test of every member (CRCs included).
rel_unzip_ok <- function(path) {
  out <- suppressWarnings(system2(rel_tool("unzip"), c("-tq", shQuote(path)),
                                  stdout = TRUE, stderr = TRUE))
  is.null(attr(out, "status")) && any(grepl("^No errors detected", out))
}

# The bytes of the inflated worksheet, as unzip gives them.
rel_sheet_bytes <- function(path) {
  con <- pipe(paste(shQuote(rel_tool("unzip")), "-p", shQuote(path),
                    "xl/worksheets/sheet1.xml"), "rb")
  on.exit(close(con))
  chunks <- list()
  repeat {
    piece <- readBin(con, "raw", 16 * 1024 * 1024)
    if (!length(piece)) break
    chunks[[length(chunks) + 1L]] <- piece
  }
  unlist(chunks, use.names = FALSE)
}

# Reads workbooks with Python's zipfile and its expat XML parser (a
# conforming parser: it also applies XML's line-end normalisation, so a
# carriage return in text reads back as a line feed).  For each path: the
# CRC check, "ok" or the parser's error for every member in order, the sheet
# name, the dimension reference and, when `cells` is TRUE, every cell's
# reference and decoded text ("" when the cell has no value).
rel_inspect <- function(paths, cells = TRUE) {
  if (!file.exists(rel_python)) skip("system python3 not available")
  skip_if_not_installed("jsonlite")
  script <- paste(
    "import sys, json, zipfile, xml.parsers.expat",
    "def inspect(path, want_cells):",
    "    z = zipfile.ZipFile(path)",
    "    bad = z.testzip()",
    "    out = {'crc': 'ok' if bad is None else 'bad crc in ' + bad, 'members': [],",
    "           'sheet': None, 'dimension': None, 'cells': []}",
    "    for info in z.infolist():",
    "        state = {'cell': None, 'text': None}",
    "        p = xml.parsers.expat.ParserCreate()",
    "        def start(name, attrs, info=info, state=state):",
    "            if name == 'sheet': out['sheet'] = attrs.get('name')",
    "            elif name == 'dimension': out['dimension'] = attrs.get('ref')",
    "            elif name == 'c': state['cell'] = attrs.get('r'); state['text'] = []",
    "            elif name in ('t', 'v') and state['cell'] is not None: state['text'] = []",
    "        def end(name, state=state):",
    "            if name == 'c' and state['cell'] is not None:",
    "                if want_cells: out['cells'].append([state['cell'], ''.join(state['text'])])",
    "                state['cell'] = None",
    "        def chars(data, state=state):",
    "            if state['cell'] is not None: state['text'].append(data)",
    "        p.StartElementHandler = start",
    "        p.EndElementHandler = end",
    "        p.CharacterDataHandler = chars",
    "        try:",
    "            with z.open(info) as f:",
    "                p.ParseFile(f)",
    "            out['members'].append([info.filename, 'ok'])",
    "        except xml.parsers.expat.ExpatError as e:",
    "            out['members'].append([info.filename, 'error: ' + str(e)])",
    "    return out",
    "want = sys.argv[1] == '1'",
    "json.dump([inspect(p, want) for p in sys.argv[2:]], sys.stdout)",
    sep = "\n")
  out <- system2(rel_python, c("-c", shQuote(script), if (cells) "1" else "0", shQuote(paths)),
                 stdout = TRUE, stderr = TRUE)
  res <- jsonlite::fromJSON(paste(out, collapse = "\n"), simplifyVector = FALSE)
  lapply(res, function(r) {
    members <- vapply(r$members, function(m) m[[2]], character(1))
    names(members) <- vapply(r$members, function(m) m[[1]], character(1))
    cells <- vapply(r$cells, function(c) c[[2]], character(1))
    names(cells) <- vapply(r$cells, function(c) c[[1]], character(1))
    list(crc = r$crc, members = members, sheet = r$sheet, dimension = r$dimension,
         cells = cells)
  })
}

rel_members <- c("[Content_Types].xml", "_rels/.rels", "xl/_rels/workbook.xml.rels",
                 "xl/workbook.xml", "xl/styles.xml", "xl/worksheets/sheet1.xml")

rel_expect_well_formed <- function(inspected, info = NULL) {
  expect_identical(inspected$crc, "ok", info = info)
  expect_identical(inspected$members, setNames(rep("ok", 6), rel_members), info = info)
}

# VmRSS of this process in KiB.
rel_rss_kib <- function() {
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

# Threads of this process.
rel_thread_count <- function() length(list.files("/proc/self/task"))
