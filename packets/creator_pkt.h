// The creator packet: names the program that made a recovery set. Body: the text from offset 64,
// no terminating zero, filled up with zero bytes to a multiple of 4. The packet owns its image;
// a loaded image has 4 zero bytes past the packet, so the text is always followed by a zero.
#pragma once

#include <cstdint>

#include "core/local_file.h"
#include "core/md5.h"
#include "packets/packet_image.h"

inline constexpr char kCreatorText[] = "Created by Quillmend v1.0";

class CreatorPkt {
 public:
  // Builds the packet with kCreatorText for the set, hash included. Always true.
  bool Build(const SetId& setId);
  // Reads the packet behind an accepted header. False, without a message, unless the text holds
  // 1 to 100000 bytes and the read succeeds. The text is not otherwise checked.
  [[nodiscard]] bool Load(LocalFile& file, uint64_t offset, const PacketHeader& header);

  PacketImage& image() { return image_; }
  const PacketImage& image() const { return image_; }

 private:
  PacketImage image_;
};
