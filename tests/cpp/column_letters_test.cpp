/*
 * Checks the zero-based column letters, the decimal writer and the cell references built from
 * both, against fixed cases and against a separate division formula. The letters come from one
 * table shared by the whole process, so the tests also compare addresses and the build count to
 * show that lookups borrow from it without rebuilding. A test of the very first lookup needs a
 * process where the table does not exist yet, and therefore runs its two threads in a child
 * process.
 */
#include "xml/column_letters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "test_seams.h"

namespace tabweave {
namespace {

// Bijective base 26 by repeated division: an independent way to the letters.
std::string letters_by_division(uint64_t index) {
  std::string letters;
  // The digits run from 1 to 26 with no zero, hence the n - 1 in both places. Index 701 starts at
  // n = 702: 701 % 26 = 25 gives Z, n becomes 26, 25 % 26 gives Z again and n becomes 0, so the
  // result is "ZZ".
  for (uint64_t n = index + 1; n > 0; n = (n - 1) / 26) {
    // Division yields the last letter first, so each new letter goes in front.
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return letters;
}

// Order (length, then alphabetical).
bool comes_before(std::string_view a, std::string_view b) {
  // Length has to decide first, since plain string order would put "AA" before "B".
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

TEST(ColumnLetters, KnownIndices) {
  struct Case {
    uint64_t index;
    const char* letters;
  };
  // The cases sit on both sides of each carry, such as Z to AA and ZZ to AAA, and end at the last
  // column.
  const Case cases[] = {{0, "A"},     {1, "B"},     {25, "Z"},    {26, "AA"},
                        {27, "AB"},   {51, "AZ"},   {52, "BA"},   {675, "YZ"},
                        {701, "ZZ"},  {702, "AAA"}, {703, "AAB"}, {727, "AAZ"},
                        {728, "ABA"}, {1377, "AZZ"},  {1378, "BAA"},  {16383, "XFD"}};
  for (const Case& c : cases) {
    EXPECT_EQ(column_letters(c.index), c.letters) << c.index;
  }
}

TEST(ColumnLetters, EveryEntryMatchesIndependentFormula) {
  const ColumnLetterTable& table = column_letter_table();
  ASSERT_EQ(table.size(), MAX_COLUMNS);
  size_t by_length[4] = {0, 0, 0, 0};
  for (uint64_t i = 0; i < MAX_COLUMNS; ++i) {
    const std::string_view letters = column_letters(i);
    ASSERT_EQ(letters, letters_by_division(i)) << i;
    // Equal addresses show that the view borrows the table's own characters and is not a copy.
    ASSERT_EQ(letters.data(), table[i].view().data()) << i;
    ASSERT_GE(letters.size(), 1u);
    ASSERT_LE(letters.size(), 3u);
    for (char ch : letters) ASSERT_TRUE(ch >= 'A' && ch <= 'Z') << i;
    ++by_length[letters.size()];
    if (i + 1 < MAX_COLUMNS) {
      // A strict increase from each entry to the next also rules out duplicates.
      ASSERT_TRUE(comes_before(letters, column_letters(i + 1))) << i;
    }
  }
  EXPECT_EQ(by_length[1], 26u);
  EXPECT_EQ(by_length[2], 676u);
  // What remains of the 16384 columns after the 26 single letters and 26 * 26 = 676 pairs.
  EXPECT_EQ(by_length[3], 15682u);
}

TEST(ColumnLetters, BuildGivesTheSameTableAndLookupsNeverRebuild) {
  const ColumnLetterTable fresh = build_column_letters();
  ASSERT_EQ(fresh.size(), MAX_COLUMNS);
  EXPECT_EQ(fresh.capacity(), MAX_COLUMNS);
  for (uint64_t i = 0; i < MAX_COLUMNS; ++i) {
    ASSERT_EQ(fresh[i].view(), column_letters(i)) << i;
  }
  // Views are borrowed from one table for the whole process.
  const char* first = column_letters(100).data();
  EXPECT_EQ(column_letters(100).data(), first);
  EXPECT_EQ(&column_letter_table(), &column_letter_table());
  // The direct build above made a separate table and does not add to this count.
  EXPECT_EQ(column_letter_table_builds(), 1u);
}

// Two threads make their first lookup at the same moment; exits 0 when the
// table was built once and both saw it complete.
[[noreturn]] void first_use_from_two_threads() {
  // A separate exit code tells a table built too early from a wrong result, which exits with 1.
  if (column_letter_table_builds() != 0) std::exit(2);
  std::atomic<bool> go{false};
  const ColumnLetterTable* seen[2] = {nullptr, nullptr};
  std::string_view last[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    threads.emplace_back([&go, &seen, &last, t] {
      // Both threads spin here until released together, which makes their first lookups likely to
      // overlap.
      while (!go.load(std::memory_order_acquire)) {
      }
      // Each thread writes its own element and the main thread reads after the joins, so these
      // arrays need no lock.
      last[t] = column_letters(16383);
      seen[t] = &column_letter_table();
    });
  }
  go.store(true, std::memory_order_release);
  for (std::thread& thread : threads) thread.join();
  bool ok = column_letter_table_builds() == 1 && seen[0] == seen[1] &&
            seen[0]->size() == MAX_COLUMNS && last[0] == "XFD" &&
            last[0].data() == last[1].data();
  for (uint64_t i = 0; ok && i < MAX_COLUMNS; ++i) {
    ok = (*seen[0])[i].view() == letters_by_division(i);
  }
  std::exit(ok ? 0 : 1);
}

// Runs in a fresh process (the threadsafe death-test style re-executes the
// test binary), so the two threads really make the process's first lookup.
TEST(ColumnLetters, FirstUseFromTwoThreadsBuildsOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(first_use_from_two_threads(), testing::ExitedWithCode(0), "");
}

TEST(ColumnLetters, ConcurrentLookupsSeeOneCompleteTable) {
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &mismatches] {
      for (uint64_t i = 0; i < MAX_COLUMNS; ++i) {
        // Threads count into separate elements, and the expectations run on the main thread after
        // the joins.
        if (column_letters(i) != letters_by_division(i)) ++mismatches[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
  EXPECT_EQ(column_letter_table_builds(), 1u);
}

TEST(ColumnLetters, U32Decimal) {
  struct Case {
    uint32_t value;
    const char* text;
  };
  // The values lie where the digit count changes, around the last sheet row 1048576, and at the
  // 32-bit maximum with its ten digits.
  const Case cases[] = {{0, "0"},         {1, "1"},           {9, "9"},
                        {10, "10"},       {99, "99"},         {100, "100"},
                        {101, "101"},     {1000, "1000"},     {65536, "65536"},
                        {1048576, "1048576"}, {1048577, "1048577"},
                        {999999999, "999999999"}, {1000000000, "1000000000"},
                        {4294967295u, "4294967295"}};
  for (const Case& c : cases) {
    ByteBuffer out;
    write_u32_decimal(out, c.value);
    EXPECT_EQ(out.view(), c.text) << c.value;
  }
  ByteBuffer all;
  std::string expected;
  // A step of 7 shares no factor with 10, so the last digit passes through all ten values.
  for (uint32_t v = 0; v < 200000; v += 7) {
    write_u32_decimal(all, v);
    // The separator keeps a digit lost from one number from being hidden by its neighbour.
    all.push_back(',');
    expected += std::to_string(v) + ",";
  }
  EXPECT_EQ(all.view(), expected);
}

TEST(ColumnLetters, CellReferences) {
  struct Case {
    uint64_t column;
    uint32_t row;
    const char* text;
  };
  // Columns count from 0 and rows from 1, so column 27 with row 12 is "AB12".
  const Case cases[] = {{0, 1, "A1"},         {1, 12, "B12"},       {27, 12, "AB12"},
                        {2, 5, "C5"},         {701, 100, "ZZ100"},  {702, 7, "AAA7"},
                        {16383, 1, "XFD1"},   {16383, 1048576, "XFD1048576"},
                        {0, 1048576, "A1048576"}};
  for (const Case& c : cases) {
    ByteBuffer out;
    // Starting with text in the buffer shows that the reference is appended and leaves earlier
    // bytes alone.
    out.append(std::string_view("<c r=\""));
    write_cell_ref(out, c.column, c.row);
    EXPECT_EQ(out.view(), std::string("<c r=\"") + c.text) << c.column << "," << c.row;
  }
}

}  // namespace
}  // namespace tabweave
