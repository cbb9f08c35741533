// MD5 (RFC 1321): the digest value and a copyable incremental hasher that can also feed runs of
// zero bytes. Copying a hasher and finishing the copy gives the digest of the data so far.
#pragma once

#include <array>
#include <compare>
#include <cstdint>

// 16 bytes in RFC 1321 output order. Ordered as a 128-bit number stored least significant byte
// first: byte 15 is the most significant.
struct Md5Digest {
  std::array<uint8_t, 16> bytes{};

  bool operator==(const Md5Digest& other) const = default;
  std::strong_ordering operator<=>(const Md5Digest& other) const {
    for (int i = 15; i >= 0; --i) {
      if (bytes[i] != other.bytes[i]) return bytes[i] <=> other.bytes[i];
    }
    return std::strong_ordering::equal;
  }
};

using FileId = Md5Digest;
using SetId = Md5Digest;

class Md5Hasher {
 public:
  Md5Hasher() { Reset(); }

  void Reset();
  void Update(const void* bytes, uint32_t count);
  void UpdateZeros(uint32_t count);
  // Appends the trailer and writes the digest. The hasher must be reset before reuse.
  void Final(Md5Digest& digest);

 private:
  void ProcessBlock(const uint8_t* block);

  uint32_t state_[4];
  uint8_t buffer_[64];
  uint32_t buffered_;
  uint64_t total_;
};

// The digest of one buffer.
Md5Digest Md5Of(const void* bytes, uint32_t count);
