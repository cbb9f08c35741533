// MD5 (RFC 1321): the digest value, a copyable incremental hasher that can also feed runs of zero
// bytes, and a paired update that advances two hashers over the same bytes at once. Copying a
// hasher and finishing the copy gives the digest of the data so far, which HeadAndWholeMd5 uses to
// give the digest of a file's head from the pass that hashes all of it.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>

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

// The digest stored at bytes: 16 bytes in output order, as files keep it.
Md5Digest LoadDigest(const uint8_t* bytes);

using FileId = Md5Digest;
using SetId = Md5Digest;

class Md5Hasher {
 public:
  Md5Hasher() { Reset(); }

  void Reset();
  void Update(std::span<const uint8_t> bytes);
  void UpdateZeros(uint32_t count);
  // Appends the trailer and writes the digest. The hasher must be reset before reuse.
  void Final(Md5Digest& digest);

 private:
  friend void Md5UpdateBoth(Md5Hasher& first, Md5Hasher& second, std::span<const uint8_t> bytes);

  uint32_t state_[4];
  uint8_t buffer_[64];
  uint32_t buffered_;
  uint64_t total_;
};

// Feeds the same bytes to two distinct hashers, whatever each has buffered: the same as
// first.Update and second.Update, at about the cost of one, since the two block chains run side
// by side.
void Md5UpdateBoth(Md5Hasher& first, Md5Hasher& second, std::span<const uint8_t> bytes);

// The MD5 of a stream and of its first headLength bytes (of the whole stream when it is shorter),
// from one pass over its bytes in order: the head digest is finished from a copy of the running
// hasher, taken where the stream reaches headLength, so that no byte is hashed twice.
class HeadAndWholeMd5 {
 public:
  explicit HeadAndWholeMd5(uint64_t headLength) : headLength_(headLength) {}

  // `alongside`, when given, takes the same bytes at the same time (Md5UpdateBoth).
  void Update(std::span<const uint8_t> bytes, Md5Hasher* alongside = nullptr);
  // Call once, after the last Update.
  void Final(Md5Digest& whole, Md5Digest& head);

 private:
  uint64_t headLength_;
  uint64_t fed_ = 0;
  Md5Hasher whole_;
  std::optional<Md5Hasher> head_;  // set once the stream has reached headLength
};

// The digest of one buffer.
Md5Digest Md5Of(std::span<const uint8_t> bytes);
