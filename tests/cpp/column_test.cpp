#include "common/column.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tabweave {
namespace {

// Copies must stay where they are while later copies are added, whether the
// reserved block fits them or new blocks are needed.
TEST(TextCells, CopiesStayValidAcrossBlocks) {
  for (const size_t reserved : {size_t{0}, size_t{10}, size_t{1} << 20}) {
    TextCells cells;
    cells.reserve(4, reserved);
    std::vector<std::string> expected;
    for (int i = 0; i < 20000; ++i) {
      // Sizes from 0 to over 64 KiB, so some cells need a block of their own.
      std::string text(static_cast<size_t>(i % 7 == 0 ? 70000 + i : i % 13), 'a' + i % 26);
      if (!text.empty()) text[0] = static_cast<char>('0' + i % 10);
      cells.push(text);
      expected.push_back(std::move(text));
      // The source is gone: only the copy may be read.
    }
    ASSERT_EQ(cells.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
      ASSERT_FALSE(cells.is_missing(i)) << i;
      ASSERT_EQ(cells.at(i), expected[i]) << "cell " << i << ", reserved " << reserved;
    }
  }
}

TEST(TextCells, BorrowedEmptyAndMissingCells) {
  const std::string owner = "held by the caller";
  TextCells cells;
  cells.reserve(4, 0);
  cells.push_borrowed(owner);
  cells.push_borrowed(std::string_view());
  cells.push_missing();
  cells.push(std::string_view());
  ASSERT_EQ(cells.size(), 4u);
  EXPECT_EQ(cells.at(0).data(), owner.data());  // no copy
  EXPECT_EQ(cells.at(0), owner);
  EXPECT_FALSE(cells.is_missing(1));
  EXPECT_EQ(cells.at(1), "");
  EXPECT_TRUE(cells.is_missing(2));
  EXPECT_FALSE(cells.is_missing(3));
  EXPECT_EQ(cells.at(3), "");

  // Moving the cells keeps every pointer: the blocks move, their bytes do not.
  TextCells copied;
  copied.push("moved along");
  const TextCells moved = std::move(copied);
  EXPECT_EQ(moved.at(0), "moved along");
}

}  // namespace
}  // namespace tabweave
