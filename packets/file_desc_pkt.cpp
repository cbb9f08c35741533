#include "packets/file_desc_pkt.h"

#include <algorithm>

#include "core/bits.h"
#include "core/format.h"
#include "core/little_endian.h"

namespace {

constexpr uint32_t kFileIdOffset = 64;
constexpr uint32_t kFullHashOffset = 80;
constexpr uint32_t kHash16kOffset = 96;
constexpr uint32_t kFileLengthOffset = 112;
constexpr uint32_t kNameOffset = 120;
constexpr uint32_t kMaxNameField = 100000;
// Zero bytes kept past the packet so that the name always ends in memory.
constexpr uint32_t kNameGuard = 4;

}  // namespace

void FileDescPkt::Build(const std::string& name, uint64_t fileLength) {
  uint8_t* bytes = image_.Allocate(kNameOffset + uint32_t(pad4(name.size())), kNameGuard);
  image_.StartHeader(kFileDescPacketType);
  StoreLe64(bytes + kFileLengthOffset, fileLength);
  std::copy(name.begin(), name.end(), bytes + kNameOffset);
}

void FileDescPkt::SetHash16k(const Md5Digest& digest) { image_.SetDigestAt(kHash16kOffset, digest); }

void FileDescPkt::SetFullHash(const Md5Digest& digest) { image_.SetDigestAt(kFullHashOffset, digest); }

void FileDescPkt::ComputeFileId() {
  // Head digest, length and name without its padding: the id does not depend on later content.
  const uint32_t covered = kNameOffset - kHash16kOffset + uint32_t(Name().size());
  image_.SetDigestAt(kFileIdOffset, Md5Of(image_.view().subspan(kHash16kOffset, covered)));
}

bool FileDescPkt::Load(LocalFile& file, uint64_t offset, const PacketHeader& header) {
  const uint64_t length = header.length();
  if (length <= kNameOffset || length > kNameOffset + kMaxNameField) return false;
  if (!image_.ReadFrom(file, offset, header, kNameGuard)) return false;

  // A name that is empty or names a directory could never be a target file.
  const std::string name = Name();
  if (name.empty() || name == "." || name == "..") return false;
  return fileLength() > format::kHeadLength || hash16k() == fullHash();
}

FileId FileDescPkt::fileId() const { return image_.DigestAt(kFileIdOffset); }

Md5Digest FileDescPkt::fullHash() const { return image_.DigestAt(kFullHashOffset); }

Md5Digest FileDescPkt::hash16k() const { return image_.DigestAt(kHash16kOffset); }

uint64_t FileDescPkt::fileLength() const { return LoadLe64(image_.bytes() + kFileLengthOffset); }

std::string FileDescPkt::Name() const {
  const char* begin = reinterpret_cast<const char*>(image_.bytes() + kNameOffset);
  const char* end = reinterpret_cast<const char*>(image_.bytes() + image_.length());
  return std::string(begin, std::find(begin, end, '\0'));
}
