// Writes in a process forked after the parent started OpenMP's threads.  GNU
// OpenMP's pool does not survive fork(): without the guard the child's first
// parallel region waits forever for threads that only the parent has.
#include <gtest/gtest.h>
#include <omp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "writer/chunk_pipeline.h"
#include "writer/fork_guard.h"
#include "writer/write_workbook.h"
#include "workbook_test_support.h"

namespace tabweave {
namespace {

namespace fs = std::filesystem;
using testing_support::inflate_raw;
using testing_support::MixedTable;
using testing_support::parse_zip;
using testing_support::read_file;
using testing_support::reference_sheet;
using testing_support::TempDir;

// Child exit codes: which step went wrong.
enum ChildStatus : int {
  CHILD_OK = 0,
  CHILD_NOT_MARKED = 10,
  CHILD_WRITE_FAILED = 11,
  CHILD_THREADS_NOT_LIMITED = 12,
  CHILD_THREW = 13,
  CHILD_GRANDCHILD_FAILED = 14,
};

bool write_table(const MixedTable& table, const fs::path& path) {
  return !write_workbook(path.string(), "Sheet1", table.names, table.columns, 1).has_value();
}

std::string inflated_sheet(const fs::path& path) {
  const auto zip = parse_zip(read_file(path));
  if (zip.members.size() != 6) return "<" + std::to_string(zip.members.size()) + " members>";
  const auto inflated = inflate_raw(zip.members[5].data);
  return inflated.ended ? inflated.text : "<incomplete stream>";
}

// Runs `body` in a forked child that is killed if it takes more than a
// minute (a hang); returns its exit code, or 128 + signal.
template <typename Body>
int run_in_child(Body body) {
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    alarm(60);
    int code = CHILD_THREW;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -2;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -3;
}

class ForkGuard : public testing::Test {
 protected:
  void SetUp() override {
    saved_ = omp_get_max_threads();
    // A pool of several threads even on a one-processor machine.
    omp_set_num_threads(4);
  }
  void TearDown() override { omp_set_num_threads(saved_); }
  int saved_ = 1;
};

TEST_F(ForkGuard, ParentChildParentAllWriteTheSameSheet) {
  TempDir dir;
  const MixedTable table(50000);
  ASSERT_TRUE(write_table(table, dir / "parent1.xlsx"));  // starts the pool
  EXPECT_EQ(pool_thread_count(), 4u);

  const int code = run_in_child([&] {
    if (!forked_after_guard()) return CHILD_NOT_MARKED;
    if (!write_table(table, dir / "child.xlsx")) return CHILD_WRITE_FAILED;
    if (pool_thread_count() != 1) return CHILD_THREADS_NOT_LIMITED;
    // And again, in a child of the child.
    const int nested = run_in_child([&] {
      return write_table(table, dir / "grandchild.xlsx") ? CHILD_OK : CHILD_WRITE_FAILED;
    });
    return nested == CHILD_OK ? CHILD_OK : CHILD_GRANDCHILD_FAILED;
  });
  ASSERT_EQ(code, CHILD_OK) << "128 + 14 (SIGALRM) means the child hung";

  // The parent keeps its pool and its thread count.
  EXPECT_FALSE(forked_after_guard());
  EXPECT_EQ(pool_thread_count(), 4u);
  ASSERT_TRUE(write_table(table, dir / "parent2.xlsx"));

  const std::string sheet = inflated_sheet(dir / "parent1.xlsx");
  EXPECT_EQ(sheet, reference_sheet(table.names, table.columns));
  for (const char* name : {"child.xlsx", "grandchild.xlsx", "parent2.xlsx"}) {
    EXPECT_EQ(inflated_sheet(dir / name), sheet) << name;
  }
  // One thread in the child means a different chunking: the same text in
  // other compressed bytes.
  EXPECT_NE(read_file(dir / "child.xlsx"), read_file(dir / "parent1.xlsx"));
  EXPECT_EQ(read_file(dir / "parent2.xlsx"), read_file(dir / "parent1.xlsx"));
}

TEST_F(ForkGuard, ChildForkedBeforeAnyWriteIsCoveredToo) {
  // The handler is registered when the library is loaded, not by the first
  // write: another OpenMP user may have started the pool already.
  TempDir dir;
  const MixedTable table(20000);
#pragma omp parallel
  {
    // Starts the pool without a write.
  }
  const int code = run_in_child([&] {
    if (!forked_after_guard()) return CHILD_NOT_MARKED;
    return write_table(table, dir / "child.xlsx") ? CHILD_OK : CHILD_WRITE_FAILED;
  });
  ASSERT_EQ(code, CHILD_OK) << "128 + 14 (SIGALRM) means the child hung";
  ASSERT_TRUE(write_table(table, dir / "parent.xlsx"));
  EXPECT_EQ(inflated_sheet(dir / "child.xlsx"), inflated_sheet(dir / "parent.xlsx"));
}

}  // namespace
}  // namespace tabweave
