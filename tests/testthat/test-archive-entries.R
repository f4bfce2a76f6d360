# The workbook as an archive tool sees it: write_xlsx()'s entries are
# regular files that unzip extracts readable by everyone (mode 0644).

test_that("unzip lists and extracts write_xlsx()'s entries as rw-r--r-- regular files", {
  skip_on_os("windows")
  unzip <- tool_path("unzip")
  path <- xlsx_path()
  dir <- tempfile("unzipped-")
  on.exit(unlink(c(path, dir), recursive = TRUE))
  write_xlsx(list(one = data.frame(a = 1:3), two = data.frame(b = "x")), path)
  listing <- system2(unzip, c("-Z", shQuote(path)), stdout = TRUE)
  entries <- grep("^[-d]", listing, value = TRUE)
  expect_length(entries, 7L)
  expect_identical(unique(substr(entries, 1, 10)), "-rw-r--r--")
  # Extracted under a umask that takes nothing away.
  status <- system(paste("umask 000 && mkdir", shQuote(dir), "&&", shQuote(unzip), "-q",
                         shQuote(path), "-d", shQuote(dir)))
  expect_identical(status, 0L)
  files <- list.files(dir, recursive = TRUE, all.files = TRUE, full.names = TRUE)
  expect_length(files, 7L)
  expect_identical(unique(format(file.info(files)$mode)), "644")
})
