/*
 * Backs HostAllocator records with malloc and accounts for the blocks handed out. bind() stores
 * the owner's address in a record's reserved0, and the static callbacks read it back to reach the
 * shared block map and statistics. Allocation asks the fault settings first and then registers the
 * block; release aborts on an address the map does not hold. The owner must stay at one address
 * while a bound record is in use.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "faults.h"
#include "stand_in_host.h"

namespace b1host {

namespace {

constexpr unsigned char FRESH_BLOCK_FILL = 0xA5;
constexpr size_t FRESH_BLOCK_FILL_MAX = 64 * 1024;

}  // namespace

struct AllocatorAccess {
  static AccountedAllocator *owner(HostAllocator *record) {
    return reinterpret_cast<AccountedAllocator *>(record->reserved0);
  }

  static void *B1_CALL allocate(HostAllocator *record, uint32_t size) {
    AccountedAllocator &self = *owner(record);
    AllocationStats &stats = self.stats_;
    ++stats.allocateCalls;
    // The call was counted above, so refused calls also advance the number that failNth is
    // compared with.
    if (allocationRefused(self.faults, stats.allocateCalls, size)) {
      ++stats.refused;
      return nullptr;
    }
    // malloc(0) may return null, which would look like a refusal, so an empty request takes one
    // byte but is recorded as size 0.
    void *block = std::malloc(size == 0 ? 1 : size);
    if (!block) {
      ++stats.refused;
      return nullptr;
    }
    std::memset(block, FRESH_BLOCK_FILL, size < FRESH_BLOCK_FILL_MAX ? size : FRESH_BLOCK_FILL_MAX);
    self.blocks_[block] = size;
    ++stats.liveBlocks;
    stats.liveBytes += size;
    if (stats.liveBytes > stats.peakBytes) stats.peakBytes = stats.liveBytes;
    return block;
  }

  static void B1_CALL release(HostAllocator *record, void *block) {
    if (!block) return;
    AccountedAllocator &self = *owner(record);
    auto found = self.blocks_.find(block);
    if (found == self.blocks_.end()) {
      std::fprintf(stderr, "AccountedAllocator %p: release of %p, a block it did not give\n",
                   static_cast<void *>(&self), block);
      std::fflush(stderr);
      std::abort();
    }
    AllocationStats &stats = self.stats_;
    ++stats.releaseCalls;
    --stats.liveBlocks;
    stats.liveBytes -= found->second;
    self.blocks_.erase(found);
    std::free(block);
  }
};

AccountedAllocator::AccountedAllocator() {
  bind(&own_);
}

AccountedAllocator::~AccountedAllocator() = default;

void AccountedAllocator::bind(HostAllocator *record) {
  record->reserved0 = reinterpret_cast<B1Word>(this);
  record->allocate = &AllocatorAccess::allocate;
  record->release = &AllocatorAccess::release;
}

void AccountedAllocator::resetCounts() {
  stats_.allocateCalls = 0;
  stats_.releaseCalls = 0;
  stats_.refused = 0;
  // Blocks still held survive a reset, so the peak restarts from their bytes, not from zero.
  stats_.peakBytes = stats_.liveBytes;
}

}  // namespace b1host
