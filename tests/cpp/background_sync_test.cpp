// Syncing a replacement in the background while it is written: the file
// that takes the destination's place is whole, a failing sync is reported,
// and a write given up half way leaves the old file and no thread behind.
#include "platform/file_sync.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <variant>

#include "archive_test_support.h"
#include "zip/buffered_file_writer.h"

namespace tabweave {
namespace {

using testing_support::read_file;
using testing_support::TempDir;

void write_old_file(const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  out << "old workbook";
}

BufferedFileWriter replacement_of(const std::string& path) {
  auto created = BufferedFileWriter::create(path, FILE_BUFFER_CAPACITY);
  if (auto* error = std::get_if<WriteError>(&created)) {
    throw std::runtime_error("create failed: " + error->display());
  }
  return std::move(std::get<BufferedFileWriter>(created));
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

TEST(BackgroundSync, ReplacementSyncedAheadIsWholeAfterClose) {
  TempDir dir;
  const std::string path = dir.file("book.xlsx");
  write_old_file(path);
  std::string expected;
  {
    BufferedFileWriter writer = replacement_of(path);
    expected = write_pieces(writer, 3 * SYNC_AHEAD_STEP + 12345);
    // Until the rename the old file is what the name holds.
    EXPECT_EQ(read_file(path), "old workbook");
    ASSERT_FALSE(writer.flush());
    ASSERT_FALSE(writer.close());
  }
  EXPECT_EQ(read_file(path), expected);
}

TEST(BackgroundSync, ReplacementGivenUpWhileSyncingLeavesTheOldFile) {
  TempDir dir;
  const std::string path = dir.file("book.xlsx");
  write_old_file(path);
  {
    BufferedFileWriter writer = replacement_of(path);
    // Ends right after a step, with a sync likely still running.
    write_pieces(writer, 2 * SYNC_AHEAD_STEP + 1);
  }
  EXPECT_EQ(read_file(path), "old workbook");
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    (void)entry;
    ++files;
  }
  EXPECT_EQ(files, 1u);
}

TEST(BackgroundSync, FailingSyncIsReportedByWait) {
  TempDir dir;
  const std::string path = dir.file("synced.bin");
  write_old_file(path);
#if !defined(_WIN32)
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  {
    platform::BackgroundSync sync;
    sync.start(fd);
    sync.start(fd);  // while one runs, or after it: either is fine
    EXPECT_EQ(sync.wait(), 0);
  }
  ASSERT_EQ(::close(fd), 0);
  // A descriptor that is no longer open: the system's error, kept.
  platform::BackgroundSync sync;
  sync.start(fd);
  EXPECT_EQ(sync.wait(), EBADF);
  sync.start(fd);
  EXPECT_EQ(sync.wait(), EBADF);
#else
  platform::BackgroundSync sync;
  sync.start(static_cast<intptr_t>(0x1234));  // no such handle
  EXPECT_NE(sync.wait(), 0);
#endif
}

}  // namespace
}  // namespace tabweave
