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
  if (first) lent_.assign(LENT_STRING_SLOTS, LentString{});
  unwind_protect([&] {
    if (first) native_translates_ = native_text_translates();
    source.elements = ALTREP(strings) ? static_cast<const SEXP*>(DATAPTR_OR_NULL(strings))
                                      : STRING_PTR_RO(strings);
  });
  const TextSummary summary =
      summarise_strings(strings, source.elements, count, findings, MAX_AUTO_CHARS);
  // The summary read the very strings the array lends (they cannot change
  // during the call), so where it found all of them valid the workers need
  // not check them again.
  source.lent_checked = source.elements != nullptr && !summary.any_invalid;
  // Only latin1 text converts where native text does not: a column the
  // summary found none in is lent without asking each string's encoding.
  source.all_lent = source.elements != nullptr && !native_translates_ && !summary.any_converted;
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
      const TextForm lent_form = source.lent_checked ? TextForm::Utf8 : TextForm::Unchecked;
      for (uint64_t r = first_row; r < end_row; ++r, ++piece) {
        *piece = TextPiece{};
        if (r >= static_cast<uint64_t>(source.count)) continue;  // no cell
        const auto i = static_cast<R_xlen_t>(r);
        if (source.elements != nullptr && i + STRING_PREFETCH_AHEAD < source.count) {
          prefetch_string(source.elements[i + STRING_PREFETCH_AHEAD]);
        }
        SEXP element =
            source.elements != nullptr ? source.elements[i] : STRING_ELT(source.strings, i);
        if (element == R_NaString) continue;
        LentString* seen =
            source.elements != nullptr ? &lent_[string_slot(element, LENT_STRING_SLOTS)] : nullptr;
        if (seen != nullptr && seen->element == element) {
          *piece = TextPiece{seen->data, seen->size, lent_form};
          continue;
        }
        bool converts = false;
        if (!source.all_lent) {
          const cetype_t encoding = Rf_getCharCE(element);
          converts = encoding == CE_LATIN1 || (encoding == CE_NATIVE && native_translates_);
        }
        if (!converts) {
          const std::string_view bytes(R_CHAR(element), static_cast<size_t>(LENGTH(element)));
          const auto size = static_cast<uint32_t>(bytes.size());
          if (seen == nullptr) {
            // Made on demand: copied, since the vector may drop it.
            *piece = TextPiece{copies.copy(bytes).data(), size, TextForm::Unchecked};
            continue;
          }
          // Lent: the vector holds the string for the whole call.
          *seen = LentString{element, bytes.data(), size};
          *piece = TextPiece{bytes.data(), size, lent_form};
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
