/*
 * Creates and destroys source records where both packet types are complete, as deleting through
 * unique_ptr requires.
 */
#include "repair/repair_source.h"

#include "packets/file_desc_pkt.h"
#include "packets/ifsc_pkt.h"

RepairSource::RepairSource() = default;
RepairSource::~RepairSource() = default;
