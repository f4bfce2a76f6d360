// The converted input column.
//
// Logical, integer and double columns are borrowed read-only views of the
// host's storage (never copied); text columns own their cells.  The host
// layer fills these records; everything downstream only reads them, from
// several threads at once.
#ifndef TABWEAVE_XML_COLUMN_H
#define TABWEAVE_XML_COLUMN_H

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace tabweave {

// Missing marker shared by logical and integer storage (R's NA_INTEGER).
inline constexpr int32_t MISSING_INT32 = INT32_MIN;

enum class ColumnKind : uint8_t { Logical, Integer, Double, Text, Unsupported };

// Owned text cells of one column: the bytes of all present cells back to back
// in one arena, plus the end offset of each cell.  One allocation per column
// rather than one per cell keeps conversion of large text columns cheap.
class TextCells {
 public:
  // Sizes the storage so that filling it never reallocates.
  void reserve(size_t cells, size_t bytes) {
    ends_.reserve(cells);
    missing_.reserve(cells);
    bytes_.reserve(bytes);
  }
  void push(std::string_view text) {
    bytes_.insert(bytes_.end(), text.begin(), text.end());
    ends_.push_back(bytes_.size());
    missing_.push_back(0);
  }
  void push_missing() {
    ends_.push_back(bytes_.size());
    missing_.push_back(1);
  }

  size_t size() const noexcept { return ends_.size(); }
  bool is_missing(size_t i) const noexcept { return missing_[i] != 0; }
  std::string_view at(size_t i) const noexcept {
    size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_.data() + begin, ends_[i] - begin);
  }
  size_t byte_count() const noexcept { return bytes_.size(); }

 private:
  std::vector<char> bytes_;
  std::vector<size_t> ends_;
  std::vector<uint8_t> missing_;
};

struct Column {
  ColumnKind kind = ColumnKind::Unsupported;
  int64_t count = 0;                 // element count: rows this column offers
  const int32_t* ints = nullptr;     // Logical, Integer (borrowed)
  const double* doubles = nullptr;   // Double (borrowed)
  TextCells text;                    // Text (owned)

  static Column logical(const int32_t* values, int64_t n) {
    Column c;
    c.kind = ColumnKind::Logical;
    c.count = n;
    c.ints = values;
    return c;
  }
  static Column integer(const int32_t* values, int64_t n) {
    Column c;
    c.kind = ColumnKind::Integer;
    c.count = n;
    c.ints = values;
    return c;
  }
  static Column real(const double* values, int64_t n) {
    Column c;
    c.kind = ColumnKind::Double;
    c.count = n;
    c.doubles = values;
    return c;
  }
  static Column of_text(TextCells cells) {
    Column c;
    c.kind = ColumnKind::Text;
    c.count = static_cast<int64_t>(cells.size());
    c.text = std::move(cells);
    return c;
  }
  static Column unsupported(int64_t n) {
    Column c;
    c.kind = ColumnKind::Unsupported;
    c.count = n;
    return c;
  }
};

}  // namespace tabweave

#endif
