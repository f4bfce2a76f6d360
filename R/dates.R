# Dates, date-times and durations as spreadsheet serial numbers, and as
# ISO 8601 text where a serial cannot show them.
#
# A spreadsheet stores a date as the number of days since 1899-12-30 and a
# time of day as the fraction of a day, with no time zone: the number is the
# wall-clock time the user sees. Serials below 61 fall before 1900-03-01,
# where spreadsheet applications count a 1900-02-29 that never was (serial
# 60) and so show every earlier serial a day off; they show nothing after
# 9999-12-31.

# Cell formats of the native writer.
FORMAT_GENERAL <- 0L
FORMAT_DATE <- 1L
FORMAT_DATETIME <- 2L
FORMAT_DURATION <- 3L

SECONDS_PER_DAY <- 86400
# Days from the spreadsheet epoch 1899-12-30 to R's origin 1970-01-01.
SERIAL_OF_1970 <- 25569
# 1900-03-01, the first day every spreadsheet application shows right.
FIRST_SERIAL <- 61
# 10000-01-01, the first day no spreadsheet application shows.
END_SERIAL <- 2958466

# A date or time column as what the writer takes: `column` the serials (NA
# where nothing is written) and its cell `format`, or, when the values are
# text (`dates = "text"`, or values a serial cannot show), the ISO 8601 text
# with `format` FORMAT_GENERAL. `outside` is TRUE when values outside
# 1900-03-01 to 9999-12-31 turned a serial column into text. Returns NULL
# for columns that are not dates or times.
date_time_column <- function(col, as_text) {
  if (inherits(col, "Date")) {
    days <- as.double(unclass(col))
    attributes(days) <- NULL
    serial_or_text(days + SERIAL_OF_1970, FORMAT_DATE, as_text,
                   function() iso_date_text(days))
  } else if (inherits(col, "POSIXt")) {
    wall <- wall_clock_seconds(col)
    serial_or_text(wall / SECONDS_PER_DAY + SERIAL_OF_1970, FORMAT_DATETIME,
                   as_text, function() iso_datetime_text(wall))
  } else if (inherits(col, "difftime")) {
    days <- as.double(unclass(col)) * duration_days(col)
    attributes(days) <- NULL
    days[is.infinite(days)] <- NA
    if (as_text) {
      return(NULL)                  # durations have no ISO text here: numbers
    }
    list(column = days, format = FORMAT_DURATION, outside = FALSE)
  }
}

# Serials (infinite ones become NA), or `text()` when text is asked for or a
# value falls outside the days a spreadsheet shows.
serial_or_text <- function(serial, format, as_text, text) {
  lowest <- suppressWarnings(min(serial, na.rm = TRUE))
  highest <- suppressWarnings(max(serial, na.rm = TRUE))
  if (is.infinite(lowest) || is.infinite(highest)) {
    # Infinite dates are not dates: no cell. Only this rare case copies.
    serial[is.infinite(serial)] <- NA
    lowest <- suppressWarnings(min(serial, na.rm = TRUE))
    highest <- suppressWarnings(max(serial, na.rm = TRUE))
  }
  outside <- !is.infinite(lowest) &&
    (lowest < FIRST_SERIAL || highest >= END_SERIAL)
  if (as_text || outside) {
    return(list(column = text(), format = FORMAT_GENERAL,
                outside = outside && !as_text))
  }
  list(column = serial, format = format, outside = FALSE)
}

# Days per unit of a difftime (hms is a difftime in seconds).
duration_days <- function(col) {
  units <- attr(col, "units", exact = TRUE)
  per_day <- c(secs = SECONDS_PER_DAY, mins = 1440, hours = 24, days = 1,
               weeks = 1 / 7)
  if (is.null(units) || !units[[1L]] %in% names(per_day)) {
    return(1 / SECONDS_PER_DAY)      # difftime's own default unit
  }
  1 / per_day[[units[[1L]]]]
}

# --- wall-clock time ---------------------------------------------------------

# Seconds since 1970-01-01 00:00 of the wall-clock time each value shows in
# R: for POSIXct in the zone of its `tzone` attribute (else the session's),
# for POSIXlt its own fields. Fractions of a second are kept.
wall_clock_seconds <- function(col) {
  if (inherits(col, "POSIXlt")) {
    return(posixlt_wall_seconds(col))
  }
  instants <- as.double(unclass(col))
  attributes(instants) <- NULL
  tz <- attr(col, "tzone", exact = TRUE)
  tz <- if (is.null(tz)) "" else tz[[1L]]
  instants + utc_offsets(instants, tz)
}

posixlt_wall_seconds <- function(lt) {
  # Fields may be out of range after arithmetic (a month of 13, a day of 35):
  # carrying them as R does keeps the time R shows.
  mon <- lt$mon
  days <- days_from_civil(lt$year + 1900 + mon %/% 12, mon %% 12 + 1, 1) +
    lt$mday - 1
  out <- days * SECONDS_PER_DAY + lt$hour * 3600 + lt$min * 60 + lt$sec
  attributes(out) <- NULL
  out
}

# The zone's offset from UTC (seconds) at each instant. A zone's offset
# changes rarely and never twice within days (a week apart at least in the
# tz database), so it is asked for once per day of the values' range and,
# where two days differ, the second of the change is found by bisection;
# each value then takes the offset of its interval. Exact, and far cheaper
# than converting every value, unless the values span more days than there
# are values, when every value is converted.
utc_offsets <- function(instants, tz) {
  lowest <- suppressWarnings(min(instants, na.rm = TRUE))
  highest <- suppressWarnings(max(instants, na.rm = TRUE))
  if (!is.finite(lowest) || !is.finite(highest)) {
    finite <- is.finite(instants)
    out <- rep(NA_real_, length(instants))
    if (any(finite)) {
      out[finite] <- utc_offsets(instants[finite], tz)
    }
    return(out)
  }
  first_day <- floor(lowest / SECONDS_PER_DAY)
  day_count <- floor(highest / SECONDS_PER_DAY) - first_day + 2
  if (day_count > max(64, length(instants) / 4)) {
    return(offset_at(instants, tz))
  }
  grid <- (first_day + seq_len(day_count) - 1) * SECONDS_PER_DAY
  grid_offsets <- offset_at(grid, tz)
  changes <- which(grid_offsets[-1L] != grid_offsets[-day_count])
  if (!length(changes)) {
    return(rep(grid_offsets[[1L]], length(instants)))
  }
  # The first second of each change: before[i] still has the old offset,
  # after[i] already the new one.
  before <- grid[changes]
  after <- grid[changes + 1L]
  old <- grid_offsets[changes]
  while (any(after - before > 1)) {
    mid <- floor((before + after) / 2)
    same <- offset_at(mid, tz) == old
    before[same] <- mid[same]
    after[!same] <- mid[!same]
  }
  c(grid_offsets[[1L]], grid_offsets[changes + 1L])[
    findInterval(instants, after) + 1L]
}

# The offset from UTC at each instant, from R's own conversion.
offset_at <- function(instants, tz) {
  lt <- as.POSIXlt(.POSIXct(instants, tz = tz))
  # Wall-clock minus instant, to the whole second (offsets are whole
  # seconds; lt$sec keeps the instant's fraction).
  posixlt_wall_seconds(lt) - instants
}

# --- calendar ----------------------------------------------------------------

# Days since 1970-01-01 of a proleptic Gregorian date (vectorised; month
# 1 to 12, day may run past the month's end).
days_from_civil <- function(year, month, day) {
  year <- year - (month <= 2)
  era <- floor(year / 400)
  year_of_era <- year - era * 400
  day_of_year <- floor((153 * ((month + 9) %% 12) + 2) / 5) + day - 1
  day_of_era <- year_of_era * 365 + floor(year_of_era / 4) -
    floor(year_of_era / 100) + day_of_year
  era * 146097 + day_of_era - 719468
}

# Year, month and day of days since 1970-01-01 (whole numbers).
civil_from_days <- function(days) {
  z <- days + 719468
  era <- floor(z / 146097)
  day_of_era <- z - era * 146097
  year_of_era <- floor((day_of_era - floor(day_of_era / 1460) +
                          floor(day_of_era / 36524) -
                          floor(day_of_era / 146096)) / 365)
  day_of_year <- day_of_era -
    (365 * year_of_era + floor(year_of_era / 4) - floor(year_of_era / 100))
  shifted_month <- floor((5 * day_of_year + 2) / 153)
  month <- shifted_month + ifelse(shifted_month < 10, 3, -9)
  list(year = year_of_era + era * 400 + (month <= 2),
       month = month,
       day = day_of_year - floor((153 * shifted_month + 2) / 5) + 1)
}

# --- ISO 8601 text -----------------------------------------------------------

TWO_DIGITS <- sprintf("%02d", 0:99)

# "YYYY-MM-DD" for each day since 1970-01-01 (fractions are dropped, as R
# shows them); NA, NaN and infinite days give NA. Years 0 to 9999 take four
# digits; others a sign and at least four (ISO 8601's expanded years), so
# readers parse every one alike. Each distinct day is formatted once.
iso_date_text <- function(days) {
  days <- floor(days)
  days[is.infinite(days)] <- NA
  distinct <- unique(days)
  shown <- !is.na(distinct)
  text <- rep(NA_character_, length(distinct))
  ymd <- civil_from_days(distinct[shown])
  year <- ymd$year
  sign <- ifelse(year < 0, "-", ifelse(year > 9999, "+", ""))
  text[shown] <- paste0(sign, sprintf("%04.0f", abs(year)), "-",
                        TWO_DIGITS[ymd$month + 1], "-",
                        TWO_DIGITS[ymd$day + 1])
  text[match(days, distinct)]
}

# "YYYY-MM-DD HH:MM:SS" for wall-clock seconds since 1970-01-01, fractions
# of a second dropped; NA, NaN and infinite values give NA.
iso_datetime_text <- function(wall) {
  wall <- floor(wall)
  wall[is.infinite(wall)] <- NA
  days <- floor(wall / SECONDS_PER_DAY)
  second_of_day <- wall - days * SECONDS_PER_DAY
  distinct <- unique(second_of_day)
  clock <- paste0(TWO_DIGITS[distinct %/% 3600 + 1], ":",
                  TWO_DIGITS[distinct %/% 60 %% 60 + 1], ":",
                  TWO_DIGITS[distinct %% 60 + 1])
  out <- paste(iso_date_text(days), clock[match(second_of_day, distinct)])
  out[is.na(wall)] <- NA
  out
}
