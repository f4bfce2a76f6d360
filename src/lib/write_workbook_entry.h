// c_write_workbook, the native entry of the R function write_xlsx(): several
// sheets, formatted (date) columns, and a report of what the text held.
#ifndef TABWEAVE_LIB_WRITE_WORKBOOK_ENTRY_H
#define TABWEAVE_LIB_WRITE_WORKBOOK_ENTRY_H

#include "lib/r_api.h"

extern "C" SEXP c_write_workbook(SEXP path, SEXP sheets, SEXP options);

#endif
