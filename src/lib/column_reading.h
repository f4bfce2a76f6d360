// Reading R vectors into the writer's columns: the storage of logical,
// integer and double vectors in place, and the text of character vectors
// and factor levels (text_reading.h).
#ifndef TABWEAVE_LIB_COLUMN_READING_H
#define TABWEAVE_LIB_COLUMN_READING_H

#include <cstdint>
#include <vector>

#include "common/column.h"
#include "lib/fed_strings.h"
#include "lib/r_api.h"
#include "lib/text_reading.h"

namespace tabweave {

// One list element as R gave it, read before it is converted.
struct ColumnProbe {
  SEXP element = nullptr;
  R_xlen_t count = 0;
  int type = NILSXP;
  const void* values = nullptr;  // LGLSXP, INTSXP, REALSXP storage
  bool factor = false;
  SEXP levels = nullptr;
  R_xlen_t level_count = 0;
};

// Probes the elements of the list `data` from `begin` up to and including
// the next one whose strings must be read (a character vector or a
// factor), and returns one past the last probed.  Takes the storage address
// of every logical, integer and double vector, materialising ALTREP vectors
// such as 1:n in place.
R_xlen_t probe_columns(SEXP data, R_xlen_t begin, R_xlen_t end, ColumnProbe* probes);

// The column of a probed element: logical, integer and double storage
// borrowed; a character vector fed through `feed` chunk by chunk, or, with
// no feed, read into cells by read_strings; every other type unsupported.
// A factor's levels are read once, whatever its length; its findings count
// the cells whose level is not valid UTF-8.
Column convert_column(const ColumnProbe& probe, TextFindings* findings,
                      std::vector<int32_t>& scratch, StringFeed* feed);

}  // namespace tabweave

#endif
