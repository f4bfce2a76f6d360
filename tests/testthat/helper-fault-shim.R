# The fault-injection library (fault-shim/fault_shim.c), preloaded into a
# child R to make chosen system calls fail.

fault_shim_env <- new.env()

# Builds fault-shim/fault_shim.c once per session; skips when the
# source or a C compiler is not at hand (for example under R CMD check).
fault_shim <- function() {
  if (!is.null(fault_shim_env$path)) return(fault_shim_env$path)
  if (!is.null(fault_shim_env$failed)) skip(fault_shim_env$failed)
  src <- normalizePath(file.path("fault-shim", "fault_shim.c"), mustWork = FALSE)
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
    fault_shim_env$failed <- paste("cannot build the fault shim:", paste(log, collapse = " "))
    skip(fault_shim_env$failed)
  }
  fault_shim_env$path <- so
  so
}
