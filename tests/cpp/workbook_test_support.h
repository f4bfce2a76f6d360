// Helpers shared by the writer tests: the one table fixture, stand-in
// compressors, and the worksheet text a table must become.
//
// The expected worksheet is written here from the file format's rules (cell
// references, escaping, number texts), not with the writer's own cell code,
// so that a fault in the writer cannot hide in its expectation.
#ifndef TABWEAVE_TESTS_WORKBOOK_TEST_SUPPORT_H
#define TABWEAVE_TESTS_WORKBOOK_TEST_SUPPORT_H

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "archive_test_support.h"
#include "common/column.h"
#include "deflate/compressor.h"
#include "one_sheet_write.h"
#include "reference_escaping.h"
#include "test_seams.h"

namespace tabweave {
namespace testing_support {

// --- stand-in compressors -----------------------------------------------------

// Restores the default compressor when a test ends, pass or fail.
struct CompressorFactoryGuard {
  explicit CompressorFactoryGuard(CompressorFactory factory) {
    set_compressor_factory_for_testing(factory);
  }
  ~CompressorFactoryGuard() { set_compressor_factory_for_testing(nullptr); }
  CompressorFactoryGuard(const CompressorFactoryGuard&) = delete;
  CompressorFactoryGuard& operator=(const CompressorFactoryGuard&) = delete;
};

// A compressor that always reports an error.
class FailingCompressor : public Compressor {
 public:
  CompressStatus compress(const uint8_t*, size_t, uint8_t*, size_t, FlushMode) override {
    return COMPRESS_ERROR;
  }
};

inline std::unique_ptr<Compressor> make_failing_compressor(uint32_t) {
  return std::make_unique<FailingCompressor>();
}

// A stand-in compressor whose output is known exactly: every call takes all
// its input, and the output is the input followed by a 4-byte trailer
// ("\0\0\xFF\xFF" for sync, "END!" for finish) added by the first flushing
// call, handed out in pieces as large as the space offered allows.  It never
// holds back less than it could deliver, so a call that fills the space
// leaves bytes pending.  Records the smallest space offered, the number of
// calls and the number of calls that filled the space offered.
struct CopyingStats {
  static inline std::atomic<size_t> min_offered{SIZE_MAX};
  static inline std::atomic<size_t> calls{0};
  static inline std::atomic<size_t> full_calls{0};
  static void reset() {
    min_offered = SIZE_MAX;
    calls = 0;
    full_calls = 0;
  }
};

class CopyingCompressor : public Compressor {
 public:
  CompressStatus compress(const uint8_t* input, size_t input_len, uint8_t* output,
                          size_t output_len, FlushMode flush) override {
    ++CopyingStats::calls;
    size_t seen = CopyingStats::min_offered.load();
    while (output_len < seen && !CopyingStats::min_offered.compare_exchange_weak(seen, output_len)) {
    }
    if (input_len > 0) {
      pending_.append(reinterpret_cast<const char*>(input), input_len);
      total_in_ += input_len;
    }
    if (!trailer_added_ && flush != FlushMode::None) {
      pending_.append(flush == FlushMode::Sync ? std::string_view("\0\0\xFF\xFF", 4)
                                               : std::string_view("END!", 4));
      trailer_added_ = true;
    }
    const size_t n = std::min(output_len, pending_.size() - sent_);
    std::memcpy(output, pending_.data() + sent_, n);
    sent_ += n;
    total_out_ += n;
    if (n > 0 && n == output_len) ++CopyingStats::full_calls;
    if (flush == FlushMode::Finish && sent_ == pending_.size()) return COMPRESS_STREAM_END;
    return n == 0 ? COMPRESS_BUF_ERROR : COMPRESS_OK;
  }

 private:
  std::string pending_;
  size_t sent_ = 0;
  bool trailer_added_ = false;
};

inline std::unique_ptr<Compressor> make_copying_compressor(uint32_t) {
  return std::make_unique<CopyingCompressor>();
}

// --- columns and the table fixture --------------------------------------------

inline Column text_column(const std::vector<std::string>& cells,
                          const std::vector<bool>& missing = {}) {
  TextCells text;
  for (size_t i = 0; i < cells.size(); ++i) {
    if (i < missing.size() && missing[i]) {
      text.push_missing();
    } else {
      text.push(cells[i]);
    }
  }
  return Column::of_text(std::move(text));
}

// A deterministic table with a column of every kind: missing values, both
// booleans, negative and extreme integers, doubles in decimal and exponent
// form with infinities, texts that need escaping or space preservation,
// factor codes outside their levels, and a column of no supported type.
// The columns borrow the table's own storage, so a table is not copied.
struct MixedTable {
  std::vector<int32_t> logicals;
  std::vector<int32_t> integers;
  std::vector<double> doubles;
  std::vector<int32_t> codes;
  std::vector<Column> columns;
  std::vector<std::string> names{"flag", "count", "value", " label", "level", "skip"};

  explicit MixedTable(size_t rows) {
    const double inf = std::numeric_limits<double>::infinity();
    std::vector<std::string> labels;
    std::vector<bool> missing;
    for (size_t i = 0; i < rows; ++i) {
      logicals.push_back(i % 9 == 0 ? MISSING_INT32 : static_cast<int32_t>(i % 3 == 0));
      integers.push_back(i % 10 == 5   ? MISSING_INT32
                         : i % 10 == 7 ? -2147483647
                                       : static_cast<int32_t>(i * 2654435761u));
      doubles.push_back(i % 17 == 0    ? std::numeric_limits<double>::quiet_NaN()
                        : i % 101 == 7 ? -inf
                        : i % 103 == 8 ? inf
                        : i % 5 == 1   ? static_cast<double>(i) * 1e17
                        : i % 5 == 2   ? static_cast<double>(i) * 1e-9
                                       : static_cast<double>(i) / 7.0);
      labels.push_back(i % 4 == 0   ? "item " + std::to_string(i % 50)
                       : i % 4 == 1 ? " spaced " + std::to_string(i)
                       : i % 4 == 2 ? "line\r\n_x0041_ " + std::to_string(i) + "_"
                                    : "\xC3\xBC<" + std::to_string(i) + "&\"'>\x01");
      missing.push_back(i % 23 == 1);
      codes.push_back(i % 11 == 3 ? MISSING_INT32 : static_cast<int32_t>(i % 5));
    }
    const int64_t n = static_cast<int64_t>(rows);
    columns.push_back(Column::logical(logicals.data(), n));
    columns.push_back(Column::integer(integers.data(), n));
    columns.push_back(Column::real(doubles.data(), n));
    columns.push_back(text_column(labels, missing));
    TextCells levels;
    levels.push("low");
    levels.push("high & <mighty>");
    levels.push_missing();
    columns.push_back(Column::factor(codes.data(), n, std::move(levels)));
    columns.push_back(Column::unsupported(n));
  }
  MixedTable(const MixedTable&) = delete;
  MixedTable& operator=(const MixedTable&) = delete;

  uint64_t rows() const { return logicals.size(); }
};

// --- the expected worksheet -----------------------------------------------------

// Text cells of the given texts (nullopt: a missing cell).
inline TextCells text_cells_of(const std::vector<std::optional<std::string>>& values) {
  TextCells cells;
  for (const auto& value : values) {
    if (value) {
      cells.push(*value);
    } else {
      cells.push_missing();
    }
  }
  return cells;
}

// Column letters by the spreadsheet rule: bijective base 26 from 1.
inline std::string reference_letters(uint64_t column_index) {
  std::string letters;
  for (uint64_t n = column_index + 1; n > 0; n = (n - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return letters;
}

// The shortest round-trip text of a finite double (the standard library's
// digits), laid out as the format wants: plain decimals with at least one
// fractional digit for magnitudes from 1e-5 below 1e16, otherwise mantissa
// and exponent without plus sign or leading zeros ("1e16", "1.5e-7").
inline std::string reference_number(double value) {
  char buf[64];
  const auto result =
      std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string text(buf, result.ptr);
  const size_t e = text.find('e');
  const bool negative = text[0] == '-';
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const int exponent = std::atoi(text.c_str() + e + 1);
  std::string out = negative ? "-" : "";
  if (exponent >= -5 && exponent < 16) {
    if (exponent < 0) {
      out += "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
    } else {
      const size_t whole = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= whole) {
        out += digits + std::string(whole - digits.size(), '0') + ".0";
      } else {
        out += digits.substr(0, whole) + "." + digits.substr(whole);
      }
    }
  } else {
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += "e" + std::to_string(exponent);
  }
  return out;
}

inline std::string reference_text_cell(const std::string& ref, std::string_view text) {
  const bool preserve = !text.empty() && (text.front() == ' ' || text.back() == ' ');
  return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t" +
         (preserve ? " xml:space=\"preserve\"" : "") + ">" + reference_escape(text) +
         "</t></is></c>";
}

// One cell; a missing value gives the column's missing text, or nothing
// when it has none, and a column of no supported kind gives nothing.
inline std::string reference_cell(const Column& column, uint64_t column_index, uint64_t data_row,
                                  uint64_t sheet_row) {
  if (data_row >= static_cast<uint64_t>(column.count)) return "";
  const std::string ref = reference_letters(column_index) + std::to_string(sheet_row);
  const std::string open = "<c r=\"" + ref + "\"";
  const std::string missing =
      column.missing_text.empty() ? "" : reference_text_cell(ref, column.missing_text);
  switch (column.kind) {
    case ColumnKind::Logical: {
      const int32_t v = column.ints[data_row];
      if (v == MISSING_INT32) return missing;
      return open + " t=\"b\"><v>" + (v != 0 ? "1" : "0") + "</v></c>";
    }
    case ColumnKind::Integer: {
      const int32_t v = column.ints[data_row];
      if (v == MISSING_INT32) return missing;
      return open + "><v>" + std::to_string(v) + "</v></c>";
    }
    case ColumnKind::Double: {
      const double v = column.doubles[data_row];
      if (std::isnan(v)) return missing;
      if (std::isinf(v)) return open + " t=\"e\"><v>#DIV/0!</v></c>";
      return open + "><v>" + reference_number(v) + "</v></c>";
    }
    case ColumnKind::Text: {
      if (column.text.is_missing(data_row)) return missing;
      return reference_text_cell(ref, column.text.at(data_row));
    }
    case ColumnKind::Factor: {
      const int32_t code = column.ints[data_row];
      if (code < 1 || static_cast<size_t>(code) > column.text.size()) return missing;
      if (column.text.is_missing(static_cast<size_t>(code - 1))) return missing;
      return reference_text_cell(ref, column.text.at(static_cast<size_t>(code - 1)));
    }
    case ColumnKind::Formula: {
      // Formats are not modelled here: formula columns compared with this
      // have none.
      const double number =
          column.cached_numbers == nullptr ? std::nan("") : column.cached_numbers[data_row];
      const bool has_number = std::isfinite(number);
      const bool has_text = !has_number && column.cached_text.size() > data_row &&
                            !column.cached_text.is_missing(data_row);
      if (column.text.is_missing(data_row)) {
        if (has_number) return open + "><v>" + reference_number(number) + "</v></c>";
        if (has_text) return reference_text_cell(ref, column.cached_text.at(data_row));
        return missing;
      }
      const bool array = column.array_flags != nullptr && column.array_flags[data_row] != 0 &&
                         column.array_flags[data_row] != MISSING_INT32;
      std::string cell = open + (has_text ? " t=\"str\"" : "") + "><f" +
                         (array ? " t=\"array\" ref=\"" + ref + "\"" : "") + ">" +
                         reference_escape(column.text.at(data_row)) + "</f>";
      if (has_number) cell += "<v>" + reference_number(number) + "</v>";
      if (has_text) cell += "<v>" + reference_escape(column.cached_text.at(data_row)) + "</v>";
      return cell + "</c>";
    }
    case ColumnKind::FedText:
      // Its cells are not held by the column: fed_text_test.cpp compares it
      // with the Text column of the same cells.
      return "";
    case ColumnKind::Unsupported:
      return "";
  }
  return "";
}

// The rows of data rows [begin, end), numbered below `header_rows`.
inline std::string reference_rows(const std::vector<Column>& columns, uint64_t begin, uint64_t end,
                                  uint64_t header_rows) {
  std::string out;
  for (uint64_t r = begin; r < end; ++r) {
    const uint64_t sheet_row = r + 1 + header_rows;
    out += "<row r=\"" + std::to_string(sheet_row) + "\">";
    for (size_t i = 0; i < columns.size(); ++i) out += reference_cell(columns[i], i, r, sheet_row);
    out += "</row>";
  }
  return out;
}

inline const std::string& reference_sheet_tail() {
  static const std::string tail =
      "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
      "header=\"0.3\" footer=\"0.3\"/></worksheet>";
  return tail;
}

// The worksheet up to its first row: declaration, root with its namespaces,
// the used range `dimension`, the view and format settings.
inline std::string reference_sheet_start(const std::string& dimension) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
         "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
         "<dimension ref=\"" +
         dimension +
         "\"/>"
         "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
         "<sheetFormatPr defaultRowHeight=\"15\"/>"
         "<sheetData>";
}

// The worksheet up to its first data row: the start with the used range of
// `column_count` columns and `rows` data rows, and the header row of `names`
// when there is one.
inline std::string reference_sheet_head(uint64_t column_count, uint64_t rows,
                                        const std::vector<std::string>& names) {
  const bool header = !names.empty();
  const uint64_t last_row = std::max<uint64_t>(rows + (header ? 1 : 0), 1);
  std::string out = reference_sheet_start(
      "A1:" + reference_letters(std::max<uint64_t>(column_count, 1) - 1) +
      std::to_string(last_row));
  if (header) {
    out += "<row r=\"1\">";
    for (size_t i = 0; i < names.size(); ++i) {
      out += reference_text_cell(reference_letters(i) + "1", names[i]);
    }
    out += "</row>";
  }
  return out;
}

// The whole worksheet of `columns` under the header `names` (none: no
// header row); the row count is the longest column's, the column count the
// larger of the two lists.
inline std::string reference_sheet(const std::vector<std::string>& names,
                                   const std::vector<Column>& columns) {
  uint64_t rows = 0;
  for (const Column& c : columns) rows = std::max<uint64_t>(rows, static_cast<uint64_t>(c.count));
  return reference_sheet_head(std::max(names.size(), columns.size()), rows, names) +
         reference_rows(columns, 0, rows, names.empty() ? 0 : 1) + reference_sheet_tail();
}

}  // namespace testing_support
}  // namespace tabweave

#endif
