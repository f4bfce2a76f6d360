#include "writer/chunk_worker.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "writer/compressor.h"
#include "writer/internal_fault.h"
#include "writer/sheet_framing.h"
#include "xml/cell_encoding.h"
#include "xml/huge_pages.h"

namespace tabweave {

namespace {

// Up-front text estimate per cell, used only to size the compressed output.
constexpr uint64_t TEXT_BYTES_PER_CELL = 50;
constexpr uint64_t MIN_TEXT_CAPACITY = 4096;
constexpr size_t MIN_OUTPUT_CAPACITY = 1024;
// Larger outputs grow by doubling (realloc remaps pages instead of copying
// them), so an estimate inflated by many empty columns reserves no more.
constexpr size_t MAX_OUTPUT_RESERVE = size_t{64} << 20;
// Every compressor call gets at least this much room to make progress.
constexpr size_t MIN_OUTPUT_FREE = 4096;
// Room past the block size for the row that crosses it.
constexpr size_t BLOCK_SLACK = 16 << 10;

}  // namespace

void compress_into(Compressor& compressor, const uint8_t* text, size_t n, FlushMode flush,
                   size_t grow_step, ByteBuffer& out, const char* fault) {
  size_t consumed = 0;
  for (;;) {
    if (out.free_space() < MIN_OUTPUT_FREE) {
      out.ensure_free(grow_step);
      advise_huge_pages(out.data(), out.capacity());
    }
    const size_t offered = out.free_space();
    const uint64_t in_before = compressor.total_in();
    const uint64_t out_before = compressor.total_out();
    const CompressStatus status =
        compressor.compress(text + consumed, n - consumed, out.free_begin(), offered, flush);
    const size_t produced = static_cast<size_t>(compressor.total_out() - out_before);
    consumed += static_cast<size_t>(compressor.total_in() - in_before);
    out.commit(produced);
    if (status == COMPRESS_ERROR) throw InternalFault(fault);
    switch (flush) {
      case FlushMode::None:
        if (consumed == n) return;
        break;
      case FlushMode::Finish:
        if (status == COMPRESS_STREAM_END) return;
        break;
      case FlushMode::Sync:
        // A call that filled the space offered may still hold flushed bytes
        // back; only one that left room has delivered the whole sync flush.
        if (consumed == n && produced < offered) return;
        break;
    }
  }
}

ChunkResult encode_chunk(const ChunkJob& job, uint64_t index) {
  const bool first = index == 0;
  const bool last = index == job.chunk_count - 1;
  const uint64_t start = index * job.rows_per_chunk;
  const uint64_t end = std::min(job.total_rows, (index + 1) * job.rows_per_chunk);
  if (job.columns == nullptr || start >= end) throw InternalFault("empty row chunk");
  const std::vector<Column>& columns = *job.columns;
  const size_t block_size = std::max<size_t>(job.text_block, 1);

  uint64_t estimate =
      std::max<uint64_t>((end - start) * job.column_count * TEXT_BYTES_PER_CELL,
                         MIN_TEXT_CAPACITY);
  if (first) estimate += job.sheet_head.size();
  const std::string_view tail = job.sheet_tail.empty() ? SHEET_TAIL : job.sheet_tail;
  if (last) estimate += tail.size();

  ChunkResult result;
  result.crc = Crc32Hasher::create();
  std::unique_ptr<Compressor> compressor = make_compressor(job.level);
  // A quarter of the estimated text: more than level 1 needs for ordinary
  // sheets, so the output rarely grows.  Pages are touched only as the
  // compressor fills them.
  ByteBuffer& out = result.compressed;
  out.reserve(static_cast<size_t>(
      std::clamp<uint64_t>(estimate / 4, MIN_OUTPUT_CAPACITY, MAX_OUTPUT_RESERVE)));
  advise_huge_pages(out.data(), out.capacity());
  const size_t grow_step = block_size / 4 + MIN_OUTPUT_FREE;

  ByteBuffer block(block_size + BLOCK_SLACK);
  auto feed = [&](FlushMode flush) {
    result.crc.update(block.data(), block.size());
    compress_into(*compressor, block.data(), block.size(), flush, grow_step, out,
                  "compress failed");
    block.clear();
  };

  if (first) block.append(job.sheet_head);
  for (uint64_t r = start; r < end; ++r) {
    write_row(block, r, static_cast<uint32_t>(r + 1 + job.header_rows), columns);
    if (block.size() >= block_size) feed(FlushMode::None);
  }
  if (last) block.append(tail);
  feed(last ? FlushMode::Finish : FlushMode::Sync);

  result.xml_len = result.crc.length;
  return result;
}

}  // namespace tabweave
