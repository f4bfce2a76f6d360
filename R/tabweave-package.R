#' @keywords internal
#' @useDynLib tabweave, .registration = TRUE
#' @importFrom utils adist
"_PACKAGE"
