#include "writer/chunk_worker.h"

#include <algorithm>
#include <memory>

#include "writer/compressor.h"
#include "writer/internal_fault.h"
#include "writer/sheet_framing.h"
#include "xml/cell_encoding.h"

namespace tabweave {

namespace {

// Up-front text estimate per cell; ordinary sheets never regrow the buffer.
constexpr uint64_t TEXT_BYTES_PER_CELL = 50;
constexpr uint64_t MIN_TEXT_CAPACITY = 4096;
constexpr size_t MIN_OUTPUT_CAPACITY = 1024;
// Every compressor call gets at least this much room to make progress.
constexpr size_t MIN_OUTPUT_FREE = 4096;

}  // namespace

ChunkResult encode_chunk(const ChunkJob& job, uint64_t index) {
  const bool first = index == 0;
  const bool last = index == job.chunk_count - 1;
  const uint64_t start = index * job.rows_per_chunk;
  const uint64_t end = std::min(job.total_rows, (index + 1) * job.rows_per_chunk);
  if (job.columns == nullptr || start >= end) throw InternalFault("empty row chunk");
  const std::vector<Column>& columns = *job.columns;

  uint64_t estimate =
      std::max<uint64_t>((end - start) * job.column_count * TEXT_BYTES_PER_CELL,
                         MIN_TEXT_CAPACITY);
  if (first) estimate += job.sheet_head.size();
  if (last) estimate += SHEET_TAIL.size();

  ByteBuffer text(static_cast<size_t>(estimate));
  if (first) text.append(job.sheet_head);
  for (uint64_t r = start; r < end; ++r) {
    write_row(text, r, static_cast<uint32_t>(r + 1 + job.header_rows), columns);
  }
  if (last) text.append(SHEET_TAIL);
  const size_t n = text.size();

  ChunkResult result;
  result.crc = Crc32Hasher::create();
  result.crc.update(text.data(), n);
  result.xml_len = n;

  std::unique_ptr<Compressor> compressor = make_compressor(job.level);
  const size_t quarter = n / 4;
  ByteBuffer& out = result.compressed;
  out.reserve(std::max(quarter, MIN_OUTPUT_CAPACITY));
  const FlushMode flush = last ? FlushMode::Finish : FlushMode::Sync;
  size_t consumed = 0;
  for (;;) {
    if (out.free_space() < MIN_OUTPUT_FREE) out.ensure_free(quarter + MIN_OUTPUT_FREE);
    const size_t offered = out.free_space();
    const uint64_t in_before = compressor->total_in();
    const uint64_t out_before = compressor->total_out();
    const CompressStatus status = compressor->compress(text.data() + consumed, n - consumed,
                                                       out.free_begin(), offered, flush);
    const size_t produced = static_cast<size_t>(compressor->total_out() - out_before);
    consumed += static_cast<size_t>(compressor->total_in() - in_before);
    out.commit(produced);
    if (status == COMPRESS_ERROR) throw InternalFault("compress failed");
    if (last) {
      if (status == COMPRESS_STREAM_END) break;
    } else if (consumed == n && produced < offered) {
      // A call that filled the space offered may still hold flushed bytes
      // back; only one that left room has delivered the whole sync flush.
      break;
    }
  }
  return result;
}

}  // namespace tabweave
