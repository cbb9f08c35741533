#include "repair/repair_source.h"

#include "core/platform.h"
#include "packets/file_desc_pkt.h"
#include "packets/ifsc_pkt.h"

RepairSource::RepairSource() = default;
RepairSource::~RepairSource() = default;

bool TargetNameBefore(const RepairSource* a, const RepairSource* b) {
  std::string first = platform::ComparableName(a->targetName), second = platform::ComparableName(b->targetName);
  return first != second ? first < second : a->targetName < b->targetName;
}
