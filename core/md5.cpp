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

constexpr int kShift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

constexpr uint8_t kZeroBlock[64] = {};

inline uint32_t RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

}  // namespace

void Md5Hasher::Reset() {
  state_[0] = 0x67452301;
  state_[1] = 0xefcdab89;
  state_[2] = 0x98badcfe;
  state_[3] = 0x10325476;
  buffered_ = 0;
  total_ = 0;
}

void Md5Hasher::ProcessBlock(const uint8_t* block) {
  uint32_t m[16];
  for (int i = 0; i < 16; ++i) m[i] = LoadLe32(block + 4 * i);
  uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int g;
    switch (i / 16) {
      case 0: f = (b & c) | (~b & d); g = i; break;
      case 1: f = (d & b) | (~d & c); g = (5 * i + 1) % 16; break;
      case 2: f = b ^ c ^ d; g = (3 * i + 5) % 16; break;
      default: f = c ^ (b | ~d); g = (7 * i) % 16; break;
    }
    uint32_t rotated = RotateLeft(a + f + kSine[i] + m[g], kShift[i / 16][i % 4]);
    a = d;
    d = c;
    c = b;
    b = b + rotated;
  }
  state_[0] += a;
  state_[1] += b;
  state_[2] += c;
  state_[3] += d;
}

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
  for (int i = 0; i < 4; ++i) StoreLe32(digest.bytes.data() + 4 * i, state_[i]);
}

Md5Digest Md5Of(const void* bytes, uint32_t count) {
  Md5Hasher hasher;
  hasher.Update(bytes, count);
  Md5Digest digest;
  hasher.Final(digest);
  return digest;
}
