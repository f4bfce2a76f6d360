#include "lib/column_reading.h"

#include <utility>

#include "lib/call_boundary.h"

namespace tabweave {

// Every R call below runs inside unwind_protect (lib/call_boundary.h): its
// lambdas only read R objects into plain values and into storage that the
// C++ side sized beforehand, so a jump out of R skips no destructor.

R_xlen_t probe_columns(SEXP data, R_xlen_t begin, R_xlen_t end, ColumnProbe* probes) {
  // Runs of columns share one protected call, while the R calls still
  // happen column by column in list order.
  return unwind_protect([&] {
    R_xlen_t i = begin;
    while (i < end) {
      ColumnProbe* p = probes + i;
      SEXP element = VECTOR_ELT(data, i);
      ++i;
      p->element = element;
      p->count = Rf_xlength(element);
      p->type = TYPEOF(element);
      switch (p->type) {
        case LGLSXP:
          p->values = LOGICAL_RO(element);
          break;
        case INTSXP:
          p->values = INTEGER_RO(element);
          p->factor = Rf_isFactor(element);
          if (p->factor) {
            p->levels = Rf_getAttrib(element, R_LevelsSymbol);
            p->level_count = p->levels == R_NilValue ? 0 : Rf_xlength(p->levels);
          }
          break;
        case REALSXP:
          p->values = REAL_RO(element);
          break;
        default:
          break;
      }
      if (p->type == STRSXP || p->factor) break;
    }
    return i;
  });
}

namespace {

// Codes outside 1..L (0, negative, NA, too large) leave the cell missing;
// the cells share the level texts.
Column factor_column(const ColumnProbe& probe, TextFindings* findings,
                     std::vector<int32_t>& scratch) {
  const auto* codes = static_cast<const int32_t*>(probe.values);
  TextCells levels;
  if (probe.level_count > 0) {
    std::vector<uint8_t> invalid_levels;
    TextFindings level_findings;
    level_findings.invalid_marks = findings != nullptr ? &invalid_levels : nullptr;
    levels = read_strings(probe.levels, probe.level_count, false,
                          findings != nullptr ? &level_findings : nullptr, scratch);
    if (findings != nullptr) {
      findings->long_text = findings->long_text || level_findings.long_text;
      // Reported per cell: only a level that cells use is an empty cell.
      if (level_findings.invalid_utf8 > 0) {
        for (R_xlen_t r = 0; r < probe.count; ++r) {
          const int32_t code = codes[r];
          if (code >= 1 && code <= probe.level_count && invalid_levels[code - 1]) {
            ++findings->invalid_utf8;
          }
        }
      }
    }
  }
  return Column::factor(codes, probe.count, std::move(levels));
}

}  // namespace

Column convert_column(const ColumnProbe& probe, TextFindings* findings,
                      std::vector<int32_t>& scratch, StringFeed* feed) {
  switch (probe.type) {
    case LGLSXP:
      return Column::logical(static_cast<const int32_t*>(probe.values), probe.count);
    case INTSXP:
      if (probe.factor) return factor_column(probe, findings, scratch);
      return Column::integer(static_cast<const int32_t*>(probe.values), probe.count);
    case REALSXP:
      return Column::real(static_cast<const double*>(probe.values), probe.count);
    case STRSXP:
      if (feed != nullptr) return feed->add(probe.element, probe.count, findings);
      return Column::of_text(
          read_strings(probe.element, probe.count, true, findings, scratch));
    default:
      return Column::unsupported(probe.count);
  }
}

}  // namespace tabweave
