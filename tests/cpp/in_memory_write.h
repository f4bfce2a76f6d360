// The write's pieces held in memory instead of streamed to a file, for the
// tests and the benchmark: every chunk's result collected in order, the
// chunks joined into one stream, and a package written from entries whose
// bytes are all at hand.
#ifndef TABWEAVE_TESTS_IN_MEMORY_WRITE_H
#define TABWEAVE_TESTS_IN_MEMORY_WRITE_H

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/byte_buffer.h"
#include "common/internal_fault.h"
#include "common/write_error.h"
#include "pipeline/chunk_pipeline.h"
#include "pipeline/chunk_worker.h"
#include "zip/buffered_file_writer.h"
#include "zip/zip_writer.h"

namespace tabweave {

// All results of `job` in chunk order, on at most `threads` workers.
inline std::vector<ChunkResult> run_chunks(const ChunkJob& job, size_t threads) {
  std::vector<ChunkResult> results;
  results.reserve(static_cast<size_t>(job.chunk_count));
  ChunkRunSettings settings;
  settings.threads = threads;
  // Everything is kept anyway: no reason to hold the workers back.
  settings.window = static_cast<size_t>(job.chunk_count);
  (void)run_chunks_in_order(job, settings, [&results](ChunkResult&& piece) {
    results.push_back(std::move(piece));
    return std::optional<WriteError>();
  });
  if (results.size() != job.chunk_count) {
    throw InternalFault("chunk results " + std::to_string(results.size()) + " of " +
                        std::to_string(job.chunk_count));
  }
  return results;
}

// A worksheet's stream: the chunks' compressed buffers in chunk order, taken
// over without copying, their total size, and the text's length and CRC-32.
struct JoinedStream {
  std::vector<ByteBuffer> pieces;
  uint64_t size = 0;
  StreamTotals text;
};

inline JoinedStream join_chunks(std::vector<ChunkResult>&& results) {
  if (results.empty()) throw InternalFault("no worksheet pieces to join");
  JoinedStream joined;
  joined.pieces.reserve(results.size());
  for (ChunkResult& piece : results) {
    joined.text.add(piece);
    joined.size += piece.compressed.size();
    joined.pieces.push_back(std::move(piece.compressed));
  }
  return joined;
}

// The entries in order, then `sheet` (when given) streamed as the deflated
// entry `sheet_name`, then the central directory; neither flushes nor
// closes.
inline std::optional<WriteError> write_package(BufferedFileWriter& writer,
                                               const std::vector<PackageEntry>& entries,
                                               const JoinedStream* sheet = nullptr,
                                               const std::string& sheet_name = "") {
  PackageStream package(writer);
  for (const PackageEntry& entry : entries) {
    if (std::optional<WriteError> error = package.add(entry)) return error;
  }
  if (sheet != nullptr) {
    const bool large = sheet->size > ZIP32_LIMIT || sheet->text.uncompressed_length > ZIP32_LIMIT;
    if (std::optional<WriteError> error = package.begin_streamed(sheet_name, large)) return error;
    for (const ByteBuffer& piece : sheet->pieces) {
      if (std::optional<WriteError> error = package.append_streamed(piece)) return error;
    }
    if (std::optional<WriteError> error =
            package.end_streamed(sheet->text.uncompressed_length, sheet->text.crc32)) {
      return error;
    }
  }
  return package.finish();
}

}  // namespace tabweave

#endif
