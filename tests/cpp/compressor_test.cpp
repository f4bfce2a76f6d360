/*
 * Runs the deflate compressors through their streaming contract and inflates the output again to
 * compare it with the input. The parameterised tests run for each backend and level from
 * all_setups and take their compressors from fresh. drive and drive_blocks repeat compress calls
 * and read the progress from the running totals, because a call returns only a status. Pieces made
 * by separate compressors are joined and must read as one stream once the last piece is finished.
 * The remaining tests cover the choice of backend, reuse through renew_compressor, and input
 * beyond 4 GiB.
 */
#include "deflate/compressor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "workbook_test_support.h"

namespace tabweave {
namespace {

using testing_support::inflate_raw;
using testing_support::noise;
using testing_support::sample_xml;

// Collects the output of all calls of a loop, the status of the last call and the input taken.
// drive counts only the input it was given itself, while drive_blocks reports the compressor's own
// total.
struct Piece {
  std::string bytes;
  CompressStatus last_status = COMPRESS_OK;
  uint64_t consumed = 0;
};

// Drives a compressor the way the worksheet code does: offers `room` bytes
// per call and stops by the contract's rules (finish: status 2; sync: all
// input consumed and the call left room).
Piece drive(Compressor& c, std::string_view input, FlushMode mode, size_t room) {
  Piece piece;
  std::vector<uint8_t> out(room);
  size_t pos = 0;
  for (size_t calls = 0;; ++calls) {
    // A compressor that makes no progress would keep the loop running forever; the bound turns
    // that into a test failure.
    if (calls > 20000000) {
      ADD_FAILURE() << "compressor loop does not end";
      break;
    }
    // The totals run over the whole life of the stream, so what one call did is the difference
    // between the values before and after it.
    const uint64_t in_before = c.total_in();
    const uint64_t out_before = c.total_out();
    const CompressStatus status =
        c.compress(reinterpret_cast<const uint8_t*>(input.data()) + pos, input.size() - pos,
                   out.data(), out.size(), mode);
    const size_t produced = static_cast<size_t>(c.total_out() - out_before);
    pos += static_cast<size_t>(c.total_in() - in_before);
    piece.bytes.append(reinterpret_cast<const char*>(out.data()), produced);
    piece.last_status = status;
    if (status == COMPRESS_ERROR) {
      ADD_FAILURE() << "compressor reported an error";
      break;
    }
    // Taking all input is not enough to stop here: output may still be held back, and only the end
    // status says that the final block is complete.
    if (mode == FlushMode::Finish && status == COMPRESS_STREAM_END) break;
    // A completely filled buffer may mean that more output waits. With room 7 and 14 bytes to
    // write, two calls fill the buffer and a third one, producing nothing, ends the loop. That
    // third call may return COMPRESS_BUF_ERROR, so this status must not count as a failure.
    if (mode == FlushMode::Sync && pos == input.size() && produced < out.size()) break;
  }
  piece.consumed = pos;
  return piece;
}

struct Setup {
  CompressorBackend backend;
  uint32_t level;
};

// Test names must be unique within the suite, so backend and level both go in, as in
// "zlib_level9".
std::string name_of(const ::testing::TestParamInfo<Setup>& info) {
  return std::string(info.param.backend == CompressorBackend::Isal ? "isal" : "zlib") +
         "_level" + std::to_string(info.param.level);
}

// Gives 9 setups with zlib alone and 12 where ISA-L is in use. ISA-L is listed only for levels 1
// to 3, the same levels for which make_compressor picks it.
std::vector<Setup> all_setups() {
  std::vector<Setup> setups;
  for (uint32_t level = 1; level <= 9; ++level) setups.push_back({CompressorBackend::Zlib, level});
  if (compressor_uses_isal()) {
    for (uint32_t level = 1; level <= 3; ++level) {
      setups.push_back({CompressorBackend::Isal, level});
    }
  }
  return setups;
}

class CompressorRoundTrip : public ::testing::TestWithParam<Setup> {
 protected:
  // Makes a compressor for the current parameter with no history from an earlier stream. Tests
  // pass a smaller slice to make a single compress call span several library calls.
  std::unique_ptr<Compressor> fresh(size_t slice = COMPRESSOR_SLICE) {
    std::unique_ptr<Compressor> c = make_compressor_on(GetParam().backend, GetParam().level, slice);
    EXPECT_NE(c, nullptr);
    return c;
  }
};

TEST_P(CompressorRoundTrip, FinishInflatesToTheInput) {
  const std::string input = sample_xml(5000);
  auto c = fresh();
  Piece piece = drive(*c, input, FlushMode::Finish, input.size() + 1024);
  EXPECT_EQ(piece.last_status, COMPRESS_STREAM_END);
  EXPECT_EQ(c->total_in(), input.size());
  EXPECT_EQ(c->total_out(), piece.bytes.size());
  // The sample rows repeat a lot. An encoder that merely stored them would still inflate
  // correctly, so the size is checked as well.
  EXPECT_LT(piece.bytes.size(), input.size() / 3);
  const auto inflated = inflate_raw(piece.bytes);
  EXPECT_TRUE(inflated.ended);
  EXPECT_EQ(inflated.text, input);
}

TEST_P(CompressorRoundTrip, SyncPiecesThenFinishFormOneStream) {
  const std::string whole = sample_xml(3000) + noise(20000) + sample_xml(2000);
  // Five cuts make four parts, one of them only 1000 bytes long. The cuts pay no attention to
  // where rows or noise begin.
  const size_t cuts[] = {0, 40000, 150000, 151000, whole.size()};
  std::string joined;
  for (size_t i = 0; i + 1 < std::size(cuts); ++i) {
    const std::string_view part(whole.data() + cuts[i], cuts[i + 1] - cuts[i]);
    const bool last = i + 2 == std::size(cuts);
    // Each part gets its own compressor, so no piece can refer back to text in an earlier one.
    // That is what allows a piece to inflate alone.
    auto c = fresh();
    Piece piece = drive(*c, part, last ? FlushMode::Finish : FlushMode::Sync, 4096 + part.size() / 4);
    EXPECT_EQ(piece.consumed, part.size());
    if (last) {
      EXPECT_EQ(piece.last_status, COMPRESS_STREAM_END);
    } else {
      ASSERT_GE(piece.bytes.size(), 4u);
      // A sync flush ends with an empty stored block, whose length fields are these four bytes. It
      // brings the output to a byte boundary, so the next piece can simply be appended. The
      // explicit length 4 is needed because the literal begins with zero bytes.
      EXPECT_EQ(piece.bytes.substr(piece.bytes.size() - 4), std::string("\x00\x00\xFF\xFF", 4));
      // A sync piece inflates by itself to its text and has no final block.
      const auto alone = inflate_raw(piece.bytes);
      EXPECT_FALSE(alone.ended);
      EXPECT_EQ(alone.text, part);
    }
    joined += piece.bytes;
  }
  const auto inflated = inflate_raw(joined);
  EXPECT_TRUE(inflated.ended);
  EXPECT_EQ(inflated.text, whole);
}

// Feeds `input` in blocks of `block` bytes without a flush, then ends the
// stream with `mode` and no further input, offering `room` bytes per call.
Piece drive_blocks(Compressor& c, std::string_view input, size_t block, FlushMode mode,
                   size_t room) {
  Piece piece;
  std::vector<uint8_t> out(room);
  size_t pos = 0;
  while (pos < input.size()) {
    const size_t end = std::min(input.size(), pos + block);
    // Offers the rest of the block again until it is taken, since a call with little room may take
    // only part of it. The call counter starts anew for each block.
    for (size_t calls = 0; pos < end; ++calls) {
      if (calls > 20000000) {
        ADD_FAILURE() << "unflushed feeding does not end";
        return piece;
      }
      const uint64_t in_before = c.total_in();
      const uint64_t out_before = c.total_out();
      // Without a flush the compressor may keep everything to itself, so a call that produces no
      // bytes is fine; only the error status fails.
      const CompressStatus status =
          c.compress(reinterpret_cast<const uint8_t*>(input.data()) + pos, end - pos, out.data(),
                     out.size(), FlushMode::None);
      EXPECT_NE(status, COMPRESS_ERROR);
      piece.bytes.append(reinterpret_cast<const char*>(out.data()),
                         static_cast<size_t>(c.total_out() - out_before));
      pos += static_cast<size_t>(c.total_in() - in_before);
    }
  }
  // All input is already in, so this only brings out what is still held back and closes the piece.
  // In sync mode the loop therefore ends at the first call that leaves room.
  Piece tail = drive(c, std::string_view(), mode, room);
  piece.bytes += tail.bytes;
  piece.last_status = tail.last_status;
  // The tail was driven with empty input and its own count is 0, so the amount taken is read from
  // the stream.
  piece.consumed = c.total_in();
  return piece;
}

TEST_P(CompressorRoundTrip, UnflushedBlocksThenFlushFormOneStream) {
  const std::string whole = sample_xml(2000) + noise(9000) + sample_xml(1000);
  // The cut lies past 65536, so with that block size the first part is fed as 65536 and then 4464
  // bytes. A block of whole.size() is longer than either part and feeds each in one go.
  const size_t cut = 70000;
  const std::string_view parts[2] = {std::string_view(whole).substr(0, cut),
                                     std::string_view(whole).substr(cut)};
  for (size_t slice : {size_t{4096}, COMPRESSOR_SLICE}) {
    for (size_t block : {size_t{1}, size_t{1000}, size_t{65536}, whole.size()}) {
      for (size_t room : {size_t{7}, size_t{4096}, whole.size()}) {
        if (block == 1 && room < 4096) continue;  // millions of calls, nothing new
        std::string joined;
        for (int i = 0; i < 2; ++i) {
          auto c = fresh(slice);
          const FlushMode mode = i == 0 ? FlushMode::Sync : FlushMode::Finish;
          Piece piece = drive_blocks(*c, parts[i], block, mode, room);
          EXPECT_EQ(piece.consumed, parts[i].size());
          if (mode == FlushMode::Sync) {
            ASSERT_GE(piece.bytes.size(), 4u);
            EXPECT_EQ(piece.bytes.substr(piece.bytes.size() - 4),
                      std::string("\x00\x00\xFF\xFF", 4))
                << block << "/" << room << "/" << slice;
            const auto alone = inflate_raw(piece.bytes);
            EXPECT_FALSE(alone.ended);
            EXPECT_EQ(alone.text, parts[i]) << block << "/" << room << "/" << slice;
          } else {
            EXPECT_EQ(piece.last_status, COMPRESS_STREAM_END);
          }
          joined += piece.bytes;
        }
        const auto inflated = inflate_raw(joined);
        EXPECT_TRUE(inflated.ended) << block << "/" << room << "/" << slice;
        EXPECT_EQ(inflated.text, whole) << block << "/" << room << "/" << slice;
      }
    }
  }
}

TEST_P(CompressorRoundTrip, UnflushedCallWithoutInputMakesNoProgress) {
  auto c = fresh();
  uint8_t out[64];
  // The input length is 0, so the buffer passed as input is never read. COMPRESS_BUF_ERROR means
  // that nothing could be done; the stream is not broken by it.
  EXPECT_EQ(c->compress(out, 0, out, sizeof out, FlushMode::None), COMPRESS_BUF_ERROR);
  EXPECT_EQ(c->total_in(), 0u);
  EXPECT_EQ(c->total_out(), 0u);
}

TEST_P(CompressorRoundTrip, TinyOutputSpacesStillComplete) {
  const std::string input = sample_xml(300) + noise(3000);
  // Rooms below 4 bytes split even the closing marker of a sync flush over several calls, so the
  // compressor must be able to resume in the middle of it.
  for (size_t room : {1, 2, 5, 6, 7, 13, 64, 255, 256, 257}) {
    for (FlushMode mode : {FlushMode::Sync, FlushMode::Finish}) {
      SCOPED_TRACE("room " + std::to_string(room) +
                   (mode == FlushMode::Sync ? " sync" : " finish"));
      auto c = fresh();
      Piece piece = drive(*c, input, mode, room);
      EXPECT_EQ(piece.consumed, input.size());
      EXPECT_EQ(c->total_out(), piece.bytes.size());
      const auto inflated = inflate_raw(piece.bytes);
      EXPECT_EQ(inflated.text, input);
      EXPECT_EQ(inflated.ended, mode == FlushMode::Finish);
      if (mode == FlushMode::Sync) {
        ASSERT_GE(piece.bytes.size(), 4u);
        EXPECT_EQ(piece.bytes.substr(piece.bytes.size() - 4),
                  std::string("\x00\x00\xFF\xFF", 4));
      } else {
        EXPECT_EQ(piece.last_status, COMPRESS_STREAM_END);
      }
    }
  }
}

TEST_P(CompressorRoundTrip, IncompressibleInputWithGrowingOutput) {
  // The worksheet code starts with a quarter of the input as output space
  // and grows it; random bytes need more than that.
  const std::string input = noise(300000);
  for (FlushMode mode : {FlushMode::Sync, FlushMode::Finish}) {
    auto c = fresh();
    std::string out;
    std::vector<uint8_t> space;
    size_t pos = 0;
    size_t used = 0;
    // Starts with 75000 bytes for 300000 bytes of noise, so the loop has to grow the space at
    // least once.
    space.resize(input.size() / 4);
    for (int calls = 0; calls < 1000; ++calls) {
      // The first growth goes from 75000 to 229096 bytes. resize keeps what is already written but
      // may move it, which is why the output pointer is formed anew for each call.
      if (space.size() - used < 4096) space.resize(space.size() * 2 + input.size() / 4 + 4096);
      const uint64_t in_before = c->total_in();
      const uint64_t out_before = c->total_out();
      // Kept from before the call, because the stop rule below compares the bytes produced with
      // the room this very call had.
      const size_t offered = space.size() - used;
      const CompressStatus status =
          c->compress(reinterpret_cast<const uint8_t*>(input.data()) + pos, input.size() - pos,
                      space.data() + used, offered, mode);
      ASSERT_NE(status, COMPRESS_ERROR);
      const size_t produced = static_cast<size_t>(c->total_out() - out_before);
      pos += static_cast<size_t>(c->total_in() - in_before);
      used += produced;
      if (mode == FlushMode::Finish && status == COMPRESS_STREAM_END) break;
      if (mode == FlushMode::Sync && pos == input.size() && produced < offered) break;
    }
    out.assign(reinterpret_cast<const char*>(space.data()), used);
    // Noise cannot be made smaller, and the block headers come on top, so the output must be
    // longer than the input.
    EXPECT_GT(out.size(), input.size());
    const auto inflated = inflate_raw(out);
    EXPECT_EQ(inflated.text, input);
    EXPECT_EQ(inflated.ended, mode == FlushMode::Finish);
  }
}

TEST_P(CompressorRoundTrip, SmallSlicesCoverInputAndOutputBeyondOneLibraryCall) {
  // With 4 KiB slices every call spans many library calls on both sides.
  const std::string input = sample_xml(4000) + noise(50000);
  for (FlushMode mode : {FlushMode::Sync, FlushMode::Finish}) {
    auto c = fresh(4096);
    // There is room for the whole output in one call, so splitting the work into slices is left
    // entirely to the compressor.
    Piece piece = drive(*c, input, mode, input.size() + 65536);
    EXPECT_EQ(piece.consumed, input.size());
    const auto inflated = inflate_raw(piece.bytes);
    EXPECT_EQ(inflated.text, input);
    EXPECT_EQ(inflated.ended, mode == FlushMode::Finish);
  }
}

TEST_P(CompressorRoundTrip, EmptyInputFinishGivesAnEmptyStream) {
  auto c = fresh();
  Piece piece = drive(*c, std::string_view(), FlushMode::Finish, 1024);
  EXPECT_EQ(piece.last_status, COMPRESS_STREAM_END);
  // Even a stream without text needs a final block, otherwise an inflater could not tell that it
  // has ended.
  EXPECT_FALSE(piece.bytes.empty());
  const auto inflated = inflate_raw(piece.bytes);
  EXPECT_TRUE(inflated.ended);
  EXPECT_EQ(inflated.text, "");
}

TEST_P(CompressorRoundTrip, StatusesAfterTheEndAndWithoutRoom) {
  const std::string input = sample_xml(100);
  const auto* in = reinterpret_cast<const uint8_t*>(input.data());
  uint8_t out[65536];
  {
    auto c = fresh();
    // No output space at all: no progress, not a failure.
    EXPECT_EQ(c->compress(in, input.size(), out, 0, FlushMode::Sync), COMPRESS_BUF_ERROR);
    // Offers the same input from its start again. That total_in then equals the input size shows
    // that the call without room took none of it.
    EXPECT_EQ(c->compress(in, input.size(), out, sizeof out, FlushMode::Sync), COMPRESS_OK);
    EXPECT_EQ(c->total_in(), input.size());
    const uint64_t produced = c->total_out();
    // The flush is complete: a further call has nothing to do.
    EXPECT_EQ(c->compress(in, 0, out, sizeof out, FlushMode::Sync), COMPRESS_BUF_ERROR);
    EXPECT_EQ(c->total_out(), produced);
  }
  {
    auto c = fresh();
    EXPECT_EQ(c->compress(in, input.size(), out, sizeof out, FlushMode::Finish),
              COMPRESS_STREAM_END);
    const uint64_t produced = c->total_out();
    // Asking again after the end repeats the end status and adds nothing, unlike the repeated sync
    // above, which reports COMPRESS_BUF_ERROR.
    EXPECT_EQ(c->compress(in, 0, out, sizeof out, FlushMode::Finish), COMPRESS_STREAM_END);
    EXPECT_EQ(c->total_out(), produced);
  }
}

TEST_P(CompressorRoundTrip, RestartedStreamIsByteForByteAFreshOne) {
  // What the previous stream left behind (its history, its hash tables, an
  // unfinished block, bytes still held back) must not reach the next one.
  const std::string first = noise(30000) + sample_xml(4000);
  const std::string second = sample_xml(6000) + noise(5000) + sample_xml(6000);
  struct Ending {
    FlushMode mode;
    size_t room;
  };
  const Ending endings[] = {
      {FlushMode::Finish, first.size() + 1024},  // a stream that ended
      {FlushMode::Sync, first.size() + 1024},    // flushed, not ended
      {FlushMode::None, 512},                    // stopped mid-stream, output full
  };
  // The same compressor goes through all six rounds, three endings times two following modes, so
  // leftovers from any earlier round would show as well.
  auto reused = fresh();
  for (const Ending& ending : endings) {
    for (FlushMode next : {FlushMode::Finish, FlushMode::Sync}) {
      ASSERT_TRUE(reused->restart());
      if (ending.mode == FlushMode::None) {
        // The output is thrown away; the single call with 512 bytes of room only serves to leave a
        // stream unfinished.
        std::vector<uint8_t> out(ending.room);
        ASSERT_NE(reused->compress(reinterpret_cast<const uint8_t*>(first.data()), first.size(),
                                   out.data(), out.size(), FlushMode::None),
                  COMPRESS_ERROR);
      } else {
        (void)drive(*reused, first, ending.mode, ending.room);
      }
      ASSERT_TRUE(reused->restart());
      EXPECT_EQ(reused->total_in(), 0u);
      EXPECT_EQ(reused->total_out(), 0u);
      // Both runs get the same input, mode and room, so different bytes could come only from state
      // that survived the restart.
      const Piece again = drive(*reused, second, next, 4096);
      auto other = fresh();
      const Piece expected = drive(*other, second, next, 4096);
      EXPECT_EQ(again.bytes, expected.bytes);
      EXPECT_EQ(again.last_status, expected.last_status);
      EXPECT_EQ(reused->total_in(), second.size());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Compressor, CompressorRoundTrip, ::testing::ValuesIn(all_setups()),
                         name_of);

// Ends the stream, so the compressor must be restarted before it can take another text.
std::string compress_whole(Compressor& c, const std::string& input) {
  return drive(c, input, FlushMode::Finish, input.size() + 4096).bytes;
}

TEST(Compressor, RenewedCompressorIsTheSameOneUnlessTestsReplaceTheFactory) {
  std::unique_ptr<Compressor> first = renew_compressor(nullptr, 1);
  ASSERT_NE(first, nullptr);
  const Compressor* address = first.get();
  // Ownership goes in and comes back out. The address noted before shows that the same object
  // returned rather than an equal new one.
  std::unique_ptr<Compressor> again = renew_compressor(std::move(first), 1);
  EXPECT_EQ(again.get(), address);
  // A stand-in that cannot start over is replaced.
  std::unique_ptr<Compressor> stand_in = std::make_unique<testing_support::FailingCompressor>();
  EXPECT_FALSE(stand_in->restart());
  const Compressor* stand_in_address = stand_in.get();
  std::unique_ptr<Compressor> replaced = renew_compressor(std::move(stand_in), 1);
  ASSERT_NE(replaced, nullptr);
  EXPECT_NE(replaced.get(), stand_in_address);
  EXPECT_TRUE(replaced->restart());
  // With a test factory in place every stream comes from it.
  testing_support::CompressorFactoryGuard guard(testing_support::make_failing_compressor);
  // This compressor could start over, as shown above, yet it is given up: a factory set by a test
  // goes before reuse.
  std::unique_ptr<Compressor> from_factory = renew_compressor(std::move(again), 1);
  ASSERT_NE(from_factory, nullptr);
  EXPECT_FALSE(from_factory->restart());
}

TEST(Compressor, DefaultBackendPerLevel) {
  // Both libraries are deterministic, so the bytes tell which one ran.
  const std::string input = sample_xml(2000);
  for (uint32_t level = 1; level <= 9; ++level) {
    SCOPED_TRACE(level);
    auto chosen = make_compressor(level);
    const bool isal = compressor_uses_isal() && level <= 3;
    auto expected = make_compressor_on(isal ? CompressorBackend::Isal : CompressorBackend::Zlib,
                                       level);
    EXPECT_EQ(compress_whole(*chosen, input), compress_whole(*expected, input));
  }
  // The ISA-L backend exists exactly when the default uses it, and then it
  // really is another encoder.
  auto isal = make_compressor_on(CompressorBackend::Isal, 1);
  ASSERT_EQ(isal != nullptr, compressor_uses_isal());
  if (isal) {
    // Both encoders run at level 1 on the same input, so different bytes can only come from
    // different libraries.
    auto zlib = make_zlib_compressor(1);
    EXPECT_NE(compress_whole(*isal, input), compress_whole(*zlib, input));
  }
}

TEST(Compressor, HeavyInputBeyondFourGiB) {
  const char* heavy = std::getenv("TABWEAVE_HEAVY_TESTS");
  if (heavy == nullptr || std::string(heavy) != "1") {
    GTEST_SKIP() << "set TABWEAVE_HEAVY_TESTS=1 to compress more than 4 GiB";
  }
  // 4.5 GiB of repeated rows, fed in one call: the 32-bit counters of the
  // libraries must not show through.
  const std::string row = sample_xml(64);
  // 9 times 2^29 is 4831838208 bytes, beyond the 4294967296 at which a 32-bit counter wraps to 0.
  const size_t size = (size_t{9} << 29);
  std::string input;
  input.reserve(size);
  while (input.size() + row.size() <= size) input += row;
  // Fills the gap left by the last row that no longer fits, so the input has exactly the size
  // checked below.
  input.append(size - input.size(), 'x');
  for (CompressorBackend backend : {CompressorBackend::Isal, CompressorBackend::Zlib}) {
    auto c = make_compressor_on(backend, 1);
    // A backend that is not available gives null and is passed over.
    if (!c) continue;
    Piece piece = drive(*c, input, FlushMode::Finish, input.size() / 8);
    EXPECT_EQ(piece.last_status, COMPRESS_STREAM_END);
    EXPECT_EQ(c->total_in(), size);
    EXPECT_EQ(c->total_out(), piece.bytes.size());
    // Inflate in streaming form and compare piecewise.
    size_t out_pos = 0;
    bool same = true;
    // Comparing chunk by chunk avoids a second string of 4.5 GiB. The bound is checked before
    // compare, which throws for a start beyond the string. After a mismatch the position still
    // advances, so the final length check stays meaningful.
    const bool ended = testing_support::inflate_raw_into(piece.bytes, [&](const char* bytes, size_t got) {
      if (same && (out_pos + got > size || input.compare(out_pos, got, bytes, got) != 0)) {
        same = false;
      }
      out_pos += got;
    });
    EXPECT_TRUE(ended);
    EXPECT_TRUE(same);
    EXPECT_EQ(out_pos, size);
  }
}

}  // namespace
}  // namespace tabweave
