#include "zip/buffered_file_writer.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "archive_test_support.h"

namespace tabweave {
namespace {

using testing_support::read_file;
using testing_support::TempDir;

BufferedFileWriter open_or_fail(const std::string& path, size_t capacity) {
  auto created = BufferedFileWriter::create(path, capacity);
  if (auto* error = std::get_if<WriteError>(&created)) {
    throw std::runtime_error("create failed: " + error->display());
  }
  return std::move(std::get<BufferedFileWriter>(created));
}

int64_t file_size(const std::string& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  return error ? -1 : static_cast<int64_t>(size);
}

std::string create_error(const std::string& path) {
  auto created = BufferedFileWriter::create(path, FILE_BUFFER_CAPACITY);
  if (auto* error = std::get_if<WriteError>(&created)) return error->display();
  return "(created)";
}

TEST(BufferedFileWriter, CreateFailuresCarryTheSystemText) {
  TempDir dir;
  EXPECT_EQ(create_error(dir.file("missing/book.xlsx")),
            testing_support::os_failure_display(ENOENT, "No such file or directory",
                                                testing_support::WINDOWS_PATH_NOT_FOUND));
  EXPECT_FALSE(std::filesystem::exists(dir.file("missing")));
  EXPECT_EQ(create_error(dir.path().string()),
            testing_support::os_failure_display(
                EISDIR, "Is a directory", testing_support::WINDOWS_DIRECTORY_NOT_SUPPORTED));
  auto created = BufferedFileWriter::create(dir.file("missing/book.xlsx"), 16);
  ASSERT_TRUE(std::holds_alternative<WriteError>(created));
  EXPECT_EQ(std::get<WriteError>(created).os_code(),
            testing_support::ON_WINDOWS ? testing_support::WINDOWS_PATH_NOT_FOUND : ENOENT);
}

// Names in the directory other than `keep`.
std::vector<std::string> other_files(const TempDir& dir, const std::string& keep) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    if (name != keep) names.push_back(name);
  }
  return names;
}

TEST(BufferedFileWriter, CloseReplacesAnExistingFileAndNotBefore) {
  TempDir dir;
  const std::string path = dir.file("old.bin");
  {
    std::ofstream out(path, std::ios::binary);
    out << std::string(5000, 'o');
  }
#if !defined(_WIN32)
  ::chmod(path.c_str(), 0640);
#endif
  {
    BufferedFileWriter writer = open_or_fail(path, 64);
    ASSERT_FALSE(writer.write_all("new", 3));
    ASSERT_FALSE(writer.flush());
    EXPECT_EQ(writer.written(), 3u);
    // Written beside it: the old file is whole until the end.
    EXPECT_EQ(file_size(path), 5000);
    EXPECT_EQ(other_files(dir, "old.bin").size(), 1u);
    ASSERT_FALSE(writer.close());
  }
  EXPECT_EQ(read_file(path), "new");
  EXPECT_TRUE(other_files(dir, "old.bin").empty());
#if !defined(_WIN32)
  // The replacement keeps the permission bits (Windows files have none).
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
#endif
}

TEST(BufferedFileWriter, ReleasedWithoutCloseLeavesTheOldFileAndNoTrace) {
  TempDir dir;
  const std::string old_path = dir.file("old.bin");
  {
    std::ofstream out(old_path, std::ios::binary);
    out << "old";
  }
  for (const std::string& path : {old_path, dir.file("new.bin")}) {
    BufferedFileWriter writer = open_or_fail(path, 16);
    const std::string big(100, 'b');
    ASSERT_FALSE(writer.write_all(big.data(), big.size()));
    ASSERT_FALSE(writer.write_all("buffered", 8));
  }
  EXPECT_EQ(read_file(old_path), "old");
  EXPECT_TRUE(other_files(dir, "old.bin").empty());
}

TEST(BufferedFileWriter, OverwriteReachesTheFileAndTheBuffer) {
  TempDir dir;
  const std::string path = dir.file("patched.bin");
  {
    BufferedFileWriter writer = open_or_fail(path, 8);
    ASSERT_FALSE(writer.write_all("0123456789", 10));  // direct
    ASSERT_FALSE(writer.write_all("abcde", 5));        // buffered
    EXPECT_EQ(writer.position(), 15u);
    // Straddles the file and the buffer.
    ASSERT_FALSE(writer.overwrite(8, "XYZ", 3));
    ASSERT_FALSE(writer.overwrite(0, "<", 1));
    ASSERT_FALSE(writer.overwrite(14, ">", 1));
    EXPECT_TRUE(writer.overwrite(14, ">>", 2));  // past what was written
    ASSERT_FALSE(writer.flush());
    ASSERT_FALSE(writer.close());
  }
  EXPECT_EQ(read_file(path), "<1234567XYZbcd>");
}

// Every branch of write_all, with the file size telling what reached the
// file and buffered() what stayed behind.
TEST(BufferedFileWriter, WriteAllBuffersFlushesOrWritesDirectly) {
  TempDir dir;
  const std::string path = dir.file("branches.bin");
  const size_t cap = 16;
  BufferedFileWriter writer = open_or_fail(path, cap);
  std::string expected;
  auto put = [&](const std::string& bytes) {
    expected += bytes;
    return writer.write_all(bytes.data(), bytes.size());
  };

  // Fewer than the free space: copied.
  ASSERT_FALSE(put("abcdefghij"));  // 10
  EXPECT_EQ(writer.buffered(), 10u);
  EXPECT_EQ(writer.written(), 0u);

  // Exactly the free space: copied without writing out first.
  ASSERT_FALSE(put("klmnop"));  // 6 -> buffer full
  EXPECT_EQ(writer.buffered(), 16u);
  EXPECT_EQ(writer.written(), 0u);

  // More than the free space but less than the capacity: write out, copy.
  ASSERT_FALSE(put("0123456789"));
  EXPECT_EQ(writer.written(), 16u);
  EXPECT_EQ(writer.buffered(), 10u);

  // More than the free space and at least the capacity: write out, then
  // straight to the file.
  ASSERT_FALSE(put(std::string(40, 'D')));
  EXPECT_EQ(writer.written(), 66u);
  EXPECT_EQ(writer.buffered(), 0u);

  // Exactly the capacity into an empty buffer: equals the free space, so no
  // write-out, and not less than the capacity, so direct.
  ASSERT_FALSE(put(std::string(16, 'E')));
  EXPECT_EQ(writer.written(), 82u);
  EXPECT_EQ(writer.buffered(), 0u);

  // One byte, then capacity - 1 bytes: exactly the free space, copied.
  ASSERT_FALSE(put("x"));
  ASSERT_FALSE(put(std::string(15, 'F')));
  EXPECT_EQ(writer.buffered(), 16u);
  EXPECT_EQ(writer.written(), 82u);

  // Zero bytes: nothing happens.
  ASSERT_FALSE(writer.write_all("", 0));
  EXPECT_EQ(writer.buffered(), 16u);

  ASSERT_FALSE(writer.flush());
  EXPECT_EQ(writer.buffered(), 0u);
  ASSERT_FALSE(writer.close());
  EXPECT_EQ(read_file(path), expected);
}

TEST(BufferedFileWriter, LargeWritesThroughTheDefaultCapacity) {
  TempDir dir;
  const std::string path = dir.file("large.bin");
  std::string expected;
  {
    BufferedFileWriter writer = open_or_fail(path, FILE_BUFFER_CAPACITY);
    for (size_t n : {size_t{30}, size_t{1000}, FILE_BUFFER_CAPACITY - 1, size_t{5},
                     3 * FILE_BUFFER_CAPACITY + 17, size_t{22}}) {
      const std::string piece = testing_support::noise(n, n + 1);
      expected += piece;
      ASSERT_FALSE(writer.write_all(piece.data(), piece.size()));
    }
    ASSERT_FALSE(writer.flush());
    ASSERT_FALSE(writer.close());
  }
  EXPECT_EQ(read_file(path), expected);
}

// A replacement is synced in the background every SYNC_AHEAD_STEP bytes
// while it is written: the file that takes the name is whole, and one given
// up while a sync runs leaves the old file and no trace.
void write_old_file(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "old workbook";
}

// Pieces of mixed sizes, buffered and direct, across several sync steps.
std::string write_pieces(BufferedFileWriter& writer, uint64_t total) {
  std::string expected;
  size_t n = 1000;
  while (expected.size() < total) {
    const std::string piece = testing_support::noise(n, expected.size() + 1);
    expected += piece;
    if (writer.write_all(piece.data(), piece.size())) return "(write failed)";
    n = n * 7 % (3 * DIRECT_WRITE_MIN) + 1;
  }
  return expected;
}

TEST(BufferedFileWriter, ReplacementSyncedAheadIsWholeAfterClose) {
  TempDir dir;
  const std::string path = dir.file("book.xlsx");
  write_old_file(path);
  std::string expected;
  {
    BufferedFileWriter writer = open_or_fail(path, FILE_BUFFER_CAPACITY);
    expected = write_pieces(writer, 3 * SYNC_AHEAD_STEP + 12345);
    // Until the rename the old file is what the name holds.
    EXPECT_EQ(read_file(path), "old workbook");
    ASSERT_FALSE(writer.flush());
    ASSERT_FALSE(writer.close());
  }
  EXPECT_EQ(read_file(path), expected);
}

TEST(BufferedFileWriter, ReplacementGivenUpWhileSyncingLeavesTheOldFile) {
  TempDir dir;
  const std::string path = dir.file("book.xlsx");
  write_old_file(path);
  {
    BufferedFileWriter writer = open_or_fail(path, FILE_BUFFER_CAPACITY);
    // Ends right after a step, with a sync likely still running.
    write_pieces(writer, 2 * SYNC_AHEAD_STEP + 1);
  }
  EXPECT_EQ(read_file(path), "old workbook");
  EXPECT_TRUE(other_files(dir, "book.xlsx").empty());
}

// A piece of DIRECT_WRITE_MIN bytes or more goes to the file after what is
// buffered, even where the buffer could take it; smaller ones are copied.
TEST(BufferedFileWriter, PiecesFromTheDirectSizeOnSkipTheBuffer) {
  TempDir dir;
  const std::string path = dir.file("direct.bin");
  std::string expected;
  BufferedFileWriter writer = open_or_fail(path, FILE_BUFFER_CAPACITY);
  auto put = [&](size_t n) {
    const std::string piece = testing_support::noise(n, n + 3);
    expected += piece;
    return writer.write_all(piece.data(), piece.size());
  };
  ASSERT_FALSE(put(100));
  ASSERT_FALSE(put(DIRECT_WRITE_MIN));
  EXPECT_EQ(writer.buffered(), 0u);
  EXPECT_EQ(writer.written(), 100u + DIRECT_WRITE_MIN);
  ASSERT_FALSE(put(DIRECT_WRITE_MIN - 1));
  EXPECT_EQ(writer.buffered(), DIRECT_WRITE_MIN - 1);
  EXPECT_EQ(writer.written(), 100u + DIRECT_WRITE_MIN);
  ASSERT_FALSE(writer.flush());
  ASSERT_FALSE(writer.close());
  EXPECT_EQ(read_file(path), expected);
}

#if !defined(_WIN32)
// Descriptors, pipes and /dev/full: POSIX streams.  Windows streams are
// HANDLEs (WindowsFiles tests).
TEST(BufferedFileWriter, ReleasingAStreamWritesOutWhatIsBuffered) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  {
    BufferedFileWriter writer = BufferedFileWriter::from_fd(fds[1], 1024);
    ASSERT_FALSE(writer.write_all("still buffered", 14));
    EXPECT_EQ(writer.written(), 0u);
  }
  char buf[64];
  const ssize_t n = ::read(fds[0], buf, sizeof buf);
  ::close(fds[0]);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "still buffered");
}
#endif

TEST(BufferedFileWriter, MovedWriterOwnsTheFile) {
  TempDir dir;
  const std::string path = dir.file("moved.bin");
  {
    BufferedFileWriter first = open_or_fail(path, 1024);
    ASSERT_FALSE(first.write_all("abc", 3));
    BufferedFileWriter second(std::move(first));
    ASSERT_FALSE(second.write_all("def", 3));
    ASSERT_FALSE(second.flush());
    ASSERT_FALSE(second.close());
  }
  EXPECT_EQ(read_file(path), "abcdef");
}

#if !defined(_WIN32)
TEST(BufferedFileWriter, FullDeviceFailsOnFlushAndOnDirectWrites) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  {
    BufferedFileWriter writer = open_or_fail("/dev/full", 64);
    ASSERT_FALSE(writer.write_all("abc", 3));  // buffered: no error yet
    auto error = writer.flush();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->display(), "No space left on device (os error 28)");
    EXPECT_EQ(error->os_code(), 28);
    EXPECT_EQ(writer.buffered(), 3u);  // nothing was written, nothing dropped
  }
  {
    BufferedFileWriter writer = open_or_fail("/dev/full", 64);
    const std::string big(200, 'z');
    auto error = writer.write_all(big.data(), big.size());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->display(), "No space left on device (os error 28)");
  }
  {
    // The write-out before a large piece fails first.
    BufferedFileWriter writer = open_or_fail("/dev/full", 64);
    ASSERT_FALSE(writer.write_all("abc", 3));
    const std::string medium(62, 'm');
    auto error = writer.write_all(medium.data(), medium.size());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->display(), "No space left on device (os error 28)");
    EXPECT_EQ(writer.buffered(), 3u);
  }
}

// A non-blocking pipe accepts part of the buffer, then refuses: what was
// written leaves the front of the buffer, the rest stays in order.
TEST(BufferedFileWriter, FailedFlushKeepsTheUnwrittenRest) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ASSERT_GE(::fcntl(fds[1], F_SETPIPE_SZ, 4096), 4096);
  const int pipe_size = ::fcntl(fds[1], F_GETPIPE_SZ);
  ASSERT_EQ(::fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  const std::string payload = testing_support::noise(3 * static_cast<size_t>(pipe_size) + 100, 7);

  std::string received;
  auto drain = [&] {
    char buf[65536];
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n > 0) received.append(buf, static_cast<size_t>(n));
  };
  {
    BufferedFileWriter writer = BufferedFileWriter::from_fd(fds[1], payload.size() + 1);
    // A full pipe is waited for until the user stops the write; here the
    // stop is asked for at once, so each flush ends as soon as the pipe is
    // full and must keep what it could not write.
    writer.set_interrupt([](void*) { return true; }, nullptr, 1);
    ASSERT_FALSE(writer.write_all(payload.data(), payload.size()));
    EXPECT_EQ(writer.buffered(), payload.size());
    auto error = writer.flush();
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->is_cancelled());
    EXPECT_EQ(error->display(), "write interrupted");
    EXPECT_EQ(writer.buffered(), payload.size() - static_cast<size_t>(pipe_size));
    for (int rounds = 0; rounds < 100; ++rounds) {
      drain();
      if (!writer.flush()) break;
    }
    EXPECT_EQ(writer.buffered(), 0u);
    ASSERT_FALSE(writer.close());
  }
  drain();
  ::close(fds[0]);
  EXPECT_EQ(received, payload);
}

TEST(BufferedFileWriter, PipeWithoutReaderIsABrokenPipe) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  ::close(fds[0]);
  struct sigaction ignore {};
  struct sigaction previous {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &previous), 0);
  {
    BufferedFileWriter writer = BufferedFileWriter::from_fd(fds[1], 8);
    ASSERT_FALSE(writer.write_all("abc", 3));
    auto error = writer.flush();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->display(), "Broken pipe (os error 32)");
    const std::string big(100, 'b');
    error = writer.write_all(big.data(), big.size());
    ASSERT_TRUE(error);
    EXPECT_EQ(error->display(), "Broken pipe (os error 32)");
  }
  ::sigaction(SIGPIPE, &previous, nullptr);
}

TEST(BufferedFileWriter, CloseReportsAFailingClose) {
  // A descriptor number that is not open: close() fails with EBADF.
  int fd = 900;
  while (::fcntl(fd, F_GETFD) != -1) ++fd;
  BufferedFileWriter writer = BufferedFileWriter::from_fd(fd, 8);
  auto error = writer.close();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->display(), "Bad file descriptor (os error 9)");
  // Closed once: a second close has nothing to do.
  EXPECT_FALSE(writer.close());
}
#endif

}  // namespace
}  // namespace tabweave
