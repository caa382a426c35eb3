// A one-line progress report on stderr: bytes done of the total and the
// rate, redrawn at most a few times a second; and the time a command took.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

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

// Bytes may be added from any thread; the line is drawn, redrawn and
// cleared only by the thread that made the Progress (the one that prints
// every other message), so that no line is drawn into the middle of one.
class Progress {
 public:
  // Draws nothing unless `enabled` (the caller decides: stderr is a
  // terminal and -q was not given).
  Progress(bool enabled, uint64_t totalBytes);
  ~Progress();
  Progress(const Progress &) = delete;
  Progress &operator=(const Progress &) = delete;

  // Counts bytes done; on the owning thread, redraws when it is time.
  void add(uint64_t bytes);
  // Redraws when it is time: for the owning thread while others add.
  void tick();
  // Clears the line, so that messages that follow start on a clean one.
  void clear();

 private:
  void draw();

  bool enabled_;
  bool drawn_ = false;
  uint64_t total_;
  std::atomic<uint64_t> done_{0};
  std::thread::id owner_;
  std::chrono::steady_clock::time_point start_, lastDraw_;
};

}  // namespace b1cli
