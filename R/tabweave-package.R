#' @keywords internal
#' @useDynLib tabweave, .registration = TRUE
"_PACKAGE"
