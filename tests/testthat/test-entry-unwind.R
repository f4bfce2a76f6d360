# A jump out of R (an error or a restart) while a call holds C++ objects:
# the objects are destroyed, then R's jump continues unchanged.

test_that("R jumps through a call destroy its objects and arrive unchanged", {
  entry_boundary()
  counts <- function() .Call("boundary_counts", PACKAGE = "entry_boundary")
  call <- function(mode, fn = NULL) {
    .Call("c_write_xlsx", mode, fn, NULL, NULL, PACKAGE = "entry_boundary")
  }
  before <- counts()[2]
  cases <- list(
    # Returns normally: the protected call hands back its value.
    list(fn = function() 42L, result = NULL),
    list(fn = function() 7L, error = "the function did not return 42"),
    # R's own error, its message and class untouched.
    list(fn = function() stop("boom: 100% %s"), error = "boom: 100% %s"),
    list(fn = function() stop(structure(class = c("custom_error", "error", "condition"),
                                        list(message = "typed", call = NULL))),
         error = "typed", class = "custom_error"),
    # An error raised by R's C code.
    list(fn = function() sum("a"), error = "invalid 'type' (character) of argument")
  )
  for (case in cases) {
    got <- tryCatch(call("r-call", case$fn), error = function(e) e)
    if (is.null(case$error)) {
      expect_null(got)
    } else {
      expect_s3_class(got, "error")
      expect_identical(conditionMessage(got), case$error)
      if (!is.null(case$class)) expect_s3_class(got, case$class)
    }
    expect_identical(counts()[1], 0L)
  }
  # A jump that is not an error: a restart invoked from inside the call.
  restarted <- withRestarts(call("r-call", function() invokeRestart("out", "left")),
                            out = function(x) paste("restart", x))
  expect_identical(restarted, "restart left")
  expect_identical(counts()[1], 0L)
  # A C++ exception thrown under R's protection is contained as a fault.
  expect_identical(entry_error(call("throw-inside")), "tabweave panic during serialization")
  expect_identical(counts()[1], 0L)
  expect_identical(counts()[2] - before, length(cases) + 2L)
  # And the next call works normally.
  expect_null(call("success"))
})
