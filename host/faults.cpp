/*
 * Decides from call numbers and sizes when allocations are refused and reads cut short.
 */
#include "faults.h"

namespace b1host {

bool allocationRefused(const AllocationFaults &faults, uint64_t callNumber, uint64_t size) {
  if (size > faults.failAbove) return true;
  if (faults.failNth == 0) return false;
  if (faults.failFromNthOn) return callNumber >= faults.failNth;
  return callNumber == faults.failNth;
}

int32_t allowedReadCount(const StreamFaults &faults, uint64_t callNumber, int32_t count) {
  if (faults.emptyReadFrom != 0 && callNumber >= faults.emptyReadFrom) return 0;
  // With shortReadFrom 3 and shortReadCount 10, read 3 asking for 50 bytes gets 10, but one asking
  // for 8 gets 8.
  if (faults.shortReadFrom != 0 && callNumber >= faults.shortReadFrom &&
      count > faults.shortReadCount) {
    return faults.shortReadCount < 0 ? 0 : faults.shortReadCount;
  }
  return count;
}

}  // namespace b1host
