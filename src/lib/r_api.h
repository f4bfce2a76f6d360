// The one way src/lib includes R's C interface: without R's short macro
// names (length, error, ...), which would clash with the C++ library.
#ifndef TABWEAVE_LIB_R_API_H
#define TABWEAVE_LIB_R_API_H

#ifndef R_NO_REMAP
#define R_NO_REMAP
#endif
#include <Rinternals.h>
#include <R_ext/Rdynload.h>

#endif
