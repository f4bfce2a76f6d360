# Helpers for the test-entry-*.R files: the raw .Call entry, readers for the
# written workbooks, and the test-only native library in entry-probe/.

entry_call <- function(path, sheet = NULL, data = list(), level = NULL) {
  .Call(tabweave:::c_write_xlsx, path, sheet, data, level)
}

# The message of the error a call raises (NA when it raises none).
entry_error <- function(expr) {
  tryCatch({
    force(expr)
    NA_character_
  }, error = function(e) conditionMessage(e))
}

entry_tempfile <- function() tempfile("entry-", fileext = ".xlsx")

# Text of one member of the written package.
entry_member <- function(path, member) {
  con <- unz(path, member, open = "rb")
  on.exit(close(con))
  raw <- readBin(con, "raw", 64 * 1024 * 1024)
  rawToChar(raw)
}

entry_sheet_name <- function(path) {
  xml <- entry_member(path, "xl/workbook.xml")
  m <- regmatches(xml, regexec("<sheet name=\"([^\"]*)\"", xml))[[1]]
  m[2]
}

# Every cell of the first sheet as openpyxl reads it: a list of rows, each a
# list of cells with the value, its Python type name and openpyxl's data type.
entry_python <- "/usr/bin/python3"

# `env` arguments that start LibreOffice (and its Python bridge) without
# what R's process hands its children: R's library path makes it load the
# wrong libraries, and a sanitizer run's preloaded runtime makes it hang.
foreign_program_env <- c("-u", "LD_LIBRARY_PATH", "-u", "LD_PRELOAD")

entry_openpyxl <- function(path) {
  script <- paste(
    "import json, math, sys",
    "import openpyxl",
    "wb = openpyxl.load_workbook(sys.argv[1])",
    "ws = wb.worksheets[0]",
    "def cell(c):",
    "    v = c.value",
    "    if isinstance(v, float) and not math.isfinite(v):",
    "        v = repr(v)",
    "    return {'value': v, 'type': type(c.value).__name__, 'data_type': c.data_type}",
    "rows = [[cell(c) for c in row] for row in ws.iter_rows()]",
    "print(json.dumps({'sheets': wb.sheetnames, 'rows': rows}))",
    sep = "\n")
  entry_python_json(script, path)
}

# Runs a Python script on `path` and parses the JSON it prints.
entry_python_json <- function(script, path) {
  skip_if_not_installed("jsonlite")
  skip_if_not(file.exists(entry_python), "system python3 not available")
  out <- system2(entry_python, c("-c", shQuote(script), shQuote(path)),
                 stdout = TRUE, stderr = TRUE)
  status <- attr(out, "status")
  if (!is.null(status) && status != 0) stop(paste(out, collapse = "\n"))
  jsonlite::fromJSON(paste(out, collapse = ""), simplifyVector = FALSE)
}

# openpyxl cell (row r, column c, both 1-based) as list(value, type, data_type).
entry_py_cell <- function(book, r, c) book$rows[[r]][[c]]

# --- test-only native library ------------------------------------------------

entry_source_dir <- function() {
  dir <- normalizePath(file.path("..", "..", "src"), mustWork = FALSE)
  if (file.exists(file.path(dir, "lib", "call_boundary.cpp"))) dir else NULL
}

entry_probe_env <- new.env()

# Builds a test-only library from files of entry-probe/ and of the package
# source tree, linked like the package (-Wl,--wrap=abort); loads it and
# returns its path.  Skips when the source tree or a compiler is not at hand
# (for example under R CMD check).  Built once per session.
entry_build <- function(name, probe_files, source_files) {
  if (!is.null(entry_probe_env[[name]])) return(entry_probe_env[[name]])
  failed <- entry_probe_env[[paste0(name, "-failed")]]
  if (!is.null(failed)) skip(failed)
  src <- entry_source_dir()
  probe_paths <- normalizePath(file.path("entry-probe", probe_files), mustWork = FALSE)
  if (is.null(src) || !all(file.exists(probe_paths))) {
    entry_probe_env[[paste0(name, "-failed")]] <- "package source tree not available"
    skip("package source tree not available")
  }
  build <- tempfile(paste0(name, "-"))
  for (d in unique(dirname(source_files))) dir.create(file.path(build, d), recursive = TRUE)
  file.copy(file.path(src, source_files), file.path(build, source_files))
  file.copy(probe_paths, build)
  writeLines(c("CXX_STD = CXX17",
               "PKG_CPPFLAGS = -I. -DTABWEAVE_WRAP_ABORT",
               "PKG_LIBS = -Wl,--wrap=abort"),
             file.path(build, "Makevars"))
  compiled <- c(probe_files, grep("\\.cpp$", source_files, value = TRUE))
  so_name <- paste0(name, .Platform$dynlib.ext)
  r <- file.path(R.home("bin"), "R")
  old <- setwd(build)
  log <- tryCatch(suppressWarnings(system2(
    r, c("CMD", "SHLIB", "-o", so_name, compiled), stdout = TRUE, stderr = TRUE)),
    finally = setwd(old))
  so <- file.path(build, so_name)
  if (!file.exists(so)) {
    msg <- paste("could not build", name, ":", paste(tail(log, 5), collapse = " "))
    entry_probe_env[[paste0(name, "-failed")]] <- msg
    skip(msg)
  }
  dyn.load(so)
  entry_probe_env[[name]] <- so
  so
}

# The thread pool, which the abort hook asks whether work is running.
entry_pool_files <- c("pipeline/thread_pool.cpp", "pipeline/thread_pool.h", "common/internal_fault.h",
                      "platform/threads.h", "platform/threads_posix.cpp")

# The R boundary (abort hook, message slot, unwind protection, interrupt,
# containment) and what it reaches in the core.
entry_boundary_files <- c("lib/call_boundary.cpp", "lib/call_boundary.h", "lib/r_api.h",
                          "pipeline/write_options.h", "common/write_error.cpp",
                          "common/write_error.h", "platform/os_error_posix.cpp",
                          "platform/os_error.h", "platform/trim_line.h", entry_pool_files)

# The abort hook, the message slot, and ALTREP vectors that fail on demand.
entry_probe <- function() {
  entry_build("entry_probe", "entry_probe.cpp", entry_boundary_files)
}

# The real entry routine and guarded call over a stand-in conversion.
entry_boundary <- function() {
  entry_build("entry_boundary", "boundary_stub.cpp",
              c("lib/registration.cpp", "lib/entries.h",
                entry_boundary_files))
}

# VmRSS of this process in KiB (NA where /proc is not available).
entry_rss_kib <- function() {
  f <- "/proc/self/status"
  if (!file.exists(f)) return(NA_real_)
  # Sanitizer runtimes hold freed memory back, so process size means nothing there.
  if (nzchar(Sys.getenv("TABWEAVE_SANITIZER"))) return(NA_real_)
  line <- grep("^VmRSS:", readLines(f), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}

# The cells of the written sheet, named by reference: a data frame with the
# cell's t attribute ("n" when absent) and its <v> or inline <t> text.
entry_cells <- function(path) {
  xml <- entry_member(path, "xl/worksheets/sheet1.xml")
  xml <- sub(".*<sheetData>", "", xml)
  xml <- sub("</sheetData>.*", "", xml)
  cells <- regmatches(xml, gregexpr("<c r=\"[A-Z]+[0-9]+\"[^>]*?(/>|>.*?</c>)", xml))[[1]]
  ref <- sub("^<c r=\"([A-Z]+[0-9]+)\".*", "\\1", cells)
  type <- ifelse(grepl("^<c [^>]*t=\"", cells),
                 sub("^<c [^>]*t=\"([^\"]*)\".*", "\\1", cells), "n")
  value <- ifelse(grepl("<t[^>]*>", cells),
                  sub(".*<t[^>]*>(.*)</t>.*", "\\1", cells),
                  sub(".*<v>(.*)</v>.*", "\\1", cells))
  value[!grepl("<t[^>]*>|<v>", cells)] <- NA_character_
  data.frame(type = type, value = value, row.names = ref, stringsAsFactors = FALSE)
}

# Value of one cell by reference; NA when the cell is not written at all.
entry_cell <- function(cells, ref) {
  if (ref %in% rownames(cells)) cells[ref, "value"] else NA_character_
}
