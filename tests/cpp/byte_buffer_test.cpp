/*
 * Exercises ByteBuffer growth, front erasure and moves, judging results by the visible bytes,
 * size, capacity and free space.
 */
#include "common/byte_buffer.h"

#include <gtest/gtest.h>

#include <string>

namespace tabweave {
namespace {

TEST(ByteBuffer, AppendsGrowsAndKeepsContent) {
  ByteBuffer buffer(4);
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    std::string piece = std::to_string(i) + ",";
    buffer.append(piece);
    expected += piece;
  }
  EXPECT_EQ(buffer.view(), expected);
  EXPECT_GE(buffer.capacity(), buffer.size());
}

TEST(ByteBuffer, EnsureFreeAtLeastDoubles) {
  ByteBuffer buffer(1024);
  buffer.append(std::string(1000, 'x'));
  // Of the 1024 bytes asked for, 1000 are used; needing 100 more must double capacity, not merely
  // reach 1100.
  buffer.ensure_free(100);
  EXPECT_GE(buffer.capacity(), 2048u);
  EXPECT_GE(buffer.free_space(), 100u);
}

TEST(ByteBuffer, EraseFrontAndMove) {
  ByteBuffer buffer;
  buffer.append("hello world");
  buffer.erase_front(6);
  EXPECT_EQ(buffer.view(), "world");
  ByteBuffer moved = std::move(buffer);
  EXPECT_EQ(moved.view(), "world");
  // A moved-from buffer has to be empty and still accept appends.
  EXPECT_EQ(buffer.size(), 0u);
  buffer.append("again");
  EXPECT_EQ(buffer.view(), "again");
}

}  // namespace
}  // namespace tabweave
