// The guarded region every slot runs its inner work in: no exception
// leaves the module.
#pragma once

#include <cstdint>

#include "b1reader.h"

namespace b1 {

// Runs `work` (returning a tag_OVErrorCode value) and gives its result; a
// tag_OVErrorCode exception gives its value, any other exception
// OVERR_GENERAL.
template <typename Work>
int32_t RunGuarded(Work &&work) noexcept {
  try {
    return work();
  } catch (tag_OVErrorCode &code) {
    return code;
  } catch (...) {
    return OVERR_GENERAL;
  }
}

}  // namespace b1
