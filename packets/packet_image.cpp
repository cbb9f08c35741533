/*
 * Reads and writes packet fields at their byte offsets, and moves whole packets between file and
 * memory. The accessors load each field from the raw bytes when called, so there is no decoded
 * copy to keep in step. A packet is built in the order Allocate, StartHeader, body fields, then
 * StampSetId: the hash covers everything from the set id on, so a later change to those bytes
 * makes it stale. For reading, a header is accepted first and ReadFrom then fetches the body
 * behind it.
 */
#include "packets/packet_image.h"

#include <algorithm>
#include <cassert>

#include "core/little_endian.h"

void StartPacketHeader(uint8_t* header, uint64_t length, const PacketType& type) {
  std::copy(kPacketMagic.begin(), kPacketMagic.end(), header);
  StoreLe64(header + kPacketLengthOffset, length);
  std::copy(type.begin(), type.end(), header + kPacketTypeOffset);
}

bool PacketHeader::HasMagic() const { return std::equal(kPacketMagic.begin(), kPacketMagic.end(), bytes.begin()); }

bool PacketHeader::HasType(const PacketType& type) const {
  return std::equal(type.begin(), type.end(), bytes.begin() + kPacketTypeOffset);
}

uint64_t PacketHeader::length() const { return LoadLe64(bytes.data() + kPacketLengthOffset); }

Md5Digest PacketHeader::packetHash() const { return LoadDigest(bytes.data() + kPacketHashOffset); }

SetId PacketHeader::setId() const { return LoadDigest(bytes.data() + kSetIdOffset); }

bool PacketHeader::FitsIn(const LocalFile& file, uint64_t offset) const {
  // The first test keeps the subtraction from wrapping. The length is compared with what is left
  // of the file, not added to offset, so a claimed length near 2^64 fails here instead of wrapping
  // to a small sum.
  return offset <= file.size() && length() <= file.size() - offset;
}

bool PacketHeader::IsWellFormedAt(const LocalFile& file, uint64_t offset) const {
  return HasMagic() && length() >= kPacketHeaderLength && length() % 4 == 0 && FitsIn(file, offset);
}

bool PacketHeader::Accept(LocalFile& file, uint64_t offset, std::span<uint8_t> work) const {
  if (!IsWellFormedAt(file, offset)) return false;
  const uint64_t packetLength = length();

  Md5Hasher hasher;
  // The header's last 32 bytes are hashed first and the loop goes on from byte 64; a packet of
  // exactly 64 bytes never enters it.
  hasher.Update(std::span(bytes).subspan(kSetIdOffset));
  const uint64_t piece = std::min<uint64_t>(work.size(), kPacketHashPiece);
  assert(piece > 0);
  for (uint64_t done = kPacketHeaderLength; done < packetLength;) {
    const std::span<uint8_t> bytesRead = work.first(size_t(std::min(piece, packetLength - done)));
    if (!file.Read(offset + done, bytesRead)) return false;
    hasher.Update(bytesRead);
    done += bytesRead.size();
  }
  Md5Digest digest;
  hasher.Final(digest);
  return digest == packetHash();
}

bool PacketHashMatches(std::span<const uint8_t> packet) {
  return Md5Of(packet.subspan(kSetIdOffset)) == LoadDigest(packet.data() + kPacketHashOffset);
}

uint8_t* PacketImage::Allocate(uint32_t length, uint32_t extra) {
  bytes_ = std::make_unique<uint8_t[]>(size_t{length} + extra);  // value-initialised: all zero
  length_ = length;
  return bytes_.get();
}

void PacketImage::StartHeader(const PacketType& type) { StartPacketHeader(bytes_.get(), length_, type); }

// The digest goes into bytes 16 to 31, ahead of the hashed range, so a packet can be hashed again
// after a change without clearing the field.
void PacketImage::HashPacket() { SetDigestAt(kPacketHashOffset, Md5Of(view().subspan(kSetIdOffset))); }

void PacketImage::StampSetId(const SetId& setId) {
  SetDigestAt(kSetIdOffset, setId);
  HashPacket();
}

bool PacketImage::WriteAt(LocalFile& file, uint64_t offset) const { return file.Write(offset, view()); }

bool PacketImage::ReadFrom(LocalFile& file, uint64_t offset, const PacketHeader& header, uint32_t extra) {
  const uint64_t packetLength = header.length();
  // The lower bound keeps bodyLength from wrapping, the upper one keeps length plus extra within
  // 32 bits: with extra 1, the longest packet taken is 4294967294 bytes.
  if (packetLength < kPacketHeaderLength || packetLength > UINT32_MAX - extra) return false;
  if (!header.FitsIn(file, offset)) return false;

  uint8_t* buffer = Allocate(uint32_t(packetLength), extra);
  std::copy(header.bytes.begin(), header.bytes.end(), buffer);
  const uint32_t bodyLength = length_ - kPacketHeaderLength;
  if (bodyLength > 0 && !file.Read(offset + kPacketHeaderLength, {buffer + kPacketHeaderLength, bodyLength})) {
    *this = PacketImage();
    return false;
  }
  return true;
}

Md5Digest PacketImage::DigestAt(uint32_t offset) const {
  assert(offset + 16 <= length_);
  return LoadDigest(bytes_.get() + offset);
}

void PacketImage::SetDigestAt(uint32_t offset, const Md5Digest& digest) {
  assert(offset + 16 <= length_);
  std::copy(digest.bytes.begin(), digest.bytes.end(), bytes_.get() + offset);
}
