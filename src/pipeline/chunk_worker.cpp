#include "pipeline/chunk_worker.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <utility>

#include "common/internal_fault.h"
#include "deflate/compressor.h"
#include "platform/huge_pages.h"
#include "workbook/sheet_framing.h"
#include "xml/cell_encoding.h"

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
// Output growth step of a single-piece worksheet (a few hundred bytes).
constexpr size_t SINGLE_PIECE_STEP = 1024;

// The end of the last chunk's text.
std::string_view sheet_tail_of(const ChunkJob& job) {
  return job.sheet_tail.empty() ? SHEET_TAIL : job.sheet_tail;
}

void throw_if_cancelled(const ChunkJob& job) {
  if (job.cancel != nullptr && job.cancel->load(std::memory_order_relaxed)) throw ChunkCancelled{};
}

}  // namespace

size_t chunk_output_reserve(const ChunkJob& job) {
  const uint64_t rows = std::min(job.rows_per_chunk, job.total_rows);
  const uint64_t ends = job.sheet_head.size() + sheet_tail_of(job).size();
  if (job.rows_bound == 0) {
    // A quarter of the estimated text: more than level 1 needs for ordinary
    // sheets, so the output rarely grows.
    const uint64_t estimate = std::max<uint64_t>(
        rows * job.column_count * TEXT_BYTES_PER_CELL + ends, MIN_TEXT_CAPACITY);
    return static_cast<size_t>(
        std::clamp<uint64_t>(estimate / 4, MIN_OUTPUT_CAPACITY, MAX_OUTPUT_RESERVE));
  }
  // Enough that the output never grows: its compressed text stays below
  // the text's bound, and each compressor call is offered one grow step of
  // room past it.  Growing would copy the whole block to fresh pages and
  // leave the old ones resident in the heap; the pages reserved here are
  // touched only as the compressor fills them, so the reserve costs address
  // space, not memory.
  const uint64_t per_row =
      (job.rows_bound + job.total_rows - 1) / std::max<uint64_t>(job.total_rows, 1);
  const uint64_t bound = rows * per_row + ends + chunk_output_grow_step(job);
  return static_cast<size_t>(std::clamp<uint64_t>(bound, MIN_OUTPUT_CAPACITY, MAX_OUTPUT_RESERVE));
}

size_t chunk_output_grow_step(const ChunkJob& job) {
  // Room for a whole text block's output even where it does not compress,
  // so that a block takes one compressor call.
  const size_t block = std::max<size_t>(job.text_block, 1);
  return block + block / 4 + MIN_OUTPUT_FREE;
}

size_t chunk_block_capacity(const ChunkJob& job) {
  return std::max<size_t>(job.text_block, 1) + BLOCK_SLACK;
}

void compress_into(Compressor& compressor, const uint8_t* text, size_t n, FlushMode flush,
                   size_t grow_step, ByteBuffer& out, const char* fault) {
  // Every call is offered the same room, never what the buffer happens to
  // have free: an output buffer is reused from chunk to chunk, so its free
  // space depends on the chunks it served before and on which worker got
  // it, and ISA-L's output depends on the room it is offered.  With a fixed
  // offer the bytes depend on the text alone.
  const size_t room = std::max(grow_step, MIN_OUTPUT_FREE);
  size_t consumed = 0;
  for (;;) {
    if (out.free_space() < room) {
      out.ensure_free(room);
      advise_huge_pages(out.data(), out.capacity());
    }
    const size_t offered = room;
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

ChunkResult encode_chunk(const ChunkJob& job, uint64_t index, const ChunkText* fed) {
  ChunkScratch scratch;
  ChunkResult result;
  encode_chunk_into(job, index, fed, scratch, result);
  return result;
}

void encode_chunk_into(const ChunkJob& job, uint64_t index, const ChunkText* fed,
                       ChunkScratch& scratch, ChunkResult& result) {
  throw_if_cancelled(job);
  const bool first = index == 0;
  const bool last = index == job.chunk_count - 1;
  const uint64_t start = index * job.rows_per_chunk;
  const uint64_t end = std::min(job.total_rows, (index + 1) * job.rows_per_chunk);
  if (job.columns == nullptr || start >= end) throw InternalFault("empty row chunk");
  if (job.text_feed != nullptr &&
      (fed == nullptr || fed->first_row != start || fed->rows < end - start)) {
    throw InternalFault("chunk without its described text");
  }
  const std::vector<Column>& columns = *job.columns;
  const size_t block_size = std::max<size_t>(job.text_block, 1);

  result.crc = Crc32Hasher::create();
  result.xml_len = 0;
  const Compressor* before = scratch.compressor.get();
  scratch.compressor = renew_compressor(std::move(scratch.compressor), job.level);
  if (scratch.compressor.get() != before) ++scratch.compressors_made;
  Compressor& compressor = *scratch.compressor;
  ByteBuffer& out = result.compressed;
  out.clear();
  const size_t reserve = chunk_output_reserve(job);
  if (out.capacity() < reserve) {
    // A new block rather than a grown one: growing would copy bytes no
    // longer wanted into fresh pages.
    out = ByteBuffer(reserve);
    advise_huge_pages(out.data(), out.capacity());
  }
  const size_t grow_step = chunk_output_grow_step(job);

  ByteBuffer& block = scratch.block;
  block.clear();
  block.reserve(chunk_block_capacity(job));
  auto feed = [&](FlushMode flush) {
    throw_if_cancelled(job);
    result.crc.update(block.data(), block.size());
    compress_into(compressor, block.data(), block.size(), flush, grow_step, out,
                  "compress failed");
    block.clear();
  };

  if (first) block.append(job.sheet_head);
  for (uint64_t r = start; r < end; ++r) {
    write_row(block, r, static_cast<uint32_t>(r + 1 + job.header_rows), columns, fed);
    if (block.size() >= block_size) feed(FlushMode::None);
  }
  if (last) block.append(sheet_tail_of(job));
  feed(last ? FlushMode::Finish : FlushMode::Sync);

  result.xml_len = result.crc.length;
}

ChunkResult compress_single_piece(std::string_view head, uint32_t level) {
  return compress_single_piece(head, SHEET_TAIL, level);
}

ChunkResult compress_single_piece(std::string_view head, std::string_view tail, uint32_t level) {
  ByteBuffer input(head.size() + tail.size());
  input.append(head);
  input.append(tail);

  ChunkResult result;
  result.crc = Crc32Hasher::create();
  result.crc.update(input.data(), input.size());
  result.xml_len = input.size();

  std::unique_ptr<Compressor> compressor = make_compressor(level);
  result.compressed.reserve(SINGLE_PIECE_STEP);
  compress_into(*compressor, input.data(), input.size(), FlushMode::Finish, SINGLE_PIECE_STEP,
                result.compressed, "compress empty sheet failed");
  return result;
}

}  // namespace tabweave
