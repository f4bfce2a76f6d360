// A sync on a thread of its own: its outcome, a failure included, is what
// wait() reports.  (The replacement synced ahead while it is written is
// tested with the buffered writer that asks for it.)
#include "platform/file_sync.h"

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <fstream>
#include <string>

#include "archive_test_support.h"

namespace tabweave {
namespace {

using testing_support::TempDir;

TEST(BackgroundSync, FailingSyncIsReportedByWait) {
  TempDir dir;
  const std::string path = dir.file("synced.bin");
  {
    std::ofstream out(path, std::ios::binary);
    out << "data";
  }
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
