/*
 * Hashes bytes with MD5 in 64-byte blocks, keeping an incomplete block in the hasher until later
 * bytes fill it. Update, UpdateZeros and Final lead to CompressBlock, while Md5UpdateBoth drives
 * two hashers through CompressTwoBlocks; both compressors expand the same step list. Between calls
 * a hasher holds fewer than 64 buffered bytes, and total_ counts every byte fed so far, because
 * Final derives the padding from the first and the length field from the second. HeadAndWholeMd5
 * builds on this by copying a running hasher in mid-stream.
 */
#include "core/md5.h"

#include <algorithm>
#include <cstring>

#include "core/little_endian.h"

namespace {

constexpr uint32_t kSine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

constexpr uint8_t kZeroBlock[64] = {};

// n must stay within 1 to 31: a rotation by 0 would shift right by 32, which is undefined for a
// 32-bit value.
constexpr uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

Md5Digest LoadDigest(const uint8_t* bytes) {
  Md5Digest digest;
  std::memcpy(digest.bytes.data(), bytes, digest.bytes.size());
  return digest;
}

void Md5Hasher::Reset() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  buffered_ = 0;
  total_ = 0;
}

// The 64 steps written out, so that every shift and message index is a constant. Each step adds
// the message word and the constant first and the round function last, since only the function
// waits for the previous step; G and H are written so that the newest word b enters last too.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  (a) += (x) + (t);                      \
  (a) += f(b, c, d);                     \
  (a) = RotateLeft(a, s) + (b);

// Picks y where a bit of x is set and z where it is clear: a set bit gives z ^ (y ^ z) = y. This
// saves an operation over the usual and-or form.
#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
// The two terms never have a bit in common, so adding them gives the same result as or-ing them.
#define MD5_G(x, y, z) (((y) & ~(z)) + ((x) & (z)))
#define MD5_H(x, y, z) ((x) ^ ((y) ^ (z)))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

// STEP(function, a, b, c, d, message index, step, shift) for the 64 steps in order.
#define MD5_STEPS(STEP)               \
  STEP(MD5_F, a, b, c, d, 0, 0, 7)    \
  STEP(MD5_F, d, a, b, c, 1, 1, 12)   \
  STEP(MD5_F, c, d, a, b, 2, 2, 17)   \
  STEP(MD5_F, b, c, d, a, 3, 3, 22)   \
  STEP(MD5_F, a, b, c, d, 4, 4, 7)    \
  STEP(MD5_F, d, a, b, c, 5, 5, 12)   \
  STEP(MD5_F, c, d, a, b, 6, 6, 17)   \
  STEP(MD5_F, b, c, d, a, 7, 7, 22)   \
  STEP(MD5_F, a, b, c, d, 8, 8, 7)    \
  STEP(MD5_F, d, a, b, c, 9, 9, 12)   \
  STEP(MD5_F, c, d, a, b, 10, 10, 17) \
  STEP(MD5_F, b, c, d, a, 11, 11, 22) \
  STEP(MD5_F, a, b, c, d, 12, 12, 7)  \
  STEP(MD5_F, d, a, b, c, 13, 13, 12) \
  STEP(MD5_F, c, d, a, b, 14, 14, 17) \
  STEP(MD5_F, b, c, d, a, 15, 15, 22) \
  STEP(MD5_G, a, b, c, d, 1, 16, 5)   \
  STEP(MD5_G, d, a, b, c, 6, 17, 9)   \
  STEP(MD5_G, c, d, a, b, 11, 18, 14) \
  STEP(MD5_G, b, c, d, a, 0, 19, 20)  \
  STEP(MD5_G, a, b, c, d, 5, 20, 5)   \
  STEP(MD5_G, d, a, b, c, 10, 21, 9)  \
  STEP(MD5_G, c, d, a, b, 15, 22, 14) \
  STEP(MD5_G, b, c, d, a, 4, 23, 20)  \
  STEP(MD5_G, a, b, c, d, 9, 24, 5)   \
  STEP(MD5_G, d, a, b, c, 14, 25, 9)  \
  STEP(MD5_G, c, d, a, b, 3, 26, 14)  \
  STEP(MD5_G, b, c, d, a, 8, 27, 20)  \
  STEP(MD5_G, a, b, c, d, 13, 28, 5)  \
  STEP(MD5_G, d, a, b, c, 2, 29, 9)   \
  STEP(MD5_G, c, d, a, b, 7, 30, 14)  \
  STEP(MD5_G, b, c, d, a, 12, 31, 20) \
  STEP(MD5_H, a, b, c, d, 5, 32, 4)   \
  STEP(MD5_H, d, a, b, c, 8, 33, 11)  \
  STEP(MD5_H, c, d, a, b, 11, 34, 16) \
  STEP(MD5_H, b, c, d, a, 14, 35, 23) \
  STEP(MD5_H, a, b, c, d, 1, 36, 4)   \
  STEP(MD5_H, d, a, b, c, 4, 37, 11)  \
  STEP(MD5_H, c, d, a, b, 7, 38, 16)  \
  STEP(MD5_H, b, c, d, a, 10, 39, 23) \
  STEP(MD5_H, a, b, c, d, 13, 40, 4)  \
  STEP(MD5_H, d, a, b, c, 0, 41, 11)  \
  STEP(MD5_H, c, d, a, b, 3, 42, 16)  \
  STEP(MD5_H, b, c, d, a, 6, 43, 23)  \
  STEP(MD5_H, a, b, c, d, 9, 44, 4)   \
  STEP(MD5_H, d, a, b, c, 12, 45, 11) \
  STEP(MD5_H, c, d, a, b, 15, 46, 16) \
  STEP(MD5_H, b, c, d, a, 2, 47, 23)  \
  STEP(MD5_I, a, b, c, d, 0, 48, 6)   \
  STEP(MD5_I, d, a, b, c, 7, 49, 10)  \
  STEP(MD5_I, c, d, a, b, 14, 50, 15) \
  STEP(MD5_I, b, c, d, a, 5, 51, 21)  \
  STEP(MD5_I, a, b, c, d, 12, 52, 6)  \
  STEP(MD5_I, d, a, b, c, 3, 53, 10)  \
  STEP(MD5_I, c, d, a, b, 10, 54, 15) \
  STEP(MD5_I, b, c, d, a, 1, 55, 21)  \
  STEP(MD5_I, a, b, c, d, 8, 56, 6)   \
  STEP(MD5_I, d, a, b, c, 15, 57, 10) \
  STEP(MD5_I, c, d, a, b, 6, 58, 15)  \
  STEP(MD5_I, b, c, d, a, 13, 59, 21) \
  STEP(MD5_I, a, b, c, d, 4, 60, 6)   \
  STEP(MD5_I, d, a, b, c, 11, 61, 10) \
  STEP(MD5_I, c, d, a, b, 2, 62, 15)  \
  STEP(MD5_I, b, c, d, a, 9, 63, 21)

namespace {

// One 64-byte block into a state.
void CompressBlock(uint32_t* state, const uint8_t* block) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
#define ONE_STEP(f, a, b, c, d, k, i, s) MD5_STEP(f, a, b, c, d, LoadLe32(block + size_t{4} * (k)), kSine[i], s)
  MD5_STEPS(ONE_STEP)
#undef ONE_STEP
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

// A block into each of two states, step by step side by side: the two chains are independent, so
// the core runs them at the cost of one.
void CompressTwoBlocks(uint32_t* state, const uint8_t* block, uint32_t* state2, const uint8_t* block2) {
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  uint32_t a2 = state2[0], b2 = state2[1], c2 = state2[2], d2 = state2[3];
// The second chain's variables are named by pasting 2 onto the arguments, so MD5_STEPS must pass
// plain names: with d in the first place, the pair updates d and d2.
#define TWO_STEPS(f, a, b, c, d, k, i, s)                                 \
  MD5_STEP(f, a, b, c, d, LoadLe32(block + size_t{4} * (k)), kSine[i], s) \
  MD5_STEP(f, a##2, b##2, c##2, d##2, LoadLe32(block2 + size_t{4} * (k)), kSine[i], s)
  MD5_STEPS(TWO_STEPS)
#undef TWO_STEPS
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state2[0] += a2;
  state2[1] += b2;
  state2[2] += c2;
  state2[3] += d2;
}

}  // namespace

#undef MD5_STEPS
#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

// With 60 bytes buffered, 10 new ones split into 4 that complete the block and 6 that are kept for
// the next call.
void Md5Hasher::Update(std::span<const uint8_t> bytes) {
  size_t count = bytes.size();
  if (count == 0) return;  // the bytes may then be null, which memcpy must not see
  const uint8_t* p = bytes.data();
  total_ += count;
  if (buffered_ > 0) {
    const uint32_t take = count < 64 - buffered_ ? uint32_t(count) : 64 - buffered_;
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    count -= take;
    if (buffered_ < 64) return;
    CompressBlock(state_, buffer_);
    buffered_ = 0;
  }
  for (; count >= 64; count -= 64, p += 64) CompressBlock(state_, p);
  std::memcpy(buffer_, p, count);
  buffered_ = uint32_t(count);
}

// With 10 bytes buffered and count 200, 54 zeros complete the block, two whole blocks take 128 and
// the last 18 stay buffered. No single step needs more than the 64 zeros of kZeroBlock.
void Md5Hasher::UpdateZeros(uint32_t count) {
  if (buffered_ > 0) {
    uint32_t take = count < 64 - buffered_ ? count : 64 - buffered_;
    Update({kZeroBlock, take});
    count -= take;
  }
  // Only the blocks compressed directly are counted here; Update counts the zeros passed to it.
  total_ += count - count % 64;
  for (; count >= 64; count -= 64) CompressBlock(state_, kZeroBlock);
  Update({kZeroBlock, count});
}

void Md5Hasher::Final(Md5Digest& digest) {
  // Read before the trailer goes through Update, which raises total_ too.
  uint64_t bits = total_ * 8;
  uint8_t trailer[72] = {0x80};
  // The padding ends 8 bytes short of a block boundary and is at least 1 byte, because the 0x80
  // must fit. 55 buffered bytes need 1, while 56 need 64 and spill into a second block; that is
  // the largest case, 72 bytes with the length, which sets the trailer's size.
  uint32_t padding = (buffered_ < 56 ? 56 : 120) - buffered_;
  StoreLe64(trailer + padding, bits);
  Update({trailer, padding + 8});
  for (size_t i = 0; i < 4; ++i) StoreLe32(digest.bytes.data() + 4 * i, state_[i]);
}

void HeadAndWholeMd5::Update(std::span<const uint8_t> bytes, Md5Hasher* alongside) {
  auto feed = [&](std::span<const uint8_t> part) {
    if (alongside)
      Md5UpdateBoth(whole_, *alongside, part);
    else
      whole_.Update(part);
    fed_ += part.size();
  };
  // Until head_ is set, fed_ cannot exceed headLength_, so the subtraction below cannot wrap. With
  // headLength_ 16384 and 10000 bytes fed, a call with 8000 bytes feeds 6384, copies the hasher,
  // then feeds the remaining 1616.
  if (!head_ && fed_ + bytes.size() >= headLength_) {
    const size_t headPart = size_t(headLength_ - fed_);
    feed(bytes.first(headPart));
    head_ = whole_;
    bytes = bytes.subspan(headPart);
  }
  feed(bytes);
}

void HeadAndWholeMd5::Final(Md5Digest& whole, Md5Digest& head) {
  whole_.Final(whole);
  if (head_) {
    head_->Final(head);
  } else {
    head = whole;
  }
}

void Md5UpdateBoth(Md5Hasher& first, Md5Hasher& second, std::span<const uint8_t> bytes) {
  const size_t count = bytes.size();
  const uint8_t* p = bytes.data();
  // Fill each partly filled buffer alone; from there each hasher takes whole blocks at its own
  // offset into the bytes, two at a time for as long as both have one.
  const size_t firstStart = std::min<size_t>(count, (64 - first.buffered_) % 64);
  const size_t secondStart = std::min<size_t>(count, (64 - second.buffered_) % 64);
  // If the bytes run out here a buffer may stay partly filled, but then paired is 0 and no block
  // overtakes it.
  first.Update(bytes.first(firstStart));
  second.Update(bytes.first(secondStart));
  // For 200 bytes with 0 and 20 buffered, the starts are 0 and 44, and paired is min(200, 156)
  // rounded down to 128. The final updates then get 72 and 28 bytes, so one hasher may still have
  // a whole block to take alone.
  const size_t paired = std::min(count - firstStart, count - secondStart) / 64 * 64;
  for (size_t at = 0; at < paired; at += 64)
    CompressTwoBlocks(first.state_, p + firstStart + at, second.state_, p + secondStart + at);
  // The paired blocks bypassed Update, so they are added to the totals by hand, or Final would
  // write a wrong length.
  first.total_ += paired;
  second.total_ += paired;
  first.Update(bytes.subspan(firstStart + paired));
  second.Update(bytes.subspan(secondStart + paired));
}

Md5Digest Md5Of(std::span<const uint8_t> bytes) {
  Md5Hasher hasher;
  hasher.Update(bytes);
  Md5Digest digest;
  hasher.Final(digest);
  return digest;
}
