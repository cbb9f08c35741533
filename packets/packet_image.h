// The 64-byte header that opens every PAR 2.0 packet, the packet type constants, and PacketImage:
// one packet held whole in memory as the bytes it has in the file.
//
// Header layout: magic (8 bytes), length of the whole packet (8, little-endian), packet hash (16,
// the MD5 of every byte from offset 32 to the end), recovery set id (16), type (16). A PacketImage
// owns its zero-filled buffer; builders fill it field by field, so padding and fields not yet
// computed read as zero. Readers check a claimed length against the file before allocating.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "core/local_file.h"
#include "core/md5.h"

inline constexpr uint32_t kPacketHeaderLength = 64;
// Offsets of the header fields from the first byte of a packet.
inline constexpr uint32_t kPacketLengthOffset = 8;
inline constexpr uint32_t kPacketHashOffset = 16;
inline constexpr uint32_t kSetIdOffset = 32;
inline constexpr uint32_t kPacketTypeOffset = 48;
// The packet hash of a header is checked by reading the body in pieces of at most this many bytes.
inline constexpr uint32_t kPacketHashPiece = 1u << 20;

using PacketMagic = std::array<uint8_t, 8>;
using PacketType = std::array<uint8_t, 16>;

inline constexpr PacketMagic kPacketMagic = {'P', 'A', 'R', '2', 0, 'P', 'K', 'T'};

// "PAR 2.0", a zero byte, then a type name of up to 8 characters filled up with zero bytes.
constexpr PacketType PacketTypeNamed(std::string_view name) {
  constexpr std::string_view prefix{"PAR 2.0\0", 8};
  PacketType type{};
  for (size_t i = 0; i < prefix.size(); ++i) type[i] = uint8_t(prefix[i]);
  for (size_t i = 0; i < name.size() && i < 8; ++i) type[8 + i] = uint8_t(name[i]);
  return type;
}

inline constexpr PacketType kMainPacketType = PacketTypeNamed("Main");
inline constexpr PacketType kCreatorPacketType = PacketTypeNamed("Creator");
inline constexpr PacketType kFileDescPacketType = PacketTypeNamed("FileDesc");
inline constexpr PacketType kIfscPacketType = PacketTypeNamed("IFSC");
inline constexpr PacketType kRecvSlicPacketType = PacketTypeNamed("RecvSlic");

// Writes magic, packet length and type into the first kPacketHeaderLength bytes at header; the
// packet hash and set id are left as they are.
void StartPacketHeader(uint8_t* header, uint64_t length, const PacketType& type);

// The 64 header bytes of one packet, as read from or to be written to a file.
class PacketHeader {
 public:
  std::array<uint8_t, kPacketHeaderLength> bytes{};

  bool HasMagic() const;
  // Compares all 16 bytes of the type.
  bool HasType(const PacketType& type) const;
  uint64_t length() const;
  Md5Digest packetHash() const;
  SetId setId() const;
  // Whether the packet, as long as it claims, lies wholly inside file from offset on.
  bool FitsIn(const LocalFile& file, uint64_t offset) const;
  // Whether a sound packet could begin with this header at offset of file: the magic, a length of
  // at least a header and a multiple of 4, and the whole packet inside the file.
  bool IsWellFormedAt(const LocalFile& file, uint64_t offset) const;

  // Whether the packet that begins at `offset` of `file` is sound: well formed there, and a packet
  // hash that matches the bytes. The body is read into `work` (at least 1 byte) in pieces of at
  // most kPacketHashPiece bytes. False without a message, also when a read fails (LocalFile
  // reports it).
  [[nodiscard]] bool Accept(LocalFile& file, uint64_t offset, std::span<uint8_t> work) const;
};

// Whether the packet hash in the header of packet, a whole packet in memory, matches its bytes.
bool PacketHashMatches(std::span<const uint8_t> packet);

class PacketImage {
 public:
  PacketImage() = default;
  PacketImage(PacketImage&&) noexcept = default;
  PacketImage& operator=(PacketImage&&) noexcept = default;

  // Replaces the buffer by length + extra zero bytes and records length. The extra bytes lie
  // past the packet: they keep a text field followed by a zero byte in memory.
  uint8_t* Allocate(uint32_t length, uint32_t extra);
  // Writes magic, length and type into the header; packet hash and set id stay zero.
  void StartHeader(const PacketType& type);
  // Stores the MD5 of bytes 32 to the end as the packet hash.
  void HashPacket();
  // Stores the set id, then hashes the packet (the hash covers the set id).
  void StampSetId(const SetId& setId);
  // Writes the whole packet at offset with one write.
  [[nodiscard]] bool WriteAt(LocalFile& file, uint64_t offset) const;
  // Reads the packet whose accepted header stands at offset of file: allocates the header's
  // length plus extra zero bytes, copies the header in and reads the body behind it. False when
  // the length does not fit the file or a 32-bit image, or when the read fails.
  [[nodiscard]] bool ReadFrom(LocalFile& file, uint64_t offset, const PacketHeader& header, uint32_t extra);

  uint8_t* bytes() { return bytes_.get(); }
  const uint8_t* bytes() const { return bytes_.get(); }
  uint32_t length() const { return length_; }
  // The packet's length bytes, without the extra ones past it.
  std::span<const uint8_t> view() const { return {bytes_.get(), length_}; }
  // The 16 bytes at offset, which must lie in the image, read or written as a digest.
  Md5Digest DigestAt(uint32_t offset) const;
  void SetDigestAt(uint32_t offset, const Md5Digest& digest);
  SetId setId() const { return DigestAt(kSetIdOffset); }

 private:
  std::unique_ptr<uint8_t[]> bytes_;
  uint32_t length_ = 0;
};
