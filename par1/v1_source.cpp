#include "par1/v1_source.h"

#include "core/little_endian.h"
#include "core/md5.h"
#include "par1/v1_names.h"

namespace {

// Where the fields lie in a file list entry, after its 8-byte size.
constexpr size_t kStatusAt = 8;
constexpr size_t kFileSizeAt = 16;
constexpr size_t kFullDigestAt = 24;
constexpr size_t kHeadDigestAt = 40;

}  // namespace

V1Source::V1Source(std::span<const uint8_t> entry, const std::string& directory)
    : covered((LoadLe64(entry.data() + kStatusAt) & 1) != 0),
      fileSize(LoadLe64(entry.data() + kFileSizeAt)),
      fullDigest(LoadDigest(entry.data() + kFullDigestAt)),
      headDigest(LoadDigest(entry.data() + kHeadDigestAt)) {
  localName = SafeLocalName(NameFromUtf16(entry.subspan(kV1EntryFixedSize)));
  targetName = directory + localName;
}
