# Columns as writexl 2.x's xl_formula(), xl_hyperlink_cell() and
# xl_cell_general() make them (integer codes into a `records` attribute, one
# record of nine fields per cell), built here so that the tests need no
# writexl; the tests that run writexl itself compare against these.
xl_record <- function(value = NA, formula = NA_character_,
                      hyperlink = NA, comment = NULL, array = FALSE,
                      dynamic = FALSE) {
  list(value = value, formula = formula, hyperlink = hyperlink,
       format = NULL, comment = comment, array = array, dynamic = dynamic,
       array_range = NULL, na = NULL)
}

xl_cells <- function(records) {
  structure(seq_along(records), records = records,
            class = c("xl_cell_general", "xl_cell"))
}

openxlsx_formula <- function(x) structure(x, class = c("character", "formula"))
openxlsx_hyperlink <- function(x) structure(x, class = "hyperlink")
