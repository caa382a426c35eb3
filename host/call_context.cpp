/*
 * Routes the context's allocations and releases through its own accounting allocator.
 */
#include "stand_in_host.h"

namespace b1host {

CallContext::CallContext() {
  record_.allocator = allocator_.record();
}

void CallContext::release(void *block) {
  record_.allocator->release(record_.allocator, block);
}

}  // namespace b1host
