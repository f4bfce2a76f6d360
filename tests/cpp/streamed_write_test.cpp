// The worksheet streamed to the file while it is compressed: the same bytes
// as a sequential write on every kind of output (descriptor links written
// as the descriptor), the old file kept on every failure up to the moment
// the new one takes its name, the signals of failing writes kept from the
// process, a reader that stops reading unable to hold the caller past an
// interrupt, and a link loop or a file the user may not write refused with
// the system's error.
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
#include <stdexcept>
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
using testing_support::write_file;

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
    options.chunk_bound_target = chunk_target;  // dozens of chunks
    return write_with(path, options);
  }
  std::optional<WriteError> write_with(const std::string& path, WriteOptions options) const {
    options.threads = 2;
    return write_workbook(path, "Sheet1", names, columns, 1, options);
  }
};

std::vector<std::string> leftovers(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.find(".tabweave-") != std::string::npos) names.push_back(name);
  }
  return names;
}

#if !defined(_WIN32)
// FIFOs, SIGPIPE and the file-size limit (fork, setrlimit): POSIX only.
TEST(StreamedWrite, PipeGetsTheSameBytesAsAFile) {
  // A reader that takes everything at once, and a slow one, for whom the
  // writes find the pipe full and wait for room.
  struct Reader {
    const char* what;
    size_t read_size;
    int pause_us;
  };
  const Reader readers[] = {{"fast reader", 65536, 0}, {"slow reader", 4096, 200}};
  const Table table(30000);
  for (const Reader& r : readers) {
    SCOPED_TRACE(r.what);
    TempDir dir;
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
      std::vector<char> buf(r.read_size);
      // End of file before any byte only means the writer has not come yet.
      for (;;) {
        const ssize_t n = ::read(in, buf.data(), buf.size());
        if (n > 0) received.append(buf.data(), static_cast<size_t>(n));
        if (n < 0 || (n == 0 && !received.empty())) break;
        if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        if (r.pause_us > 0) std::this_thread::sleep_for(std::chrono::microseconds(r.pause_us));
      }
      ::close(in);
    });
    const std::optional<WriteError> error = table.write(fifo);
    reader.join();
    ASSERT_FALSE(error) << error->display();
    EXPECT_EQ(received, read_file(dir / "file.xlsx"));
  }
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
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// Reads everything from `fd` until the writer closes its end.
std::string drain(int fd) {
  std::string received;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    received.append(buf, static_cast<size_t>(n));
  }
  return received;
}

TEST(StreamedWrite, DescriptorLinksAreWrittenAsTheDescriptor) {
  // /proc/self/fd/N of a pipe is a link whose text, "pipe:[inode]", names no
  // file: followed by hand it would be taken as a relative path.
  const Table table(20000);
  TempDir dir;
  ASSERT_FALSE(table.write(dir.file("file.xlsx")));
  const std::string expected = read_file(dir / "file.xlsx");
  for (const char* prefix : {"/proc/self/fd/", "/dev/fd/"}) {
    SCOPED_TRACE(prefix);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    std::string received;
    std::thread reader([&] { received = drain(fds[0]); });
    const std::string path = prefix + std::to_string(fds[1]);
    const std::optional<WriteError> error = table.write(path);
    ::close(fds[1]);  // the write opened its own; the reader sees the end now
    reader.join();
    ::close(fds[0]);
    ASSERT_FALSE(error) << error->display();
    EXPECT_EQ(received, expected);
  }
}

TEST(StreamedWrite, LinkLoopIsTheSystemsErrorAndStaysALink) {
  TempDir dir;
  const fs::path a = dir / "a.xlsx";
  const fs::path b = dir / "b.xlsx";
  fs::create_symlink("b.xlsx", a);
  fs::create_symlink("a.xlsx", b);
  const std::optional<WriteError> error = Table(10).write(a.string());
  ASSERT_TRUE(error);
  EXPECT_EQ(error->display(), "Too many levels of symbolic links (os error 40)");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(a)));
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(b)));
  EXPECT_EQ(fs::read_symlink(a), "b.xlsx");
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// Runs `body` in a child that has given up root's rights (the tests may run
// as root, who may write any file), as the owner of `dir`; the child's exit
// status is the number of failed checks.
int as_unprivileged_owner_of(const fs::path& dir, int (*body)(const fs::path&)) {
  constexpr uid_t NOBODY = 65534;
  const bool root = ::geteuid() == 0;
  if (root && ::chown(dir.c_str(), NOBODY, NOBODY) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    ::alarm(120);
    if (root && (::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0)) ::_exit(100);
    ::_exit(body(dir));
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int refuses_read_only_file(const fs::path& dir) {
  int failed = 0;
  const fs::path locked = dir / "locked.xlsx";
  const fs::path open = dir / "open.xlsx";
  write_file(locked, "read-only");
  write_file(open, "writable");
  ::chmod(locked.c_str(), 0444);
  const Table table(100);
  const std::optional<WriteError> refused = table.write(locked.string());
  failed += !(refused && refused->display() == "Permission denied (os error 13)");
  failed += read_file(locked) != "read-only";
  struct stat st {};
  failed += ::stat(locked.c_str(), &st) != 0 || (st.st_mode & 07777) != 0444;
  // A link to it is refused alike; a writable file beside it is replaced.
  ::symlink("locked.xlsx", (dir / "link.xlsx").c_str());
  const std::optional<WriteError> through_link = table.write((dir / "link.xlsx").string());
  failed += !(through_link && through_link->display() == "Permission denied (os error 13)");
  failed += table.write(open.string()).has_value();
  failed += read_file(open) == "writable";
  failed += !leftovers(dir).empty();
  return failed;
}

TEST(StreamedWrite, FileTheUserMayNotWriteIsRefusedAndKept) {
  SKIP_FORK_UNDER_TSAN();
  TempDir dir;
  EXPECT_EQ(as_unprivileged_owner_of(dir.path(), &refuses_read_only_file), 0);
}

TEST(StreamedWrite, ReaderThatStopsReadingCannotHoldOffAnInterrupt) {
  // The reader opens the FIFO and never reads: the pipe fills after 64 KiB
  // and a blocking write would wait for ever.  The watchdog closes the
  // reader's end after a minute, so that a write stuck in the kernel ends
  // (with "Broken pipe") instead of hanging the suite.
  TempDir dir;
  const std::string fifo = dir.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int in = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(in, 0);
  std::atomic<bool> asked{false};
  std::atomic<bool> done{false};
  std::thread user([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    asked = true;
    for (int i = 0; i < 600 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::close(in);
  });
  struct Poll {
    static bool requested(void* flag) { return static_cast<std::atomic<bool>*>(flag)->load(); }
  };
  WriteOptions options;
  options.interrupt = InterruptPoll{&Poll::requested, &asked};
  const auto start = std::chrono::steady_clock::now();
  const std::optional<WriteError> error = Table(200000).write_with(fifo, options);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  done = true;
  user.join();
  ASSERT_TRUE(error);
  EXPECT_TRUE(error->is_cancelled()) << error->display();
  // The interrupt comes at 0.3 s; a generous bound for a loaded machine.
  EXPECT_LT(seconds, 20.0);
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
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

TEST(StreamedWrite, InterruptKeepsTheOldFileAndLeavesNothing) {
  TempDir dir;
  const fs::path path = dir / "keep.xlsx";
  {
    std::ofstream out(path, std::ios::binary);
    out << "old";
  }
  struct Poll {
    // Each look outlasts the polling interval, so the writer looks again
    // after every chunk it writes: the fourth look comes a few chunks into
    // the file however fast the machine encodes them (with looks of no
    // duration a write shorter than four intervals was never stopped).
    static bool after_three(void* calls) {
      std::this_thread::sleep_for(std::chrono::milliseconds(INTERRUPT_POLL_MS + 10));
      return ++*static_cast<int*>(calls) > 3;
    }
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
  EXPECT_TRUE(leftovers(dir.path()).empty());
}

// --- the last moment before the rename ---------------------------------------

// What the caller's last look saw: the new file complete under its temporary
// name, the destination still the old file.
struct LastLook {
  fs::path dir;
  fs::path destination;
  std::string old_bytes;
  bool proceed = true;
  bool throws = false;
  bool ran = false;
  bool saw_old_file = false;
  uintmax_t temporary_size = 0;

  static bool run(void* context) {
    auto* look = static_cast<LastLook*>(context);
    look->ran = true;
    look->saw_old_file = read_file(look->destination) == look->old_bytes;
    for (const std::string& name : leftovers(look->dir)) {
      look->temporary_size = fs::file_size(look->dir / name);
    }
    if (look->throws) throw std::runtime_error("the host's last look failed");
    return look->proceed;
  }
};

TEST(StreamedWrite, LastLookBeforeTheRenameDecidesAndFailureKeepsTheOldFile) {
  struct Case {
    const char* what;
    bool proceed;
    bool throws;
  };
  const Case cases[] = {
      {"goes ahead", true, false},
      {"stops the write", false, false},
      {"throws", true, true},
  };
  const Table table(20000);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path path = dir / "book.xlsx";
    const std::string old_bytes = "the old workbook";
    write_file(path, old_bytes);
    LastLook look;
    look.dir = dir.path();
    look.destination = path;
    look.old_bytes = old_bytes;
    look.proceed = c.proceed;
    look.throws = c.throws;
    WriteOptions options;
    options.chunk_bound_target = 1 << 16;  // as Table::write, for the same bytes
    options.before_replace = BeforeReplace{&LastLook::run, &look};
    std::optional<WriteError> error;
    if (c.throws) {
      EXPECT_THROW(table.write_with(path.string(), options), std::runtime_error);
    } else {
      error = table.write_with(path.string(), options);
    }
    ASSERT_TRUE(look.ran);
    EXPECT_TRUE(look.saw_old_file);
    // Complete and closed: as large as the file a plain write makes.
    TempDir plain;
    ASSERT_FALSE(table.write(plain.file("plain.xlsx")));
    EXPECT_EQ(look.temporary_size, fs::file_size(plain / "plain.xlsx"));
    if (c.proceed && !c.throws) {
      ASSERT_FALSE(error) << error->display();
      EXPECT_EQ(read_file(path), read_file(plain / "plain.xlsx"));
    } else {
      if (!c.throws) {
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->is_cancelled());
      }
      EXPECT_EQ(read_file(path), old_bytes);
    }
    EXPECT_TRUE(leftovers(dir.path()).empty());
  }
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
