test_that("the native routine is registered under its one name", {
  info <- getDLLRegisteredRoutines("tabweave")
  expect_identical(names(info$.Call), "c_write_xlsx")
  expect_identical(info$.Call$c_write_xlsx$numParameters, 4L)
})
