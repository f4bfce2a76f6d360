# Dates, date-times and durations become spreadsheet date cells that real
# readers give back as the same dates and wall-clock times.

# Wall-clock seconds since 1970-01-01 of POSIXct values in their zone, as R
# shows them: the oracle for what a spreadsheet shows.
wall_clock <- function(x) {
  tz <- attr(x, "tzone")
  shown <- format(x, "%Y-%m-%d %H:%M:%S", tz = if (is.null(tz)) "" else tz)
  whole <- as.numeric(as.POSIXct(shown, tz = "UTC", format = "%Y-%m-%d %H:%M:%S"))
  whole + (unclass(x) - floor(unclass(x)))
}

test_that("Dates read back in readxl and openpyxl as the same dates", {
  skip_if_not_installed("readxl")
  day <- as.Date(c("1900-03-01", "1970-01-01", "2024-02-29", NA, "9999-12-31"))
  path <- xlsx_path()
  on.exit(unlink(path))
  expect_silent(write_xlsx(data.frame(day = day, n = 1:5), path))
  got <- readxl::read_excel(path)
  expect_s3_class(got$day, "POSIXct")
  expect_identical(as.Date(got$day), day)
  py <- xlsx_openpyxl(path)
  for (i in seq_along(day)) {
    cell <- py_cell(py, 1, i + 1, 1)
    if (is.na(day[i])) {
      expect_null(cell[[2]])
    } else {
      expect_identical(cell[[1]], "datetime", info = i)
      expect_identical(cell[[2]], paste0(format(day[i]), "T00:00:00"), info = i)
    }
  }
})

test_that("date-times are the wall-clock time of their zone, fractions kept", {
  skip_if_not_installed("readxl")
  set.seed(7)
  instants <- c(
    1710052200 + c(0, 3599.5, 3600.25, 7200),    # around New York's spring change
    1730611800 + c(0, 3599.5, 3600.25, 7200),    # and its autumn change
    NA, runif(200, 0, 2.5e9))
  zones <- c("UTC", "America/New_York", "Asia/Kolkata")
  df <- as.data.frame(lapply(setNames(zones, zones),
                             function(tz) .POSIXct(instants, tz = tz)),
                      check.names = FALSE)
  path <- xlsx_path()
  on.exit(unlink(path))
  write_xlsx(df, path)
  got <- readxl::read_excel(path)
  for (tz in zones) {
    # readxl gives UTC times holding the cell's clock reading, to the
    # millisecond.
    expect_true(all(abs(as.numeric(got[[tz]]) - wall_clock(df[[tz]])) <= 0.001,
                    na.rm = TRUE), info = tz)
    expect_identical(is.na(got[[tz]]), is.na(instants), info = tz)
  }
  py <- xlsx_openpyxl(path)
  # Python's isoformat() shows microseconds only when there are some.
  shown <- df[["America/New_York"]][1:8]
  whole <- unclass(shown) == floor(unclass(shown))
  expected <- ifelse(whole, format(shown, "%Y-%m-%dT%H:%M:%S"),
                     format(shown, "%Y-%m-%dT%H:%M:%OS6"))
  expect_identical(vapply(2:9, function(r) py_cell(py, 1, r, 2)[[2]], ""), expected)
})

test_that("a date-time without a zone takes the session's; POSIXlt its own", {
  skip_if_not_installed("readxl")
  old <- Sys.getenv("TZ", unset = NA)
  on.exit(if (is.na(old)) Sys.unsetenv("TZ") else Sys.setenv(TZ = old))
  Sys.setenv(TZ = "Europe/Berlin")
  ct <- .POSIXct(c(0, 1.72e9))
  attr(ct, "tzone") <- NULL
  lt <- as.POSIXlt(.POSIXct(c(0, 1.72e9), tz = "Asia/Tokyo"))
  path <- xlsx_path()
  on.exit(unlink(path), add = TRUE)
  write_xlsx(list(ct = ct, lt = lt), path)
  got <- readxl::read_excel(path)
  shown <- function(x, tz) format(x, "%Y-%m-%d %H:%M:%S", tz = tz)
  expect_identical(shown(got$ct, "UTC"), shown(ct, "Europe/Berlin"))
  expect_identical(shown(got$ct, "UTC")[[1]], "1970-01-01 01:00:00")
  expect_identical(shown(got$lt, "UTC"), shown(as.POSIXct(lt), "Asia/Tokyo"))
  expect_identical(shown(got$lt, "UTC")[[1]], "1970-01-01 09:00:00")
})

test_that("hms and difftime become durations in days", {
  skip_if_not_installed("readxl")
  skip_if_not_installed("hms")
  clock <- hms::hms(seconds = c(0, 59.5, 3661, 86399, NA, 90061))
  minutes <- as.difftime(c(90, 1.5, NA, 30, 0, 2880), units = "mins")
  weeks <- as.difftime(c(1, 0.5, 0, NA, 2, 1), units = "weeks")
  path <- xlsx_path()
  on.exit(unlink(path))
  write_xlsx(data.frame(clock = clock, minutes = minutes, weeks = weeks), path)
  got <- readxl::read_excel(path)
  # readxl shows a duration as a time after its day zero, 1899-12-31.
  zero <- as.numeric(as.POSIXct("1899-12-31", tz = "UTC"))
  seconds <- function(x) as.numeric(x) - zero
  expect_equal(seconds(got$clock), as.numeric(clock), tolerance = 1e-9)
  expect_equal(seconds(got$minutes), as.numeric(minutes) * 60, tolerance = 1e-9)
  expect_equal(seconds(got$weeks), as.numeric(weeks) * 7 * 86400, tolerance = 1e-9)
  py <- xlsx_openpyxl(path)
  expect_identical(py_cell(py, 1, 4, 1)[[3]], "[h]:mm:ss")
})

test_that("dates a spreadsheet cannot show are written as text, with a warning", {
  early <- as.Date(c("2024-01-01", "1900-02-28"))
  late <- .POSIXct(c(0, unclass(as.POSIXct("9999-12-31 23:00", tz = "UTC")) + 7200),
                   tz = "UTC")
  fine <- as.Date(c("1900-03-01", "9999-12-31"))
  path <- xlsx_path()
  on.exit(unlink(path))
  expect_warning(
    write_xlsx(data.frame(early = early, late = late, fine = fine), path),
    paste0("columns `early`, `late` hold dates before 1900-03-01 or after ",
           "9999-12-31, which spreadsheet applications cannot show as dates: ",
           "written as ISO 8601 text."),
    fixed = TRUE)
  xml <- sheet_xml(path)
  expect_identical(cell_xml(xml, "A3"), text_cell("A3", "1900-02-28"))
  expect_identical(cell_xml(xml, "B3"), text_cell("B3", "+10000-01-01 01:00:00"))
  expect_false(grepl("inlineStr", cell_xml(xml, "C2"), fixed = TRUE))
})

test_that("dates = \"text\" keeps ISO text; bad values of dates are refused", {
  day <- as.Date("2024-03-05")
  at <- as.POSIXct("2024-03-05 06:07:08", tz = "UTC")
  xml <- write_and_read(data.frame(day = day, at = at), dates = "text")
  expect_identical(cell_xml(xml, "A2"), text_cell("A2", "2024-03-05"))
  expect_identical(cell_xml(xml, "B2"), text_cell("B2", "2024-03-05 06:07:08"))
  for (bad in list("numbers", NA_character_, c("text", "number"), 1, NULL)) {
    expect_error(write_xlsx(data.frame(a = 1), xlsx_path(), dates = bad),
                 "`dates` must be \"number\" or \"text\"", fixed = TRUE,
                 info = deparse(bad))
  }
})
