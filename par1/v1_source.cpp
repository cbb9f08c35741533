#include "par1/v1_source.h"

#include "core/little_endian.h"
#include "core/md5.h"
#include "par1/v1_names.h"

V1Source::V1Source(const uint8_t* entry, uint64_t entrySize, const std::string& directory)
    : covered((LoadLe64(entry + 8) & 1) != 0),
      fileSize(LoadLe64(entry + 16)),
      fullDigest(LoadDigest(entry + 24)),
      headDigest(LoadDigest(entry + 40)) {
  uint64_t unitCount = (entrySize - kV1EntryFixedSize) / 2;
  localName = SafeLocalName(NameFromUtf16(entry + kV1EntryFixedSize, unitCount));
  targetName = directory + localName;
}
