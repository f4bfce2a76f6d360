/*
 * Builds the worksheet XML that surrounds the rows: a head that runs up to the open sheetData
 * element, with the header row if there is one, and a tail that closes what the head opened. For a
 * sheet split into chunks, encode_chunk puts the head before the first chunk's rows and, unless
 * the job brings its own tail, SHEET_TAIL after the last. compress_single_piece instead joins head
 * and tail itself and deflates them as one finished stream.
 */
#include "writer/sheet_framing.h"

#include <algorithm>
#include <memory>

#include "writer/compressor.h"
#include "writer/crc32.h"
#include "writer/package_parts.h"
#include "writer/sheet_views.h"
#include "xml/cell_encoding.h"
#include "xml/column_letters.h"

namespace tabweave {

namespace {

constexpr std::string_view WORKSHEET_OPEN_1 = "<worksheet xmlns=\"";
constexpr std::string_view WORKSHEET_OPEN_2 = "\" xmlns:r=\"";
constexpr std::string_view WORKSHEET_OPEN_3 = "\">";
constexpr std::string_view DIMENSION_OPEN = "<dimension ref=\"A1:";
constexpr std::string_view DIMENSION_CLOSE = "\"/>";
constexpr std::string_view SHEET_FORMAT = "<sheetFormatPr defaultRowHeight=\"15\"/>";
constexpr std::string_view SHEET_DATA_OPEN = "<sheetData>";
constexpr std::string_view HEADER_ROW_OPEN = "<row r=\"1\">";
constexpr std::string_view HEADER_ROW_CLOSE = "</row>";

constexpr std::string_view SHEET_TAIL_TEXT =
    "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
    "header=\"0.3\" footer=\"0.3\"/></worksheet>";
static_assert(SHEET_TAIL_TEXT.size() == 112, "worksheet tail is 112 bytes");

constexpr size_t HEAD_CAPACITY = 512;
constexpr size_t SINGLE_PIECE_STEP = 1024;

}  // namespace

const std::string_view SHEET_TAIL = SHEET_TAIL_TEXT;

ByteBuffer build_sheet_head(uint64_t column_count, uint64_t row_count, bool header,
                            const std::vector<std::string>& column_names) {
  return build_sheet_head(column_count, row_count, header, column_names, SheetOptions{});
}

ByteBuffer build_sheet_head(uint64_t column_count, uint64_t row_count, bool header,
                            const std::vector<std::string>& column_names,
                            const SheetOptions& options) {
  ByteBuffer head(HEAD_CAPACITY);
  head.append(XML_DECLARATION);
  head.append(WORKSHEET_OPEN_1);
  head.append(NS_SPREADSHEETML_MAIN);
  head.append(WORKSHEET_OPEN_2);
  head.append(NS_OFFICEDOC_RELATIONSHIPS);
  head.append(WORKSHEET_OPEN_3);

  // The driver has enforced both limits, so the last row fits 32 bits and
  // the last column has letters.
  const uint64_t last_column = column_count == 0 ? 0 : column_count - 1;
  // The header takes a row of its own, and the range never ends above row 1: 3 columns and 10 rows
  // with a header give A1:C11, an empty sheet without one gives A1:A1.
  const uint64_t last_row = std::max<uint64_t>(row_count + (header ? 1 : 0), 1);
  head.append(DIMENSION_OPEN);
  head.append(column_letters(last_column));
  write_u32_decimal(head, static_cast<uint32_t>(last_row));
  head.append(DIMENSION_CLOSE);

  // The worksheet schema fixes this order: views, then format, then sheetData.
  append_sheet_views(head, options.selected, options.frozen_rows);
  head.append(SHEET_FORMAT);
  head.append(SHEET_DATA_OPEN);

  if (header) {
    head.append(HEADER_ROW_OPEN);
    // Cells follow column_names while the dimension follows column_count, so the two must agree.
    for (size_t i = 0; i < column_names.size(); ++i) {
      write_text_cell(head, i, 1, column_names[i]);
    }
    head.append(HEADER_ROW_CLOSE);
  }
  return head;
}

// Serves a sheet without rows, which encode_chunk refuses as an empty chunk. `head` must end
// inside an open sheetData, since SHEET_TAIL is always what closes it.
ChunkResult compress_single_piece(std::string_view head, uint32_t level) {
  ByteBuffer input(head.size() + SHEET_TAIL.size());
  input.append(head);
  input.append(SHEET_TAIL);

  ChunkResult result;
  result.crc = Crc32Hasher::create();
  // ZIP records the checksum and length of the uncompressed text, so both are taken before
  // deflating.
  result.crc.update(input.data(), input.size());
  result.xml_len = input.size();

  std::unique_ptr<Compressor> compressor = make_compressor(level);
  result.compressed.reserve(SINGLE_PIECE_STEP);
  compress_into(*compressor, input.data(), input.size(), FlushMode::Finish, SINGLE_PIECE_STEP,
                result.compressed, "compress empty sheet failed");
  return result;
}

}  // namespace tabweave
