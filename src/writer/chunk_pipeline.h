// Planning, parallel encoding and joining of the worksheet's row chunks.
#ifndef TABWEAVE_WRITER_CHUNK_PIPELINE_H
#define TABWEAVE_WRITER_CHUNK_PIPELINE_H

#include <cstdint>
#include <vector>

#include "writer/chunk_worker.h"
#include "writer/zip_writer.h"
#include "xml/byte_buffer.h"

namespace tabweave {

struct ChunkPlan {
  uint64_t rows_per_chunk = 1;
  uint64_t chunk_count = 1;
};

// The worksheet's stream: the chunks' compressed buffers in chunk order,
// taken over without copying, with the total length and combined CRC-32.
struct JoinedStream {
  EntryData bytes;
  uint64_t uncompressed_length = 0;
  uint32_t crc32 = 0;
};

ChunkPlan plan_chunks(uint64_t row_count, uint64_t thread_count);

// Worker threads of the pool (OpenMP's maximum for this call).
uint64_t pool_thread_count();

std::vector<ChunkResult> run_chunks(const ChunkJob& job);

// Moves every piece's compressed bytes into the joined stream; the results
// keep their checksums and lengths.
JoinedStream join_chunks(std::vector<ChunkResult>&& pieces);

}  // namespace tabweave

#endif
