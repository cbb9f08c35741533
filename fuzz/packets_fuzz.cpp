// The PAR 2.0 packet readers on one packet: the header check, then every packet type's loader on
// the same bytes. The length field is set to the input's own length (rounded down to a multiple
// of 4), as the header check would have required before any loader is called.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/little_endian.h"
#include "core/local_file.h"
#include "fuzz/fuzz_support.h"
#include "packets/creator_pkt.h"
#include "packets/file_desc_pkt.h"
#include "packets/ifsc_pkt.h"
#include "packets/main_pkt.h"
#include "packets/packet_image.h"
#include "packets/recv_slic_pkt.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kPacketHeaderLength) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  StoreLe64(bytes.data() + kPacketLengthOffset, size & ~size_t{3});
  LocalFile file;
  if (!file.Open(WriteScratchFile("packet", bytes))) return 0;
  PacketHeader header;
  if (!file.Read(0, header.bytes)) return 0;
  std::vector<uint8_t> work(4096);
  // Only that the readers survive the bytes matters here, not what they make of them.
  static_cast<void>(header.Accept(file, 0, work));
  static_cast<void>(MainPkt().Load(file, 0, header));
  static_cast<void>(CreatorPkt().Load(file, 0, header));
  static_cast<void>(FileDescPkt().Load(file, 0, header));
  static_cast<void>(IfscPkt().Load(file, 0, header));
  static_cast<void>(RecvSlicPkt().Load(file, 0, header));
  return 0;
}
