#include "writer/chunk_pipeline.h"

#include <omp.h>

#include <algorithm>

#include <exception>
#include <string>

#include "writer/crc32.h"
#include "writer/fork_guard.h"
#include "writer/internal_fault.h"

namespace tabweave {

ChunkPlan plan_chunks(uint64_t row_count, uint64_t thread_count) {
  uint64_t split = thread_count * 2;
  if (split == 0) split = 1;
  ChunkPlan plan;
  plan.rows_per_chunk = (row_count + split - 1) / split;
  if (plan.rows_per_chunk == 0) plan.rows_per_chunk = 1;
  plan.chunk_count = (row_count + plan.rows_per_chunk - 1) / plan.rows_per_chunk;
  if (plan.chunk_count == 0) plan.chunk_count = 1;
  return plan;
}

uint64_t pool_thread_count() {
  apply_fork_guard();
  // OMP_THREAD_LIMIT caps the team without lowering omp_get_max_threads();
  // planning for threads that never run only makes chunks smaller.
  const int threads = std::min(omp_get_max_threads(), omp_get_thread_limit());
  return threads > 0 ? static_cast<uint64_t>(threads) : 1;
}

std::vector<ChunkResult> run_chunks(const ChunkJob& job) {
  const uint64_t count = job.chunk_count;
  std::vector<ChunkResult> results(count);

  if (count == 1) {
    // A range of one index is not worth handing to the pool.
    results[0] = encode_chunk(job, 0);
    return results;
  }

  // Exceptions must not leave the parallel region: each task parks its fault
  // in its own slot and the first one (lowest index) is rethrown here.
  std::vector<std::exception_ptr> faults(count);
  std::vector<unsigned char> written(count, 0);
  const long long n = static_cast<long long>(count);
#pragma omp parallel for schedule(dynamic, 1)
  for (long long i = 0; i < n; ++i) {
    const size_t slot = static_cast<size_t>(i);
    try {
      results[slot] = encode_chunk(job, static_cast<uint64_t>(i));
      written[slot] = 1;
    } catch (...) {
      faults[slot] = std::current_exception();
    }
  }

  for (const std::exception_ptr& fault : faults) {
    if (fault) std::rethrow_exception(fault);
  }
  for (size_t i = 0; i < written.size(); ++i) {
    if (!written[i]) throw InternalFault("chunk result " + std::to_string(i) + " missing");
  }
  return results;
}

JoinedStream join_chunks(std::vector<ChunkResult>&& pieces) {
  if (pieces.empty()) throw InternalFault("no worksheet pieces to join");
  JoinedStream joined;
  joined.bytes.reserve(pieces.size());
  for (ChunkResult& piece : pieces) {
    joined.bytes.push(std::move(piece.compressed));
    joined.uncompressed_length += piece.xml_len;
  }

  uint32_t crc = pieces[0].crc.value;
  for (size_t i = 1; i < pieces.size(); ++i) crc = crc32_join(crc, pieces[i].crc);
  joined.crc32 = crc;
  return joined;
}

}  // namespace tabweave
