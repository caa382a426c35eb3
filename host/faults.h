// Fault injection decisions shared by the allocators and the streams.
#pragma once

#include <cstdint>

#include "stand_in_host.h"

namespace b1host {

// Whether allocate call number `callNumber` (1-based) for `size` bytes is refused.
bool allocationRefused(const AllocationFaults &faults, uint64_t callNumber, uint64_t size);

// How many bytes read call number `callNumber` (1-based) asking for `count`
// may deliver.
int32_t allowedReadCount(const StreamFaults &faults, uint64_t callNumber, int32_t count);

}  // namespace b1host
