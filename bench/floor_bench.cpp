// The compression floor of a written worksheet: the time the writer's
// compressor alone takes on the worksheet's finished text, from memory, on
// the same threads; the least a write of that sheet could take.
//
//   floor_bench FILE THREADS [RUNS]
//
// Reads FILE (a worksheet's XML, as unzipped from a written workbook), cuts
// it into 2 x THREADS pieces and compresses them on THREADS threads with the
// writer's compress_into loop at level 1 (ISA-L where the build has it),
// into output space kept between runs.  After one untimed run it times RUNS
// runs (default 1) and prints "FLOOR s1 s2 ..." in wall seconds.  The R
// harness (bench/harness-main.R) runs it between the writes it times.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/byte_buffer.h"
#include "deflate/compressor.h"
#include "pipeline/chunk_worker.h"

namespace {

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One run: every piece compressed once, pieces taken by the next free thread.
void compress_pieces(const std::string& text, size_t pieces, int threads,
                     std::vector<tabweave::ByteBuffer>& outputs) {
  const size_t step = (text.size() + pieces - 1) / pieces;
  std::atomic<size_t> next{0};
  std::vector<std::thread> team;
  for (int k = 0; k < threads; ++k) {
    team.emplace_back([&] {
      for (size_t i = next++; i < pieces; i = next++) {
        const size_t begin = std::min(text.size(), i * step);
        const size_t len = std::min(text.size() - begin, step);
        tabweave::ByteBuffer& out = outputs[i];
        out.clear();
        out.reserve(len / 4 + 4096);
        std::unique_ptr<tabweave::Compressor> c = tabweave::make_compressor(1);
        tabweave::compress_into(*c, reinterpret_cast<const uint8_t*>(text.data()) + begin, len,
                                i + 1 == pieces ? tabweave::FlushMode::Finish
                                                : tabweave::FlushMode::Sync,
                                len / 4 + 4096, out, "compress failed");
      }
    });
  }
  for (std::thread& t : team) t.join();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: floor_bench FILE THREADS [RUNS]\n");
    return 2;
  }
  const std::string text = read_all(argv[1]);
  const int threads = std::max(1, std::atoi(argv[2]));
  const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 1;
  if (text.empty()) {
    std::fprintf(stderr, "floor_bench: %s is empty or unreadable\n", argv[1]);
    return 1;
  }
  const size_t pieces = 2 * static_cast<size_t>(threads);
  std::vector<tabweave::ByteBuffer> outputs(pieces);
  compress_pieces(text, pieces, threads, outputs);  // touches the output space once
  std::printf("FLOOR");
  for (int r = 0; r < runs; ++r) {
    const auto start = std::chrono::steady_clock::now();
    compress_pieces(text, pieces, threads, outputs);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf(" %.6f", took.count());
  }
  std::printf("\n");
  return 0;
}
