/*
 * Builds the creator packet from a fixed text, or loads one after limiting its length, with the
 * bytes held in the packet image.
 */
#include "packets/creator_pkt.h"

#include <algorithm>

#include "core/bits.h"

namespace {

constexpr uint32_t kMaxTextLength = 100000;

}  // namespace

bool CreatorPkt::Build(const SetId& setId) {
  // The terminating zero is left out: 25 characters, padded to 28.
  const uint32_t textLength = sizeof kCreatorText - 1;
  uint8_t* bytes = image_.Allocate(kPacketHeaderLength + uint32_t(pad4(textLength)), 0);
  image_.StartHeader(kCreatorPacketType);
  std::copy(kCreatorText, kCreatorText + textLength, bytes + kPacketHeaderLength);
  image_.StampSetId(setId);
  return true;
}

bool CreatorPkt::Load(LocalFile& file, uint64_t offset, const PacketHeader& header) {
  const uint64_t length = header.length();
  if (length <= kPacketHeaderLength || length > kPacketHeaderLength + kMaxTextLength) return false;
  return image_.ReadFrom(file, offset, header, 4);
}
