// A one-line progress report on stderr: bytes done of the total and the
// rate, redrawn at most a few times a second; and the time a command took.
#pragma once

#include <chrono>
#include <cstdint>

namespace b1cli {

// Seconds since it was made, for the summary lines.
class Stopwatch {
 public:
  Stopwatch() : start_(std::chrono::steady_clock::now()) {}
  double seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

class Progress {
 public:
  // Draws nothing unless `enabled` (the caller decides: stderr is a
  // terminal and -q was not given).
  Progress(bool enabled, uint64_t totalBytes);
  ~Progress();
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  void add(uint64_t bytes);
  // Clears the line, so that messages that follow start on a clean one.
  void clear();

 private:
  void draw();

  bool enabled_;
  bool drawn_ = false;
  uint64_t total_;
  uint64_t done_ = 0;
  std::chrono::steady_clock::time_point start_, lastDraw_;
};

}  // namespace b1cli
