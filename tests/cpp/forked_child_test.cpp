// Writes in a process forked after the parent started the pool's threads.
// A child has only the thread that forked: without rebuilding the pool its
// first write would wait forever for workers that only the parent has.
// Windows has no fork().
#if !defined(_WIN32)

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "pipeline/thread_pool.h"
#include "platform_test_support.h"
#include "workbook_test_support.h"
#include "writer/write_workbook.h"

namespace tabweave {
namespace {

namespace fs = std::filesystem;
using testing_support::inflate_raw;
using testing_support::MixedTable;
using testing_support::parse_zip;
using testing_support::read_file;
using testing_support::run_in_child;
using testing_support::reference_sheet;
using testing_support::TempDir;

// Child exit codes: which step went wrong.
enum ChildStatus : int {
  CHILD_OK = 0,
  CHILD_NO_WORKERS = 10,
  CHILD_WRITE_FAILED = 11,
  CHILD_THREW = testing_support::CHILD_THREW,
  CHILD_GRANDCHILD_FAILED = 14,
};

bool write_table(const MixedTable& table, const fs::path& path) {
  WriteOptions options;
  options.threads = 4;
  options.chunk_bound_target = 1 << 18;  // several chunks
  return !write_workbook(path.string(), "Sheet1", table.names, table.columns, 1, options)
              .has_value();
}

std::string inflated_sheet(const fs::path& path) {
  const auto zip = parse_zip(read_file(path));
  if (zip.members.size() != 6) return "<" + std::to_string(zip.members.size()) + " members>";
  const auto inflated = inflate_raw(zip.members[5].data);
  return inflated.ended ? inflated.text : "<incomplete stream>";
}

size_t live_workers() { return process_pool().worker_count(); }

TEST(ForkedChild, ParentChildGrandchildAndParentAllWriteTheSameFile) {
  SKIP_FORK_UNDER_TSAN();
  TempDir dir;
  const MixedTable table(50000);
  ASSERT_TRUE(write_table(table, dir / "parent1.xlsx"));  // starts the pool
  const size_t parent_workers = live_workers();
  ASSERT_GE(parent_workers, 1u);
  const int code = run_in_child([&] {
    if (!write_table(table, dir / "child.xlsx")) return CHILD_WRITE_FAILED;
    // A pool of its own, with workers that exist in this process.
    if (live_workers() < 1) return CHILD_NO_WORKERS;
    const int nested = run_in_child([&] {
      return write_table(table, dir / "grandchild.xlsx") ? CHILD_OK : CHILD_WRITE_FAILED;
    });
    return nested == CHILD_OK ? CHILD_OK : CHILD_GRANDCHILD_FAILED;
  });
  ASSERT_EQ(code, CHILD_OK) << "128 + 14 (SIGALRM) means the child hung";
  EXPECT_EQ(live_workers(), parent_workers);
  ASSERT_TRUE(write_table(table, dir / "parent2.xlsx"));
  EXPECT_EQ(inflated_sheet(dir / "parent1.xlsx"), reference_sheet(table.names, table.columns));
  // The chunks depend neither on the process nor on its threads.
  for (const char* name : {"child.xlsx", "grandchild.xlsx", "parent2.xlsx"}) {
    EXPECT_EQ(read_file(dir / name), read_file(dir / "parent1.xlsx")) << name;
  }
}

TEST(ForkedChild, ChildOfAParentWithBusyWorkersWrites) {
  SKIP_FORK_UNDER_TSAN();
  SKIP_FORK_BESIDE_BUSY_THREAD_UNDER_ASAN();
  // The fork happens while the parent's workers are in the middle of a
  // write on another thread: the child's copy of the pool holds a taken
  // lock and waiting threads that do not exist there.
  TempDir dir;
  const MixedTable table(50000);
  std::atomic<bool> stop{false};
  std::thread busy([&] {
    int i = 0;
    while (!stop.load()) (void)write_table(table, dir / ("busy" + std::to_string(i++ % 2) + ".xlsx"));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  int codes[3];
  for (int& code : codes) {
    code = run_in_child([&] { return write_table(table, dir / "child.xlsx") ? CHILD_OK : CHILD_WRITE_FAILED; });
  }
  stop = true;
  busy.join();
  for (int code : codes) EXPECT_EQ(code, CHILD_OK) << "128 + 14 (SIGALRM) means the child hung";
  ASSERT_TRUE(write_table(table, dir / "parent.xlsx"));
  EXPECT_EQ(read_file(dir / "child.xlsx"), read_file(dir / "parent.xlsx"));
}

}  // namespace
}  // namespace tabweave

#endif
