// Loading packets: every file of the set is walked from its first byte; sound packets of the set
// are stored by type, the first copy of each kept, and after anything else the walk moves on to
// the next packet magic.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "core/console.h"
#include "core/file_names.h"
#include "core/progress_meter.h"
#include "packets/file_desc_pkt.h"
#include "packets/ifsc_pkt.h"
#include "packets/packet_image.h"
#include "repair/repair_job.h"
#include "repair/set_file_names.h"

namespace {

constexpr uint64_t kWorkBufferSize = 1048576;

bool HasMagicAt(const uint8_t* bytes) { return std::memcmp(bytes, kPacketMagic.data(), kPacketMagic.size()) == 0; }

}  // namespace

bool RepairJob::ReadPacketFile(const std::string& name) {
  if (openFiles_.Find(name) != nullptr) return true;
  auto file = std::make_unique<LocalFile>();
  if (!file->Open(name)) return true;
  if (verbosity_ >= NoiseQuiet) PrintLine("Loading " + Quoted(NamePart(name)) + ".");
  uint32_t slicesTaken = 0;
  uint32_t packetsTaken = WalkPackets(*file, slicesTaken);
  file->Close();
  if (packetsTaken == 0) {
    if (verbosity_ >= NoiseDefault) PrintLine("No new packets found");
    return true;
  }
  if (verbosity_ >= NoiseDefault) {
    std::string line = "Loaded " + std::to_string(packetsTaken) + " new packets";
    if (slicesTaken > 0) line += " including " + std::to_string(slicesTaken) + " recovery blocks";
    PrintLine(line);
  }
  openFiles_.Keep(std::move(file));
  return true;
}

// A sound packet is taken and skipped whole; after anything else the walk moves on by one byte
// and then to the next magic. The packets found back to back are checked ahead on the workers.
uint32_t RepairJob::WalkPackets(LocalFile& file, uint32_t& slicesTaken) {
  const uint64_t size = file.size();
  if (size < kPacketHeaderLength) return 0;
  std::vector<uint8_t> work(std::min(size, kWorkBufferSize));
  PacketHeader header;
  uint32_t packetsTaken = 0;
  uint64_t offset = 0;
  ProgressMeter progress("Loading: ", size, verbosity_ >= NoiseDefault);
  PacketChecksAhead& ahead = *packetChecks_;
  ahead.Start(file);
  while (offset + kPacketHeaderLength <= size) {
    progress.Step(offset);
    if (!ahead.HeaderAt(offset, header)) {
      if (!file.Read(offset, header.bytes)) break;
      if (!header.HasMagic() && !FindNextMagic(file, work, offset, header)) break;
    }
    bool sound = false;
    if (!ahead.Check(offset, header, sound)) sound = header.Accept(file, offset, work);
    if (!sound) {
      ++offset;
      continue;
    }
    if (awaitingSetId_) {
      setId_ = header.setId();
      awaitingSetId_ = false;
    }
    bool isSlice = false;
    if (header.setId() == setId_ && TakePacket(file, offset, header, isSlice)) {
      ++packetsTaken;
      if (isSlice) ++slicesTaken;
    }
    offset += header.length();
  }
  return packetsTaken;
}

// Moves offset on to the next position after it where the magic begins and reads the header
// there. Consecutive reads overlap by one header less a byte, so every position at which a whole
// header fits is looked at once. False when no magic is left or a read fails.
bool RepairJob::FindNextMagic(LocalFile& file, std::vector<uint8_t>& work, uint64_t& offset, PacketHeader& header) {
  const uint64_t size = file.size();
  ++offset;
  while (offset + kPacketHeaderLength <= size) {
    uint32_t count = uint32_t(std::min<uint64_t>(work.size(), size - offset));
    if (!file.Read(offset, {work.data(), count})) return false;
    for (uint32_t k = 0; k + kPacketHeaderLength <= count; ++k) {
      if (work[k] == kPacketMagic[0] && HasMagicAt(work.data() + k)) {
        offset += k;
        std::memcpy(header.bytes.data(), work.data() + k, kPacketHeaderLength);
        return true;
      }
    }
    offset += count - (kPacketHeaderLength - 1);
  }
  return false;
}

bool RepairJob::TakePacket(LocalFile& file, uint64_t offset, const PacketHeader& header, bool& isSlice) {
  if (header.HasType(kRecvSlicPacketType)) {
    isSlice = true;
    return TakeRecoverySlice(file, offset, header);
  }
  if (header.HasType(kIfscPacketType)) return TakeIfsc(file, offset, header);
  if (header.HasType(kFileDescPacketType)) return TakeFileDesc(file, offset, header);
  if (header.HasType(kMainPacketType)) return TakeMain(file, offset, header);
  if (header.HasType(kCreatorPacketType)) return TakeCreator(file, offset, header);
  return false;
}

bool RepairJob::TakeMain(LocalFile& file, uint64_t offset, const PacketHeader& header) {
  if (mainPkt_) return false;
  auto packet = std::make_unique<MainPkt>();
  if (!packet->Load(file, offset, header)) return false;
  mainPkt_ = std::move(packet);
  return true;
}

bool RepairJob::TakeCreator(LocalFile& file, uint64_t offset, const PacketHeader& header) {
  if (creatorPkt_) return false;
  auto packet = std::make_unique<CreatorPkt>();
  if (!packet->Load(file, offset, header)) return false;
  creatorPkt_ = std::move(packet);
  return true;
}

bool RepairJob::TakeRecoverySlice(LocalFile& file, uint64_t offset, const PacketHeader& header) {
  auto packet = std::make_unique<RecvSlicPkt>();
  if (!packet->Load(file, offset, header)) return false;
  return slicesByExponent_.try_emplace(packet->exponent(), std::move(packet)).second;
}

bool RepairJob::TakeFileDesc(LocalFile& file, uint64_t offset, const PacketHeader& header) {
  auto packet = std::make_unique<FileDescPkt>();
  if (!packet->Load(file, offset, header)) return false;
  std::unique_ptr<RepairSource>& record = sourcesById_[packet->fileId()];
  if (!record) record = std::make_unique<RepairSource>();
  if (record->descPkt) return false;
  record->descPkt = std::move(packet);
  return true;
}

bool RepairJob::TakeIfsc(LocalFile& file, uint64_t offset, const PacketHeader& header) {
  auto packet = std::make_unique<IfscPkt>();
  if (!packet->Load(file, offset, header)) return false;
  std::unique_ptr<RepairSource>& record = sourcesById_[packet->fileId()];
  if (!record) record = std::make_unique<RepairSource>();
  if (record->ifscPkt) return false;
  record->ifscPkt = std::move(packet);
  return true;
}

bool RepairJob::ReadSiblingFiles(const std::string& recoveryFileName) {
  std::string directory, name;
  SplitPath(recoveryFileName, directory, name);
  for (const std::string& pattern : SiblingPatterns(name)) {
    for (const std::string& sibling : ListMatchingFiles(directory, pattern)) ReadPacketFile(sibling);
  }
  return true;
}

bool RepairJob::ReadNamedRecoveryFiles(const std::vector<ListedFile>& listedFiles) {
  for (const ListedFile& listed : listedFiles) {
    if (NamesRecoveryFile(listed.name)) ReadPacketFile(listed.name);
  }
  return true;
}
