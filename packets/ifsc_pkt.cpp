/*
 * Lays out and reads back a table of fixed-size checksum entries, kept as raw packet bytes and
 * decoded at each access. Build or a successful Load sets the entry count; the accessors do not
 * check an index against it.
 */
#include "packets/ifsc_pkt.h"

#include "core/format.h"
#include "core/little_endian.h"

namespace {

constexpr uint32_t kEntriesOffset = 80;
constexpr uint32_t kEntryLength = 20;
constexpr uint32_t kCrcInEntry = 16;

// Entry 2 starts at 80 + 40 = 120, and its CRC at 136.
constexpr uint32_t EntryOffset(uint32_t i) { return kEntriesOffset + kEntryLength * i; }

}  // namespace

void IfscPkt::Build(uint32_t entryCount) {
  image_.Allocate(EntryOffset(entryCount), 0);
  image_.StartHeader(kIfscPacketType);
  entryCount_ = entryCount;
}

void IfscPkt::SetFileId(const FileId& fileId) { image_.SetDigestAt(kFileIdOffset, fileId); }

void IfscPkt::SetEntry(uint32_t index, const Md5Digest& blockHash, uint32_t blockCrc) {
  image_.SetDigestAt(EntryOffset(index), blockHash);
  StoreLe32(image_.bytes() + EntryOffset(index) + kCrcInEntry, blockCrc);
}

bool IfscPkt::Load(LocalFile& file, uint64_t offset, const PacketHeader& header) {
  const uint64_t length = header.length();
  // Ruling out short packets first keeps the subtractions below from wrapping.
  if (length <= kEntriesOffset || length > EntryOffset(format::kMaxSourceBlocks)) return false;
  if ((length - kEntriesOffset) % kEntryLength != 0) return false;
  if (!image_.ReadFrom(file, offset, header, 0)) return false;
  // Set only after the read, so a failed load leaves the earlier count.
  entryCount_ = uint32_t((length - kEntriesOffset) / kEntryLength);
  return true;
}

Md5Digest IfscPkt::blockHash(uint32_t i) const { return image_.DigestAt(EntryOffset(i)); }

uint32_t IfscPkt::blockCrc(uint32_t i) const { return LoadLe32(image_.bytes() + EntryOffset(i) + kCrcInEntry); }
