#include "lib/fed_strings.h"

#include <string_view>

#include "lib/call_boundary.h"
#include "workbook/column_widths.h"

namespace tabweave {

// Every R call below runs inside unwind_protect (lib/call_boundary.h): its
// lambdas only read R objects into plain values and into storage that the
// C++ side sized beforehand, so a jump out of R skips no destructor.

Column StringFeed::add(SEXP strings, R_xlen_t count, TextFindings* findings) {
  Source source;
  source.strings = strings;
  source.count = count;
  const bool first = sources_.empty();
  unwind_protect([&] {
    if (first) native_translates_ = native_text_translates();
    source.elements = ALTREP(strings) ? static_cast<const SEXP*>(DATAPTR_OR_NULL(strings))
                                      : STRING_PTR_RO(strings);
  });
  const TextSummary summary =
      summarise_strings(strings, source.elements, count, findings, MAX_AUTO_CHARS);
  sources_.push_back(source);
  return Column::fed_text(count, sources_.size() - 1, summary);
}

void StringFeed::describe(uint64_t first_row, uint64_t end_row, TextPiece* pieces,
                          size_t stride, CopyArena& copies) {
  unwind_protect([&] {
    const void* transient = vmaxget();
    for (size_t t = 0; t < sources_.size(); ++t) {
      const Source& source = sources_[t];
      TextPiece* piece = pieces + t * stride;
      for (uint64_t r = first_row; r < end_row; ++r, ++piece) {
        *piece = TextPiece{};
        if (r >= static_cast<uint64_t>(source.count)) continue;  // no cell
        const auto i = static_cast<R_xlen_t>(r);
        SEXP element =
            source.elements != nullptr ? source.elements[i] : STRING_ELT(source.strings, i);
        if (element == R_NaString) continue;
        const cetype_t encoding = Rf_getCharCE(element);
        const bool converts =
            encoding == CE_LATIN1 || (encoding == CE_NATIVE && native_translates_);
        if (!converts) {
          const std::string_view bytes(R_CHAR(element), static_cast<size_t>(LENGTH(element)));
          // Lent when the vector holds the string for the whole call.
          const std::string_view lent =
              source.elements != nullptr ? bytes : copies.copy(bytes);
          *piece = TextPiece{lent.data(), static_cast<uint32_t>(lent.size()), TextForm::Unchecked};
          continue;
        }
        PROTECT(element);
        const std::string_view converted = utf8_text(element);
        UNPROTECT(1);
        // Empty when R has no UTF-8 form for it, as the summary counted.
        const std::string_view text = copies.copy(converted);
        vmaxset(transient);
        *piece = TextPiece{text.data(), static_cast<uint32_t>(text.size()), TextForm::Utf8};
      }
    }
  });
}

}  // namespace tabweave
