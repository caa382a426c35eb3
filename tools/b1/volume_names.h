// Names of an archive's volume files: STEM.part0001.b1, STEM.part0002.b1, ...
#pragma once

#include <cstdint>
#include <string>

namespace b1cli {

// The stem of an archive path: less ".b1", and less ".partNNNN" before it
// ("x.part0001.b1" and "x.b1" both give "x").
std::string volumeStem(const std::string &archivePath);
// STEM.partNNNN.b1, the number with at least four digits.
std::string volumePath(const std::string &stem, int32_t number);
// True when the path has the form STEM.partNNNN.b1 for this stem.
bool isVolumeOf(const std::string &stem, const std::string &path);

}  // namespace b1cli
