/*
 * Decodes one file list entry's fixed fields by offset, then its UTF-16 name.
 */
#include "par1/v1_source.h"

#include "core/little_endian.h"
#include "core/md5.h"
#include "par1/v1_names.h"

V1Source::V1Source(std::span<const uint8_t> entry, const std::string& directory)
    : covered((LoadLe64(entry.data() + 8) & 1) != 0),
      fileSize(LoadLe64(entry.data() + 16)),
      fullDigest(LoadDigest(entry.data() + 24)),
      headDigest(LoadDigest(entry.data() + 40)) {
  // The name fills the rest from byte 56, where the 16-byte digest at 40 ends.
  localName = SafeLocalName(NameFromUtf16(entry.subspan(kV1EntryFixedSize)));
  targetName = directory + localName;
}
