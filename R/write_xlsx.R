#' Write data frames to an xlsx workbook
#'
#' Writes `x` to a new Office Open XML workbook (`.xlsx`) at `path`: one
#' worksheet for a data frame, or one per data frame of a list of them. Each
#' worksheet has a header row with the column names, then one row per row of
#' its table. Rows are turned into cell XML, compressed in parallel and
#' streamed to the file; an existing file is replaced only once the new one
#' is complete.
#'
#' @section What each column becomes:
#' \tabular{ll}{
#'   **R type** \tab **Cell in the workbook** \cr
#'   logical \tab boolean (`TRUE`/`FALSE`) \cr
#'   integer, double \tab number \cr
#'   `Inf`, `-Inf` \tab error cell `#DIV/0!` \cr
#'   `NA`, `NaN` (any type) \tab no cell: the cell stays empty \cr
#'   character, factor \tab text (inline string; a factor writes its labels) \cr
#'   `Date` \tab date: days since 1899-12-30, format `yyyy-mm-dd` \cr
#'   `POSIXct`, `POSIXlt` \tab date-time: the wall-clock time in the column's time zone, format `yyyy-mm-dd hh:mm:ss` \cr
#'   `difftime`, `hms` \tab duration in days, format `[h]:mm:ss` \cr
#'   `integer64` (package bit64) \tab text holding the exact digits \cr
#'   a class over character storage (glue, noquote, ...), or `I()` \tab as its underlying vector \cr
#'   any other class (octmode, roman, numeric_version, ITime, ...) \tab text from the class's `format()` (else `as.character()`) method, with a warning naming the columns; without such a method empty cells, with a warning \cr
#'   `tw_formula()`, openxlsx's `formula`, writexl's `xl_formula()` and `xl_cell_general()` \tab formula (without its `=`) with the value it shows until calculated; the workbook is calculated when opened; array formulas kept, dynamic arrays written as their values with a warning naming the cells \cr
#'   `tw_hyperlink()`, openxlsx's `hyperlink`, writexl's `xl_hyperlink_cell()` \tab the link text in the Hyperlink cell style, with a link record over the cell (past 65,530 links in a sheet a `HYPERLINK()` formula showing the text); writexl's `xl_hyperlink()` stays the `HYPERLINK()` formula it is; targets other than http, https, ftp, mailto, file and `#` references stay text, with a warning; writexl's comments are dropped, with a warning naming the cells \cr
#'   complex, raw, list; matrix or data frame column \tab empty cells, and a warning naming the columns \cr
#' }
#'
#' Doubles are written with the shortest text that reads back to the same
#' value. A factor's `NA` level (as [addNA()] makes) leaves its cells empty.
#' Row names are dropped unless `row_names = TRUE` (see the section on how
#' the sheet looks). Column names form the header row. A list
#' without names gets the headers `Col_1`, `Col_2`, ...; an unnamed element
#' of a partly named list gets an empty header.
#'
#' @section Dates and times:
#' Spreadsheets hold a date as a number, the days since 1899-12-30, with a
#' format that shows it as a date, and hold no time zone. A `Date` is written
#' as that number. A `POSIXct` is written as the time R shows for it: the
#' wall-clock time in the time zone of its `tzone` attribute, or without one
#' (or with `""`) in the session's current time zone, with its fractions of a
#' second; a `POSIXlt` as the time its own fields hold. A `difftime` (and an
#' `hms`, which is one) is written as a number of days, whatever its units,
#' shown as hours, minutes and seconds; spreadsheet applications show a
#' negative duration as `####`, the number itself is kept. Missing and
#' infinite values leave the cell empty.
#'
#' Spreadsheet applications show no date before 1900-03-01 right (they count
#' a 1900-02-29 that never was, and show every earlier day a day off) and none
#' after 9999-12-31. A `Date`, `POSIXct` or `POSIXlt` column holding such a
#' value is written as ISO 8601 text instead, so that nothing is lost or
#' shown wrong, with a warning naming the column.
#'
#' With `dates = "text"` every `Date`, `POSIXct` and `POSIXlt` column is
#' written as ISO 8601 text, `"YYYY-MM-DD"` and `"YYYY-MM-DD HH:MM:SS"` in
#' the column's time zone, fractions of a second dropped; `difftime` columns
#' are then written as their plain numbers in their own units. In the text,
#' years 0 to 9999 take four digits and others a sign and at least four
#' (`"-0001-12-31"`, `"+10183-09-21"`), as ISO 8601 expands them.
#'
#' @section Several sheets:
#' A list whose elements are all data frames is a workbook: each element
#' becomes a worksheet, in the list's order, named by the list's names; an
#' element without a name (or with an empty one) gets `Sheet1`, `Sheet2`,
#' ... by its position. The names are fixed as described for `sheet`; the
#' names given may not be equal ignoring case (spreadsheet applications
#' compare them that way), and a fixed name that meets another gets a
#' suffix `_1`, `_2`, ... A list of vectors is one sheet of columns; a list mixing data frames and
#' other elements is an error. Warnings about a workbook's cells name the
#' sheet and the column.
#'
#' @section Text encodings:
#' Text is written as UTF-8, whatever the session's locale. Strings marked as
#' latin1 are converted (character columns, factor levels, column names,
#' sheet names and the path). Strings in the native encoding are taken as
#' UTF-8 in UTF-8 sessions and wherever they are valid UTF-8 (as in the C
#' locale, where non-ASCII text has usually been read from a UTF-8 file); in
#' other locales they are converted from the native encoding. A string that
#' is still not valid UTF-8 (for example one marked `"bytes"`) is written as
#' an empty cell, with one warning per sheet giving the count and the
#' columns. Control characters other than tab, line feed and carriage return
#' cannot be stored in the file and are dropped from the text.
#'
#' Spreadsheet applications hold at most 32,767 characters in a cell. Longer
#' strings are written in full, so that other readers get them intact, but
#' `write_xlsx()` warns and names their columns, because spreadsheet
#' applications may cut them short or refuse the file.
#'
#' @section Adding sheets to a workbook:
#' With `append = TRUE` the sheets of `x` are added to the workbook at
#' `path`, after its own sheets. A sheet named like an existing one
#' (ignoring case, as spreadsheet applications compare names) replaces it
#' at its position, and the parts that belonged only to the old sheet
#' (its tables, comments, drawings) go with it. Everything else in the
#' workbook is kept byte for byte: its other entries are copied with their
#' compressed bytes as they are, so adding a sheet costs about the time of
#' writing that sheet, whatever the size of the workbook. Only the parts
#' that list sheets and formats are rewritten: the workbook part (the new
#' sheets, a renamed sheet, the filter names of a replaced sheet), its
#' relationships, the content types and the style sheet, to which the new
#' sheets' formats are added (the old ones keep their numbers). The
#' calculation chain is dropped when a sheet is replaced (applications
#' rebuild it), and the application's copy of the sheet list is left out
#' when the list changes (applications write it again on saving).
#' The new workbook replaces the old file as any write does (see below): on
#' any failure the old file stays as it was. A file that is not an xlsx
#' workbook, a password-protected one, a macro workbook (`.xlsm`), a damaged
#' archive, a workbook whose sheets would pass 10,000, a pipe or device, and
#' a workbook in a folder where no new file can be made (it would have to be
#' overwritten while it is still read) are refused with an error, before
#' anything is written. Formats, styles, links, tables and conditional
#' formats work on the added sheets as on new ones: their formats join the
#' style sheet after its own, and a table whose name the workbook already
#' uses (for a table it keeps or a defined name, ignoring case) gets `_2`,
#' `_3`, ...
#'
#' @section Threads:
#' The rows are cut into chunks of a fixed size that are encoded and
#' compressed in parallel on the package's own worker threads, while the
#' calling thread writes the finished chunks to the file in order. `threads`
#' sets how many workers a call uses; by default the option
#' `tabweave.threads`, else one per processor available to R, lowered by the
#' environment variables `OMP_THREAD_LIMIT` and `OMP_NUM_THREADS` when they
#' hold a positive count. More threads than processors available are never
#' used. The chunks do not depend on the number of threads, so the same data
#' and level give the same file on every machine and with any `threads`.
#' The workers are started once per R process (and again in a forked child,
#' such as a worker of mclapply from package parallel) and then wait for the
#' next call.
#'
#' @section Limits, failures and interrupts:
#' A worksheet holds at most 1,048,576 rows (the header included) and 16,384
#' columns; a larger table is an error, raised from the lengths alone before
#' anything is converted. An error while writing names the file:
#' `cannot write '<path>': ` and the cause.
#'
#' An error always means that the file at `path` is as it was before the
#' call; a call that returns has put the new workbook in place. The workbook
#' is written to a temporary file next to `path` that is renamed over it once
#' the last byte has been written, the file closed and the warnings about the
#' data raised: a warning turned into an error (by `options(warn = 2)` or by a
#' handler that stops) is a failure like any other. On any failure (a full
#' disk, a write error, an interrupt, a warning made an error) the temporary
#' file is removed and the old file stays as it was; if R itself is killed,
#' the old file stays too, and the temporary file (named `.` + the file's
#' name + `.tabweave-` and six characters) may be left behind. A symbolic
#' link at `path` keeps pointing to the new file; a loop of links is the
#' error "Too many levels of symbolic links". A replaced file keeps its
#' permissions, a new one gets the default ones. A file you may not write
#' (read-only, such as mode 0444) is refused with "Permission denied", as
#' base R's writers refuse it, although its folder would allow replacing it:
#' change its mode first to replace it. Where no file can be created next to
#' `path` (a writable file in a read-only directory), the file is overwritten
#' in place, and a failure then leaves it incomplete. Devices, named pipes
#' and links to open descriptors (`/dev/stdout`, `/dev/fd/1`,
#' `/proc/self/fd/1`, a FIFO) are written to directly; a FIFO that no process
#' reads from is an error, not a wait, and a reader that goes away gives the
#' error "Broken pipe".
#'
#' Before a new workbook replaces an existing file, its data are flushed to
#' the disk, so that a crash or power loss soon after the call leaves the old
#' file or the complete new one under the name, never an empty or partial
#' one. A workbook that replaces nothing is not flushed (it costs about a
#' tenth of the write's time): after a crash it may be missing or incomplete.
#' The folder is not flushed either, so just after a crash the name may still
#' show the old file.
#'
#' Ctrl-C (or any interrupt) stops a write within about a tenth of a second,
#' also while the reader of a pipe has stopped reading: the temporary file is
#' removed (a pipe is closed), the old file stays, and R's usual interrupt
#' condition is raised. An interrupt that arrives once the new file has taken
#' the name, when nothing can fail any more, is held: the call returns `path`
#' and R takes the interrupt right after it.
#'
#' @section Coming from writexl or openxlsx:
#' The first eight arguments are those of writexl's `write_xlsx()`, in its
#' order (`x`, `path`, `col_names`, `format_headers`, `na`, `use_zip64`,
#' `constant_memory`, `constant_memory_threshold`), so a writexl call works
#' unchanged once the package name is swapped; the last three have no effect
#' here. Every other argument must be named. An openxlsx argument name is
#' an error that names the argument to use instead; `overwrite` is not
#' needed (an existing file is always replaced, see the section on
#' failures) and `asTable` is `table`.
#'
#' @section How the sheet looks:
#' By default a sheet opens ready to read: the header row is bold and
#' centred, stays in view while the rows scroll, carries filter buttons, and
#' every column is wide enough for its header and its longest value (up to
#' 60 characters). Each of these is one argument; all of them need the
#' header row, so with `col_names = FALSE` only the widths apply.
#'
#' \tabular{lll}{
#'   **Argument** \tab **Default** \tab **What it does** \cr
#'   `col_names` \tab `TRUE` \tab header row with the column names \cr
#'   `format_headers` \tab `TRUE` \tab header cells bold and centred \cr
#'   `freeze_header` \tab `TRUE` \tab header row frozen at the top \cr
#'   `autofilter` \tab `TRUE` \tab filter buttons on the header row \cr
#'   `col_widths` \tab `"auto"` \tab column widths: estimated, given, or the application's \cr
#'   `na` \tab `""` \tab text written for missing values \cr
#'   `row_names` \tab `FALSE` \tab row names as a first column \cr
#' }
#'
#' `col_widths = "auto"` estimates each width from the header and the
#' longest cell, in one cheap pass over the values being written: text by
#' its characters (wide East Asian characters count two), numbers as the
#' General format shows them (at most 12 characters), dates and times by
#' their format. Room is added for the bold header, the filter button and
#' the cell margins; widths stay between 4 and 60.
#'
#' `na` applies to every kind of column: a missing number, logical, text,
#' factor or date becomes a text cell holding `na`. Infinite numbers stay
#' error cells, and columns of unsupported types stay empty.
#'
#' Row names are dropped, as by writexl and openxlsx, unless `row_names =
#' TRUE`: then each data frame gets its row names (automatic ones too) as a
#' first column with an empty header, as [write.csv()] writes them. A list
#' of columns has no row names and is written as it is.
#'
#' @section Number formats and styles:
#' A column is shown in a number format by naming it in `formats`
#' (`formats = c(share = "0.0%", amount = "#,##0.00")`): a spreadsheet
#' format code, or one of these shorthands:
#'
#' \tabular{ll}{
#'   **Shorthand** \tab **Format code** \cr
#'   `"general"` \tab `General` (the plain number, also on a date column) \cr
#'   `"integer"`, `"number"` \tab `0`, `0.00` \cr
#'   `"comma"` \tab `#,##0.00` \cr
#'   `"percent"`, `"percentage"` \tab `0%`, `0.00%` \cr
#'   `"scientific"` \tab `0.00E+00` \cr
#'   `"currency"`, `"accounting"` \tab `"$"#,##0.00` and the dollar accounting format \cr
#'   `"text"` \tab `@` \cr
#'   `"date"`, `"datetime"`, `"time"`, `"duration"` \tab `yyyy-mm-dd`, `yyyy-mm-dd hh:mm:ss`, `hh:mm:ss`, `[h]:mm:ss` \cr
#' }
#'
#' A format changes how the number is shown, never the number stored.
#' Columns of openxlsx's number-format classes (`class(x) <- "percentage"`,
#' also `"currency"`, `"accounting"`, `"comma"`, `"scientific"`) are
#' written as their numbers in that format.
#'
#' `styles` gives columns a look made with [xlsx_style()]: font (bold,
#' italic, underline, colour, size, name), background fill, borders,
#' alignment, wrapping and number format, by column name
#' (`styles = list(total = xlsx_style(bold = TRUE, fill = "lightyellow"))`),
#' or one style for every column. `header_style` styles the header row, laid
#' over the bold centred look of `format_headers` (so `xlsx_style(fill =
#' "navy", font_color = "white")` keeps the header bold). A number format
#' in `formats` wins over a style's; a style without one keeps a date
#' column's date format. Every cell of a styled column, the text for missing
#' values included, carries its style; each distinct style is stored once
#' in the workbook, and the writer chooses it per column, so styling costs
#' nothing per cell in R. writexl's `xl_format()` objects are accepted as
#' styles. `hidden_cols` hides columns by name (their cells are written).
#'
#' `conditional_formats` gives columns rules that change how their cells
#' look by value, evaluated by the spreadsheet application: comparisons
#' ([xlsx_rule_cell()]), text matches ([xlsx_rule_contains()]), top or
#' bottom N ([xlsx_rule_top()]), colour scales ([xlsx_color_scale()]) and
#' data bars ([xlsx_data_bar()]), one rule or a list of rules per column
#' name (`conditional_formats = list(amount = xlsx_data_bar())`). Each rule
#' covers the column's data rows, the header excluded; a sheet without data
#' rows gets no rules. Each distinct rule style is stored once.
#'
#' With a list of data frames, each name in `formats`, `styles`,
#' `hidden_cols` and `conditional_formats` applies to the columns of that
#' name on every sheet. A name that no sheet has is an error naming it.
#'
#' @section Excel tables:
#' `table = TRUE` puts an Excel table over the written range of every
#' sheet: a named range with banded rows in the style `"TableStyleMedium2"`
#' and filter buttons of its own, which spreadsheet applications extend as
#' rows are added and which formulas can name (`=SUM(sales[amount])`). A
#' string names another built-in style: `"TableStyleLight1"` to
#' `"TableStyleLight21"`, `"TableStyleMedium1"` to `"TableStyleMedium28"`,
#' `"TableStyleDark1"` to `"TableStyleDark11"`. The table takes the place of
#' the sheet's plain filter; `autofilter = FALSE` leaves its filter buttons
#' off.
#'
#' Spreadsheet applications repair a workbook whose table breaks their
#' rules, so the names are made to follow them. The table is named after
#' its sheet: characters other than letters, digits, `_` and `.` become
#' `_`; a name that would not start with a letter or `_`, or that reads as
#' a cell reference, gets the prefix `Table_` (`"2024"` gives `Table_2024`,
#' `"A1"` gives `Table_A1`); one that meets another table's name, ignoring
#' case, gets `_2`, `_3`, ... (with `append = TRUE` also one that meets a
#' name the workbook already uses). The column names (the header cells) must be
#' non-empty and unique ignoring case: an empty or `NA` name becomes
#' `Column` and its position (`Column3`), a repeated one gets the first
#' free number (`x`, `x2`; `a`, `A2`), and control characters other than
#' tab and line breaks are dropped. The header cells show these names.
#'
#' A table needs a data row: a data frame without rows gets a table over
#' its header and one empty row. With `col_names = FALSE` the table has no
#' header row (its columns are still named, as above, in the table itself)
#' and no filter buttons. A sheet without columns gets no table, with a
#' warning.
#'
#' @param x A data frame (tibbles and data.tables included), a list of
#'   columns (vectors, possibly of different lengths: the sheet gets as many
#'   rows as the longest), a matrix (converted with [as.data.frame()]), or a
#'   list of data frames, one sheet each. A sheet given as [xlsx_sheet()]
#'   (or writexl's `xl_sheet()`) brings settings of its own.
#' @param path The file to write: one string. `~` is expanded; the directory
#'   must exist. An existing file is replaced (see the section on failures).
#' @param sheet The worksheet's name when `x` is one table: one non-empty
#'   string. Spreadsheet applications accept at most 31 characters, none of
#'   them a colon, backslash, slash, question mark, asterisk or square
#'   bracket, and no apostrophe first or last; as writexl does, a name that
#'   breaks these rules is fixed, with one warning listing each change:
#'   those characters become `-`, apostrophes at the ends are dropped and
#'   the name is cut to 31 characters (`"2024/01"` becomes `"2024-01"`). A
#'   name that is empty, or empty once fixed, or that holds control
#'   characters is an error. A list of data frames takes its sheet names
#'   from the list's names instead.
#' @param level The DEFLATE compression level: a whole number from 1
#'   (fastest, the default) to 9 (smallest file).
#' @param dates How date and time columns are written: `"number"` (the
#'   default) as spreadsheet dates, date-times and durations; `"text"` as ISO
#'   8601 text (see the section on dates and times).
#' @param append `FALSE` (the default) replaces any file at `path`; `TRUE`
#'   adds the sheets to the workbook there (see the section on adding
#'   sheets), or creates it when there is no file.
#' @param threads The number of threads that compress: a whole number of 1
#'   or more, or `NULL` for the default (see the Threads section). Capped at
#'   the processors available.
#' @param col_names `TRUE` (the default) writes the column names as the
#'   first row; `FALSE` writes no header row, so the data starts in row 1
#'   (and `format_headers`, `freeze_header` and `autofilter` have nothing to
#'   act on).
#' @param format_headers `TRUE` (the default) makes the header cells bold
#'   and centred, as writexl does; `FALSE` writes them plain.
#' @param ... Not used. An argument that lands here is an error whose
#'   message names the argument meant: the nearest of write_xlsx()'s
#'   (`col_width`: `col_widths`), or the counterpart of an openxlsx argument (`file`:
#'   `path`, `sheetName`: `sheet`, `colNames`: `col_names`, `rowNames`:
#'   `row_names`, `colWidths`: `col_widths`, `firstRow`: `freeze_header`,
#'   `withFilter`: `autofilter`, `headerStyle`: `header_style`, `keepNA` and
#'   `na.string`: `na`). The
#'   arguments after it must be named in full.
#' @param freeze_header `TRUE` (the default) freezes the header row, so that
#'   it stays in view when the rows scroll.
#' @param autofilter `TRUE` (the default) puts filter buttons on the header
#'   row, covering every written row and column.
#' @param col_widths `"auto"` (the default) sizes each column for its header
#'   and longest cell; a number gives every column that width, a vector one
#'   width per column (`NA` keeps a column's default width), in characters
#'   of the default font, above 0 and at most 255; `NULL` leaves all widths
#'   to the application. With several sheets, a vector of widths applies to
#'   each sheet and must match each sheet's column count.
#' @param na The text written for missing values (`NA`, `NaN`) in every
#'   column; `""` (the default), or `NA` as writexl takes it, writes no cell.
#' @param row_names `TRUE` writes a data frame's row names as a first column;
#'   `FALSE` (the default) drops them.
#' @param use_zip64 Accepted for writexl's sake (`TRUE` or `FALSE`) and
#'   without effect: the file gets 64-bit ZIP records wherever its sizes
#'   need them, and only there.
#' @param constant_memory,constant_memory_threshold Accepted for writexl's
#'   sake (`TRUE`, `FALSE` or `NA`; a number of bytes) and without effect:
#'   the rows are always streamed to the file in chunks of a fixed size, so
#'   memory stays bounded whatever the size of the table.
#' @param formats Number formats by column name: a named character vector
#'   or list of format codes or shorthands (see the section on number
#'   formats and styles), or `NULL` (the default) for none.
#' @param styles Cell styles made with [xlsx_style()] (or writexl's
#'   `xl_format()`): a named list by column name, or one style for every
#'   column; `NULL` (the default) for none.
#' @param header_style A style for the header cells, laid over the look
#'   `format_headers` gives them; `NULL` (the default) for that look alone.
#' @param hidden_cols Names of columns to hide; `NULL` (the default) hides
#'   none.
#' @param conditional_formats Conditional formats by column name: a named
#'   list of rules made with [xlsx_rule_cell()] and its companions, one rule
#'   or a list of rules per column; `NULL` (the default) for none.
#' @param table `FALSE` (the default) for no table; `TRUE` for an Excel
#'   table over each sheet's written range in the default style; or the
#'   name of a built-in table style such as `"TableStyleLight9"` (see the
#'   section on Excel tables).
#' @return `path`, with `~` expanded, invisibly, so that the call can be
#'   piped into a function that reads the file.
#' @examples
#' path <- tempfile(fileext = ".xlsx")
#' df <- data.frame(
#'   id = 1:3,
#'   score = c(2.5, NA, Inf),
#'   passed = c(TRUE, FALSE, NA),
#'   name = c("ann", "bob", NA),
#'   day = as.Date("2024-01-01") + 0:2,
#'   at = as.POSIXct("2024-01-01 09:30", tz = "UTC") + 3600 * 0:2
#' )
#' write_xlsx(df, path)
#' file.size(path)
#'
#' # A list of columns, a named sheet and stronger compression.
#' write_xlsx(list(x = 1:10, y = letters[1:10]), path,
#'            sheet = "letters", level = 6)
#'
#' # One sheet per data frame, named by the list.
#' write_xlsx(list(cars = mtcars, flowers = iris), path)
#' unlink(path)
#'
#' # A formatted workbook of two sheets: the defaults (bold frozen header,
#' # filter buttons, widths that fit), "-" for missing values, fixed widths
#' # on every sheet.
#' cars <- head(mtcars, 10)
#' flowers <- iris[c(1:3, 51:53), ]
#' flowers$Petal.Width[2] <- NA
#' path <- write_xlsx(list(cars = cars, flowers = flowers), row_names = TRUE,
#'                    na = "-")
#' path <- write_xlsx(list(cars = cars, flowers = flowers), path,
#'                    col_widths = 14, freeze_header = FALSE)
#' unlink(path)
#'
#' # A report: number formats, a styled column and header, a hidden column.
#' budget <- data.frame(item = c("rent", "food", "travel"),
#'                      cost = c(1250, 380.5, 2210.75),
#'                      share = c(0.324, 0.099, 0.577),
#'                      code = c("R1", "F2", "T3"))
#' path <- write_xlsx(budget,
#'                    formats = c(cost = "#,##0.00", share = "0.0%"),
#'                    styles = list(item = xlsx_style(bold = TRUE)),
#'                    header_style = xlsx_style(fill = "navy",
#'                                              font_color = "white"),
#'                    hidden_cols = "code")
#'
#' # Highlights: costs over 1,000 in red, shares as a colour scale.
#' path <- write_xlsx(budget, path, conditional_formats = list(
#'   cost = xlsx_rule_cell(">", 1000),
#'   share = xlsx_color_scale(c("white", "#63BE7B"))))
#' unlink(path)
#'
#' # An Excel table on each sheet, in a light style.
#' path <- write_xlsx(list(cars = head(mtcars), flowers = head(iris)),
#'                    table = "TableStyleLight9")
#' unlink(path)
#' @export
write_xlsx <- function(x, path = tempfile(fileext = ".xlsx"), col_names = TRUE,
                       format_headers = TRUE, na = "", use_zip64 = FALSE,
                       constant_memory = NA,
                       constant_memory_threshold = 128 * 1024^2, ...,
                       sheet = "Sheet1", level = 1L,
                       dates = c("number", "text"), freeze_header = TRUE,
                       autofilter = TRUE, col_widths = "auto",
                       row_names = FALSE, formats = NULL, styles = NULL,
                       header_style = NULL, hidden_cols = NULL,
                       conditional_formats = NULL,
                       table = FALSE, append = FALSE,
                       threads = getOption("tabweave.threads")) {
  xlsx_no_dots(...)
  tables <- xlsx_tables(x)
  path <- xlsx_path(path)
  sheet_names <- xlsx_sheet_names(tables, sheet, sheet_given = !missing(sheet))
  level <- xlsx_level(level)
  dates <- xlsx_dates(dates)
  threads <- xlsx_threads(threads)
  append <- xlsx_append(append)
  look <- xlsx_look(col_names, format_headers, freeze_header, autofilter,
                    col_widths, na, row_names, use_zip64)
  xlsx_memory_settings(constant_memory, constant_memory_threshold)
  styling <- xlsx_styling(formats, styles, header_style, hidden_cols)
  styling$conditional_formats <- xlsx_conditional_formats(conditional_formats)
  table <- xlsx_table(table)
  if (look$row_names) {
    tables[] <- lapply(tables, with_row_names)
  }
  check_sheet_limits(tables, sheet_names, header = look$col_names)
  warn_fixed_sheet_names(sheet_names)
  workbook <- isTRUE(attr(tables, "workbook"))
  wrappers <- attr(tables, "sheet_settings")
  warn_dropped_sheet_settings(wrappers, sheet_names)
  # Each sheet's settings: the call's, with the sheet's own laid over them.
  own <- lapply(seq_along(tables), function(i) {
    sheet_settings(wrappers[[i]]$settings, look, styling, table)
  })
  sheets <- lapply(seq_along(tables), function(i) {
    sheet <- prepare_sheet(tables[[i]], sheet_names[[i]], dates)
    label <- if (workbook) paste0("sheet \"", sheet$name, "\"") else "`x`"
    sheet$look <- sheet_look(own[[i]]$look, length(sheet$columns), label)
    sheet
  })
  check_styled_names(styling, sheets)
  for (i in seq_along(sheets)) {
    if (!is.null(wrappers[[i]])) check_styled_names(wrappers[[i]]$settings, sheets[i])
  }
  tables_named <- table_names(vapply(sheets, `[[`, "", "name"))
  for (i in seq_along(sheets)) {
    sheets[[i]]$styling <- sheet_styling(sheets[[i]], own[[i]]$styling,
                                         look$format_headers)
    sheets[[i]]$conditional_formats <-
      sheet_conditional_formats(sheets[[i]], own[[i]]$styling$conditional_formats)
    label <- if (workbook) paste0("sheet \"", sheets[[i]]$name, "\"") else "`x`"
    sheets[[i]]$table <- sheet_table(sheets[[i]], own[[i]]$table, tables_named[[i]],
                                     missing_names(tables[[i]]), label)
  }
  # The warnings are raised while the new file is complete but not yet in
  # place: one that becomes an error (options(warn = 2), a handler that
  # stops) leaves the old file as it was. Nothing after the write can fail.
  warn_about <- function(reports) {
    for (i in seq_along(sheets)) {
      report_sheet(sheets[[i]], reports[[i]], name_sheet = workbook)
    }
  }
  write_sheets(path, sheets,
               list(level = level, threads = threads, na = look$na,
                    append = append, before_replace = warn_about))
  invisible(path)
}

# --- the native write --------------------------------------------------------

# Writes the sheets and returns what the writer found in each: per column,
# `invalid_utf8` the count of strings written empty because they are not
# valid UTF-8, `long_text` whether a string exceeds what a cell holds, and
# `unsupported` whether the column's type has no cells. The same report goes
# to `options$before_replace`, when given, before the new file replaces the
# old one. Errors of the writer name the file.
write_sheets <- function(path, sheets, options) {
  native <- lapply(sheets, function(s) {
    # A table's header cells hold the names its columns have.
    header <- s$table$table_columns %||% s$names
    c(list(name = s$name, columns = s$columns,
           names = if (s$look$header) header else character(),
           formats = s$formats, formulas = s$formulas,
           cell_styles = s$cell_styles,
           conditional_formats = s$conditional_formats),
      s$look[c("header_style", "freeze_rows", "autofilter", "auto_widths",
               "col_widths")],
      s$styling, s$table)
  })
  naming_path(path, .Call(c_write_workbook, path, native, options))
}

# Evaluates `expr`; an error of the writer becomes "cannot write '<path>': "
# and the writer's own words. Errors from elsewhere (R's, as when a column
# cannot be read) pass unchanged.
naming_path <- function(path, expr) {
  tryCatch(expr, error = function(e) {
    message <- conditionMessage(e)
    if (!startsWith(message, "tabweave ")) {
      stop(e)
    }
    stop("cannot write '", path, "': ",
         sub("^tabweave write error: ", "", message), call. = FALSE)
  })
}

