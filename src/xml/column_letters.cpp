#include "xml/column_letters.h"

#include <atomic>
#include <cstring>

#include "common/decimal_digits.h"

namespace tabweave {

namespace {

std::atomic<unsigned> g_table_builds{0};

ColumnLetterEntry make_entry(const char* letters, uint8_t n) {
  ColumnLetterEntry entry;
  std::memcpy(entry.bytes, letters, n);
  entry.size = n;
  return entry;
}

// COLUMN_LETTERS.  A function-local static gives the once-only guard: the
// first caller builds it, concurrent first callers wait for it, and every
// later lookup is one acquire check of the guard.  It is never destroyed, so
// lookups stay valid even during process teardown.
const ColumnLetterTable& column_letters_once() {
  static const ColumnLetterTable* const COLUMN_LETTERS = [] {
    auto table = std::make_unique<ColumnLetterTable>(build_column_letters());
    g_table_builds.fetch_add(1, std::memory_order_relaxed);
    return table.release();
  }();
  return *COLUMN_LETTERS;
}

}  // namespace

ColumnLetterTable build_column_letters() {
  ColumnLetterTable table;
  table.reserve(MAX_COLUMNS);
  for (uint64_t i = 0; i < MAX_COLUMNS; ++i) {
    const uint64_t q = i / 26;
    const char last = static_cast<char>('A' + i % 26);
    if (i < 26) {
      table.push_back(make_entry(&last, 1));
    } else if (q <= 26) {
      const char letters[2] = {static_cast<char>('A' + (q - 1)), last};
      table.push_back(make_entry(letters, 2));
    } else {
      const char letters[3] = {static_cast<char>('A' - 1 + (q - 1) / 26),
                               static_cast<char>('A' + (q - 1) % 26), last};
      table.push_back(make_entry(letters, 3));
    }
  }
  return table;
}

const ColumnLetterTable& column_letter_table() { return column_letters_once(); }

// For the tests only, which declare it themselves.
unsigned column_letter_table_builds() noexcept;
unsigned column_letter_table_builds() noexcept {
  return g_table_builds.load(std::memory_order_relaxed);
}

std::string_view column_letters(uint64_t index) {
  return column_letters_once()[index].view();
}

size_t format_u32_decimal(char* dst, uint32_t value) noexcept {
  return static_cast<size_t>(detail::digits_forward(dst, value) - dst);
}

void write_u32_decimal(ByteBuffer& out, uint32_t value) {
  out.ensure_free(U32_DECIMAL_MAX);
  out.commit(format_u32_decimal(reinterpret_cast<char*>(out.free_begin()), value));
}

void write_cell_ref(ByteBuffer& out, uint64_t column_index, uint32_t row_number) {
  const std::string_view letters = column_letters(column_index);
  out.ensure_free(3 + U32_DECIMAL_MAX);
  char* dst = reinterpret_cast<char*>(out.free_begin());
  std::memcpy(dst, letters.data(), letters.size());
  const size_t n = format_u32_decimal(dst + letters.size(), row_number);
  out.commit(letters.size() + n);
}

}  // namespace tabweave
