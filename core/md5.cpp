#include "core/md5.h"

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

// The 64 steps written out, so that every shift and message index is a constant.
#define MD5_STEP(f, a, b, c, d, x, t, s) \
  (a) += f(b, c, d) + (x) + (t);         \
  (a) = RotateLeft(a, s) + (b);

#define MD5_F(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_G(x, y, z) ((y) ^ ((z) & ((x) ^ (y))))
#define MD5_H(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_I(x, y, z) ((y) ^ ((x) | ~(z)))

void Md5Hasher::ProcessBlock(const uint8_t* block) {
  uint32_t m[16];
  for (size_t i = 0; i < 16; ++i) m[i] = LoadLe32(block + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];

  MD5_STEP(MD5_F, a, b, c, d, m[0], kSine[0], 7)
  MD5_STEP(MD5_F, d, a, b, c, m[1], kSine[1], 12)
  MD5_STEP(MD5_F, c, d, a, b, m[2], kSine[2], 17)
  MD5_STEP(MD5_F, b, c, d, a, m[3], kSine[3], 22)
  MD5_STEP(MD5_F, a, b, c, d, m[4], kSine[4], 7)
  MD5_STEP(MD5_F, d, a, b, c, m[5], kSine[5], 12)
  MD5_STEP(MD5_F, c, d, a, b, m[6], kSine[6], 17)
  MD5_STEP(MD5_F, b, c, d, a, m[7], kSine[7], 22)
  MD5_STEP(MD5_F, a, b, c, d, m[8], kSine[8], 7)
  MD5_STEP(MD5_F, d, a, b, c, m[9], kSine[9], 12)
  MD5_STEP(MD5_F, c, d, a, b, m[10], kSine[10], 17)
  MD5_STEP(MD5_F, b, c, d, a, m[11], kSine[11], 22)
  MD5_STEP(MD5_F, a, b, c, d, m[12], kSine[12], 7)
  MD5_STEP(MD5_F, d, a, b, c, m[13], kSine[13], 12)
  MD5_STEP(MD5_F, c, d, a, b, m[14], kSine[14], 17)
  MD5_STEP(MD5_F, b, c, d, a, m[15], kSine[15], 22)

  MD5_STEP(MD5_G, a, b, c, d, m[1], kSine[16], 5)
  MD5_STEP(MD5_G, d, a, b, c, m[6], kSine[17], 9)
  MD5_STEP(MD5_G, c, d, a, b, m[11], kSine[18], 14)
  MD5_STEP(MD5_G, b, c, d, a, m[0], kSine[19], 20)
  MD5_STEP(MD5_G, a, b, c, d, m[5], kSine[20], 5)
  MD5_STEP(MD5_G, d, a, b, c, m[10], kSine[21], 9)
  MD5_STEP(MD5_G, c, d, a, b, m[15], kSine[22], 14)
  MD5_STEP(MD5_G, b, c, d, a, m[4], kSine[23], 20)
  MD5_STEP(MD5_G, a, b, c, d, m[9], kSine[24], 5)
  MD5_STEP(MD5_G, d, a, b, c, m[14], kSine[25], 9)
  MD5_STEP(MD5_G, c, d, a, b, m[3], kSine[26], 14)
  MD5_STEP(MD5_G, b, c, d, a, m[8], kSine[27], 20)
  MD5_STEP(MD5_G, a, b, c, d, m[13], kSine[28], 5)
  MD5_STEP(MD5_G, d, a, b, c, m[2], kSine[29], 9)
  MD5_STEP(MD5_G, c, d, a, b, m[7], kSine[30], 14)
  MD5_STEP(MD5_G, b, c, d, a, m[12], kSine[31], 20)

  MD5_STEP(MD5_H, a, b, c, d, m[5], kSine[32], 4)
  MD5_STEP(MD5_H, d, a, b, c, m[8], kSine[33], 11)
  MD5_STEP(MD5_H, c, d, a, b, m[11], kSine[34], 16)
  MD5_STEP(MD5_H, b, c, d, a, m[14], kSine[35], 23)
  MD5_STEP(MD5_H, a, b, c, d, m[1], kSine[36], 4)
  MD5_STEP(MD5_H, d, a, b, c, m[4], kSine[37], 11)
  MD5_STEP(MD5_H, c, d, a, b, m[7], kSine[38], 16)
  MD5_STEP(MD5_H, b, c, d, a, m[10], kSine[39], 23)
  MD5_STEP(MD5_H, a, b, c, d, m[13], kSine[40], 4)
  MD5_STEP(MD5_H, d, a, b, c, m[0], kSine[41], 11)
  MD5_STEP(MD5_H, c, d, a, b, m[3], kSine[42], 16)
  MD5_STEP(MD5_H, b, c, d, a, m[6], kSine[43], 23)
  MD5_STEP(MD5_H, a, b, c, d, m[9], kSine[44], 4)
  MD5_STEP(MD5_H, d, a, b, c, m[12], kSine[45], 11)
  MD5_STEP(MD5_H, c, d, a, b, m[15], kSine[46], 16)
  MD5_STEP(MD5_H, b, c, d, a, m[2], kSine[47], 23)

  MD5_STEP(MD5_I, a, b, c, d, m[0], kSine[48], 6)
  MD5_STEP(MD5_I, d, a, b, c, m[7], kSine[49], 10)
  MD5_STEP(MD5_I, c, d, a, b, m[14], kSine[50], 15)
  MD5_STEP(MD5_I, b, c, d, a, m[5], kSine[51], 21)
  MD5_STEP(MD5_I, a, b, c, d, m[12], kSine[52], 6)
  MD5_STEP(MD5_I, d, a, b, c, m[3], kSine[53], 10)
  MD5_STEP(MD5_I, c, d, a, b, m[10], kSine[54], 15)
  MD5_STEP(MD5_I, b, c, d, a, m[1], kSine[55], 21)
  MD5_STEP(MD5_I, a, b, c, d, m[8], kSine[56], 6)
  MD5_STEP(MD5_I, d, a, b, c, m[15], kSine[57], 10)
  MD5_STEP(MD5_I, c, d, a, b, m[6], kSine[58], 15)
  MD5_STEP(MD5_I, b, c, d, a, m[13], kSine[59], 21)
  MD5_STEP(MD5_I, a, b, c, d, m[4], kSine[60], 6)
  MD5_STEP(MD5_I, d, a, b, c, m[11], kSine[61], 10)
  MD5_STEP(MD5_I, c, d, a, b, m[2], kSine[62], 15)
  MD5_STEP(MD5_I, b, c, d, a, m[9], kSine[63], 21)

  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

#undef MD5_STEP
#undef MD5_F
#undef MD5_G
#undef MD5_H
#undef MD5_I

void Md5Hasher::Update(const void* bytes, uint32_t count) {
  if (count == 0) return;  // bytes may then be null, which memcpy must not see
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  total_ += count;
  if (buffered_ > 0) {
    uint32_t take = count < 64 - buffered_ ? count : 64 - buffered_;
    std::memcpy(buffer_ + buffered_, p, take);
    buffered_ += take;
    p += take;
    count -= take;
    if (buffered_ < 64) return;
    ProcessBlock(buffer_);
    buffered_ = 0;
  }
  for (; count >= 64; count -= 64, p += 64) ProcessBlock(p);
  std::memcpy(buffer_, p, count);
  buffered_ = count;
}

void Md5Hasher::UpdateZeros(uint32_t count) {
  if (buffered_ > 0) {
    uint32_t take = count < 64 - buffered_ ? count : 64 - buffered_;
    Update(kZeroBlock, take);
    count -= take;
  }
  total_ += count - count % 64;
  for (; count >= 64; count -= 64) ProcessBlock(kZeroBlock);
  Update(kZeroBlock, count);
}

void Md5Hasher::Final(Md5Digest& digest) {
  uint64_t bits = total_ * 8;
  uint8_t trailer[72] = {0x80};
  uint32_t padding = (buffered_ < 56 ? 56 : 120) - buffered_;
  StoreLe64(trailer + padding, bits);
  Update(trailer, padding + 8);
  for (size_t i = 0; i < 4; ++i) StoreLe32(digest.bytes.data() + 4 * i, state_[i]);
}

void HeadAndWholeMd5::Update(const void* bytes, uint32_t count) {
  const uint8_t* p = static_cast<const uint8_t*>(bytes);
  if (!head_ && fed_ + count >= headLength_) {
    const uint32_t headPart = uint32_t(headLength_ - fed_);
    whole_.Update(p, headPart);
    head_ = whole_;
    p += headPart;
    count -= headPart;
    fed_ += headPart;
  }
  whole_.Update(p, count);
  fed_ += count;
}

void HeadAndWholeMd5::Final(Md5Digest& whole, Md5Digest& head) {
  whole_.Final(whole);
  if (head_) {
    head_->Final(head);
  } else {
    head = whole;
  }
}

Md5Digest Md5Of(const void* bytes, uint32_t count) {
  Md5Hasher hasher;
  hasher.Update(bytes, count);
  Md5Digest digest;
  hasher.Final(digest);
  return digest;
}
