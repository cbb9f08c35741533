#include "core/md5_chain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/trail_buffers.h"
#include "tests/support/test_support.h"

namespace {

// The chain's digest is that of the stream, whatever its pieces, its limit and its threads; the
// pieces it owns stay within its limit and one piece more, as hashed ones are handed out again.
TEST(Md5Chain, GivesTheDigestOfTheStreamAndReusesItsPieces) {
  const Bytes stream = RandomBytes(3 * 1048576 + 12345, 41);
  const Md5Digest expected = Md5Of(stream);
  const struct {
    uint32_t threads;
    uint64_t piece;
    uint64_t limit;
  } cases[] = {{1, 65536, 1 << 20}, {4, 65536, 1 << 20}, {4, 1048576, 1 << 20}, {4, 1000, 4000}, {2, 777777, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, pieces of " + std::to_string(c.piece) + ", limit " +
                 std::to_string(c.limit));
    WorkerPool pool(c.threads);
    Md5Hasher start;
    start.Update({stream.data(), 100});
    Md5Chain chain(pool, start, c.limit);
    uint64_t mostOwned = 0;
    for (uint64_t at = 100; at < stream.size();) {
      const std::span<uint8_t> piece = chain.NextPiece(std::min<uint64_t>(c.piece, stream.size() - at));
      ASSERT_FALSE(piece.empty());
      std::copy_n(stream.data() + at, piece.size(), piece.data());
      chain.HandBack();
      at += piece.size();
      mostOwned = std::max(mostOwned, chain.OwnedBytes());
    }
    Md5Digest digest;
    chain.Final(digest);
    EXPECT_EQ(digest, expected);
    EXPECT_LE(mostOwned, std::max(c.limit, c.piece) + 2 * c.piece);
  }
}

// A reader that outruns the chain goes on in lent pieces while the cap has room, and every one of
// them comes back: the digest is the stream's and the chain owns no more than without them.
TEST(Md5Chain, ReadsOnInLentPiecesAndGivesThemBack) {
  if (!WorkerPool(2).Threaded()) GTEST_SKIP() << "one CPU: no worker threads";
  const Bytes stream = RandomBytes(40 << 20, 42);
  const uint64_t piece = 1 << 20;
  WorkerPool pool(4);
  TrailBuffers trail(16 << 20);
  {
    Md5Chain chain(pool, Md5Hasher(), 4 << 20, &trail);
    uint64_t mostOwned = 0;
    for (uint64_t at = 0; at < stream.size(); at += piece) {
      const std::span<uint8_t> bytes = chain.NextPiece(piece);
      ASSERT_FALSE(bytes.empty());
      std::copy_n(stream.data() + at, piece, bytes.data());
      chain.HandBack();
      mostOwned = std::max(mostOwned, chain.OwnedBytes());
    }
    Md5Digest digest;
    chain.Final(digest);
    EXPECT_EQ(digest, Md5Of(stream));
    EXPECT_LE(mostOwned, (4 << 20) + 2 * piece);
  }
  EXPECT_GT(trail.MostLent(), 0u);
  EXPECT_LE(trail.MostLent(), 16u << 20);
  for (int k = 0; k < 16; ++k) EXPECT_TRUE(trail.Lend(piece, [] { return true; }));
}

}  // namespace
