// The worksheet streamed to the file while it is compressed: the same bytes
// as a sequential write on every kind of output, the old file kept on every
// failure, and the signals of failing writes kept from the process.
#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/internal_fault.h"
#include "platform_test_support.h"
#include "workbook_test_support.h"
#include "writer/write_workbook.h"
#include "zip/zip_writer.h"

namespace tabweave {
namespace {

namespace fs = std::filesystem;
using testing_support::CompressorFactoryGuard;
using testing_support::read_file;
using testing_support::TempDir;
using testing_support::text_column;

struct Table {
  std::vector<int32_t> numbers;
  std::vector<Column> columns;
  std::vector<std::string> names{"n", "label"};
  explicit Table(size_t rows) {
    std::vector<std::string> labels;
    for (size_t i = 0; i < rows; ++i) {
      numbers.push_back(static_cast<int32_t>(i * 7919));
      labels.push_back("label " + std::to_string(i * 31 % 977));
    }
    columns.push_back(Column::integer(numbers.data(), static_cast<int64_t>(rows)));
    columns.push_back(text_column(labels));
  }
  std::optional<WriteError> write(const std::string& path, uint64_t chunk_target = 1 << 16) const {
    WriteOptions options;
    options.threads = 2;
    options.chunk_bound_target = chunk_target;  // dozens of chunks
    return write_workbook(path, "Sheet1", names, columns, 1, options);
  }
};

std::vector<std::string> leftovers(const TempDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tabweave-") != std::string::npos) names.push_back(name);
  }
  return names;
}

#if !defined(_WIN32)
// FIFOs, SIGPIPE and the file-size limit (fork, setrlimit): POSIX only.
TEST(StreamedWrite, PipeGetsTheSameBytesAsAFile) {
  TempDir dir;
  const Table table(30000);
  ASSERT_FALSE(table.write((dir / "file.xlsx").string()));
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader end is open before the write starts (a non-blocking open
  // does not wait for a writer).
  const int in = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(in, 0);
  ASSERT_EQ(::fcntl(in, F_SETFL, 0), 0);
  std::string received;
  std::thread reader([&] {
    char buf[65536];
    // End of file before any byte only means the writer has not come yet.
    for (;;) {
      const ssize_t n = ::read(in, buf, sizeof buf);
      if (n > 0) received.append(buf, static_cast<size_t>(n));
      if (n < 0 || (n == 0 && !received.empty())) break;
      if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ::close(in);
  });
  const std::optional<WriteError> error = table.write(fifo);
  reader.join();
  ASSERT_FALSE(error) << error->display();
  EXPECT_EQ(received, read_file(dir / "file.xlsx"));
}

TEST(StreamedWrite, FifoWithoutReaderFailsAtOnce) {
  TempDir dir;
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::optional<WriteError> error = Table(10).write(fifo);
  ASSERT_TRUE(error);
  EXPECT_EQ(error->display(), "no process is reading from the named pipe (FIFO)");
}

TEST(StreamedWrite, ReaderLeavingIsABrokenPipeNotASignal) {
  // SIGPIPE's default action would end this test process.
  TempDir dir;
  const std::string fifo = (dir / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int in = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(in, 0);
  ASSERT_EQ(::fcntl(in, F_SETFL, 0), 0);
  std::thread reader([&] {
    char buf[100];
    while (::read(in, buf, sizeof buf) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ::close(in);
  });
  const std::optional<WriteError> error = Table(200000).write(fifo);
  reader.join();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->display(), "Broken pipe (os error 32)");
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE));
}

TEST(StreamedWrite, FileSizeLimitIsAnErrorNotASignal) {
  SKIP_FORK_UNDER_TSAN();
  TempDir dir;
  const std::string path = (dir / "big.xlsx").string();
  const int code = testing_support::run_in_child([&] {
    rlimit limit{100000, 100000};
    setrlimit(RLIMIT_FSIZE, &limit);
    const std::optional<WriteError> error = Table(100000).write(path);
    return error && error->display() == "File too large (os error 27)" ? 0 : 1;
  });
  // 128 + signal: the limit ended the child instead of failing the write.
  EXPECT_EQ(code, 0);
  EXPECT_FALSE(fs::exists(path));
  EXPECT_TRUE(leftovers(dir).empty());
}
#endif

std::atomic<int> g_made{0};

// The fifth compressor fails: several chunks are in the file by then.
std::unique_ptr<Compressor> fifth_fails(uint32_t level) {
  if (++g_made == 5) return std::make_unique<testing_support::FailingCompressor>();
  return make_zlib_compressor(level);
}

TEST(StreamedWrite, FaultMidStreamKeepsTheOldFileAndLeavesNothing) {
  TempDir dir;
  const fs::path path = dir / "keep.xlsx";
  const std::string original(3000, 'q');
  {
    std::ofstream out(path, std::ios::binary);
    out << original;
  }
  g_made = 0;
  CompressorFactoryGuard guard(fifth_fails);
  EXPECT_THROW(Table(50000).write(path.string()), InternalFault);
  EXPECT_GE(g_made.load(), 5);
  EXPECT_EQ(read_file(path), original);
  EXPECT_TRUE(leftovers(dir).empty());
}

TEST(StreamedWrite, InterruptKeepsTheOldFileAndLeavesNothing) {
  TempDir dir;
  const fs::path path = dir / "keep.xlsx";
  {
    std::ofstream out(path, std::ios::binary);
    out << "old";
  }
  struct Poll {
    static bool after_three(void* calls) { return ++*static_cast<int*>(calls) > 3; }
  };
  int calls = 0;
  const Table table(200000);
  WriteOptions options;
  options.threads = 2;
  options.chunk_bound_target = 1 << 14;  // hundreds of chunks
  options.interrupt = InterruptPoll{&Poll::after_three, &calls};
  const std::optional<WriteError> error =
      write_workbook(path.string(), "Sheet1", table.names, table.columns, 9, options);
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is_cancelled());
  EXPECT_EQ(read_file(path), "old");
  EXPECT_TRUE(leftovers(dir).empty());
}

TEST(StreamedWrite, ReservedZip64HeaderHoldsTheRealSizes) {
  // A streamed entry whose sizes might have passed 4 GiB but did not: the
  // local header carries the ZIP64 field with the real sizes, which also
  // stand in the 32-bit fields; readers accept it.
  TempDir dir;
  const std::string path = (dir / "reserved.zip").string();
  const std::string text(100000, 'z');
  ByteBuffer stream;
  {
    std::unique_ptr<Compressor> c = make_compressor(6);
    stream.reserve(200000);
    c->compress(reinterpret_cast<const uint8_t*>(text.data()), text.size(), stream.free_begin(),
                stream.free_space(), FlushMode::Finish);
    stream.commit(static_cast<size_t>(c->total_out()));
  }
  {
    auto created = BufferedFileWriter::create(path, 64);
    BufferedFileWriter& writer = std::get<BufferedFileWriter>(created);
    PackageStream package(writer);
    ASSERT_FALSE(package.begin_streamed("big.xml", true));
    ASSERT_FALSE(package.append_streamed(stream));
    ASSERT_FALSE(package.end_streamed(text.size(), testing_support::reference_crc(text)));
    ASSERT_FALSE(package.finish());
    ASSERT_FALSE(writer.flush());
    ASSERT_FALSE(writer.close());
  }
  const std::string file = read_file(path);
  EXPECT_EQ(testing_support::le16(file, 4), 45u);     // version for ZIP64
  EXPECT_EQ(testing_support::le32(file, 18), stream.size());
  EXPECT_EQ(testing_support::le32(file, 22), text.size());
  EXPECT_EQ(testing_support::le16(file, 28), 20u);    // the extra field
  SKIP_WITHOUT_POSIX_SHELL();
  std::string output;
  const int rc = testing_support::run_command(
      "/usr/bin/python3 -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1]); "
      "print(z.testzip(), len(z.read('big.xml')))\" '" + path + "' 2>&1", &output);
  EXPECT_EQ(rc, 0) << output;
  EXPECT_EQ(output, "None 100000\n");
}

}  // namespace
}  // namespace tabweave
