/*
 * Sums bytes in an atomic counter and shows them as a line on stderr. Each add passes through
 * tick, which calls draw once the interval has passed; clear blanks a drawn line, also on
 * destruction.
 */
#include "progress.h"

#include <cstdio>
#include <string>

#include "text_format.h"

namespace b1cli {

namespace {

constexpr auto REDRAW_INTERVAL = std::chrono::milliseconds(100);
constexpr int LINE_WIDTH = 60;

}  // namespace

Progress::Progress(bool enabled, uint64_t totalBytes)
    : enabled_(enabled),
      total_(totalBytes),
      owner_(std::this_thread::get_id()),
      start_(std::chrono::steady_clock::now()),
      lastDraw_(start_) {}

Progress::~Progress() {
  clear();
}

void Progress::add(uint64_t bytes) {
  done_.fetch_add(bytes, std::memory_order_relaxed);
  tick();
}

void Progress::tick() {
  // Other threads leave here, before touching lastDraw_, which has no lock.
  if (!enabled_ || std::this_thread::get_id() != owner_) return;
  auto now = std::chrono::steady_clock::now();
  if (now - lastDraw_ < REDRAW_INTERVAL) return;
  lastDraw_ = now;
  draw();
}

void Progress::draw() {
  // tick has just set lastDraw_, so the rate is the average since construction.
  double seconds = std::chrono::duration<double>(lastDraw_ - start_).count();
  const uint64_t done = done_.load(std::memory_order_relaxed);
  uint64_t rate = seconds > 0 ? static_cast<uint64_t>(static_cast<double>(done) / seconds) : 0;
  // A zero total shows 100% instead of dividing by zero.
  int percent = total_ ? static_cast<int>(done * 100 / total_) : 100;
  std::string line = humanBytes(done) + " of " + humanBytes(total_) + " (" +
                     std::to_string(percent) + "%), " + humanBytes(rate) + "/s";
  // Padding overwrites what a longer previous line left behind.
  std::fprintf(stderr, "\r%-*s", LINE_WIDTH, line.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::clear() {
  if (!drawn_) return;
  std::fprintf(stderr, "\r%*s\r", LINE_WIDTH, "");
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace b1cli
