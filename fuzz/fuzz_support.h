// Pieces shared by the harnesses and the seed generator: how one fuzz input
// holds several volumes, and the check that turns a broken promise into a
// crash libFuzzer reports.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace b1fuzz {

// Separates the volumes of an archive input. Volumes never contain it in
// the seeds; when a mutation puts it inside one, that volume splits.
inline constexpr std::string_view VOLUME_SEPARATOR = "|b1-volume|";
inline constexpr size_t MAX_VOLUMES = 4;

// One to MAX_VOLUMES volumes; the last one keeps any further separators.
inline std::vector<std::string> splitVolumes(std::string_view input) {
  std::vector<std::string> volumes;
  while (volumes.size() + 1 < MAX_VOLUMES) {
    size_t at = input.find(VOLUME_SEPARATOR);
    if (at == std::string_view::npos) break;
    volumes.emplace_back(input.substr(0, at));
    input.remove_prefix(at + VOLUME_SEPARATOR.size());
  }
  volumes.emplace_back(input);
  return volumes;
}

inline std::string joinVolumes(const std::vector<std::string> &volumes) {
  std::string joined;
  for (size_t i = 0; i < volumes.size(); ++i) {
    if (i > 0) joined += VOLUME_SEPARATOR;
    joined += volumes[i];
  }
  return joined;
}

// File name of volume `number` (1-based) as the harnesses serve them.
inline std::string volumeName(size_t number) {
  char name[64];
  std::snprintf(name, sizeof name, "fuzz.part%04zu.b1", number);
  return name;
}

[[noreturn]] inline void fail(const char *what, const char *file, int line) {
  std::fprintf(stderr, "%s:%d: broken promise: %s\n", file, line, what);
  std::abort();
}

}  // namespace b1fuzz

#define FUZZ_CHECK(condition) \
  ((condition) ? (void)0 : ::b1fuzz::fail(#condition, __FILE__, __LINE__))
