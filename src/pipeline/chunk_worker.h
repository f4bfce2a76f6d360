// One task of the chunk pipeline: a range of rows to compressed XML.
#ifndef TABWEAVE_PIPELINE_CHUNK_WORKER_H
#define TABWEAVE_PIPELINE_CHUNK_WORKER_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "common/byte_buffer.h"
#include "common/chunk_text.h"
#include "common/column.h"
#include "deflate/compressor.h"
#include "zip/crc32.h"

namespace tabweave {

// Rows are written into one reused text block of about this size, which is
// checksummed and handed to the compressor while it is still in cache: the
// chunk's whole text never exists in memory at once.
inline constexpr size_t CHUNK_TEXT_BLOCK = size_t{256} << 10;

struct ChunkJob {
  uint64_t rows_per_chunk = 1;
  uint64_t total_rows = 1;
  uint64_t chunk_count = 1;
  uint64_t column_count = 0;
  std::string_view sheet_head;
  // The end of the last chunk's text; empty: the plain SHEET_TAIL.
  std::string_view sheet_tail;
  uint8_t header_rows = 0;
  const std::vector<Column>* columns = nullptr;
  // The bound of all rows' text (rows_text_bound), which the plan cut them
  // by; sizes the chunks' compressed outputs.  0: estimated from the cells.
  uint64_t rows_bound = 0;
  // Describes the cells of the FedText columns chunk by chunk; required
  // when there are any.  The chunk runner calls it (run_chunks_in_order).
  TextFeed* text_feed = nullptr;
  uint32_t level = 1;
  // Bytes of text gathered before they are fed to the compressor; tests
  // shrink it to cover chunks of many blocks.
  size_t text_block = CHUNK_TEXT_BLOCK;
  // When set (by the caller, to stop a run early), a task gives up at its
  // next text block by throwing ChunkCancelled.
  const std::atomic<bool>* cancel = nullptr;
};

// Thrown by encode_chunk when the job's cancel flag is set; not a fault.
struct ChunkCancelled {};

struct ChunkResult {
  ByteBuffer compressed;
  Crc32Hasher crc;
  uint64_t xml_len = 0;
};

// What encoding a chunk needs besides its result, kept from one chunk to
// the next so that a worker allocates it once per run: the compressor,
// restarted for each chunk, and the text block.
struct ChunkScratch {
  std::unique_ptr<Compressor> compressor;
  ByteBuffer block;
  size_t compressors_made = 0;
};

// Encodes chunk `index`; `fed` holds the described text of its rows for the
// job's FedText columns (null when it has none).
ChunkResult encode_chunk(const ChunkJob& job, uint64_t index, const ChunkText* fed = nullptr);

// The same into `result`, whose compressed buffer is emptied and reused
// (grown when too small), with the compressor and text block of `scratch`.
// The bytes are those of encode_chunk.
void encode_chunk_into(const ChunkJob& job, uint64_t index, const ChunkText* fed,
                       ChunkScratch& scratch, ChunkResult& result);

// A whole worksheet in one piece (head and SHEET_TAIL), for a sheet without
// rows to cut into chunks.
ChunkResult compress_single_piece(std::string_view head, uint32_t level);
// The same with the sheet's own tail.
ChunkResult compress_single_piece(std::string_view head, std::string_view tail, uint32_t level);

// The buffer sizes encode_chunk uses, shared with the benchmark that times
// its stages one by one: the compressed output's capacity, the same for
// every chunk of the job so that an output serves any of them, the room
// offered to the compressor on each call (which `out` grows by), and the
// text block's capacity.
size_t chunk_output_reserve(const ChunkJob& job);
size_t chunk_output_grow_step(const ChunkJob& job);
size_t chunk_block_capacity(const ChunkJob& job);

// Feeds `n` bytes of text to `compressor`, offering it exactly `grow_step`
// bytes of room (at least 4,096) on every call and growing `out` first when
// it has less free: the bytes do not depend on the buffer's capacity.  With
// FlushMode::None it returns once every byte has been taken, with Sync once
// the flush has been delivered whole, with Finish once the stream has ended.
// A compressor error throws InternalFault(fault).
void compress_into(Compressor& compressor, const uint8_t* text, size_t n, FlushMode flush,
                   size_t grow_step, ByteBuffer& out, const char* fault);

}  // namespace tabweave

#endif
