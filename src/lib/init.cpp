/*
 * Registers c_write_xlsx for .Call when R loads the library, with symbol search beyond the table
 * switched off.
 */
#include <R.h>
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

extern "C" SEXP c_write_xlsx(SEXP, SEXP, SEXP, SEXP) {
  Rf_error("%s", "not yet implemented");
  return R_NilValue;
}

// The null row marks the table's end for R.
static const R_CallMethodDef CALL_METHODS[] = {
    {"c_write_xlsx", reinterpret_cast<DL_FUNC>(&c_write_xlsx), 4},
    {nullptr, nullptr, 0},
};

extern "C" void R_init_tabweave(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, CALL_METHODS, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
}
