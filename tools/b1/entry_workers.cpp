/*
 * Hands jobs to one thread per lane and reports them in job order on the calling thread. The
 * constructor starts the threads, which first agree in settleLanes on who could open the archive,
 * then loop in nextJob until their lane ends. The calling thread moves jobs on with release and
 * collects them with waitFor and finish. Job states, lanes and the stop flag are shared under one
 * mutex, while reported_ belongs to the calling thread alone.
 */
#include "entry_workers.h"

#include <algorithm>
#include <chrono>
#include <iterator>

namespace b1cli {

namespace {

// How often the calling thread redraws the progress line while it waits.
constexpr auto TICK = std::chrono::milliseconds(100);
constexpr unsigned MOST_JOBS = 1024;

}  // namespace

// laneReleased_ is declared ahead of lanes_, so lanes.size() is read before the move empties the
// parameter.
EntryWorkers::EntryWorkers(ArchiveSession &session, std::string archivePath,
                           std::vector<std::vector<size_t>> lanes, size_t jobCount, Work work,
                           Progress &progress)
    : session_(session),
      archivePath_(std::move(archivePath)),
      work_(std::move(work)),
      progress_(progress),
      laneReleased_(lanes.size()),
      states_(jobCount, State::Pending),
      lanes_(std::move(lanes)),
      laneOf_(jobCount, 0) {
  for (size_t lane = 0; lane < lanes_.size(); ++lane) {
    for (size_t job : lanes_[lane]) laneOf_[job] = lane;
  }
  if (lanes_.size() <= 1) return;  // the calling thread runs the one lane
  // Set before the first thread starts, because settleLanes counts it down.
  opening_ = lanes_.size();
  threads_.reserve(lanes_.size());
  for (size_t lane = 0; lane < lanes_.size(); ++lane) {
    threads_.emplace_back(&EntryWorkers::workerMain, this, lane);
  }
}

EntryWorkers::~EntryWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Changed under the lock, so a worker between testing its condition and falling asleep cannot
    // miss the wake-up.
    stopping_ = true;
  }
  settled_.notify_all();
  for (std::condition_variable &lane : laneReleased_) lane.notify_all();
  for (std::thread &thread : threads_) thread.join();
}

void EntryWorkers::workerMain(size_t lane) {
  std::unique_ptr<ArchiveSession> own;
  ArchiveSession *session = &session_;
  bool opened = true;
  if (lane != 0) {
    own = std::make_unique<ArchiveSession>();
    std::string ignored;  // the first worker reads the lane instead
    opened = own->openAgain(archivePath_, ignored);
    session = own.get();
  }
  // Called even after a failed open: the other workers wait until this one has been counted.
  if (!settleLanes(lane, opened)) return;
  size_t at = 0, job = 0;
  bool run = false;
  while (nextJob(lane, at, job, run)) {
    if (!run) continue;
    work_(*session, job);
    {
      // Taking the lock after the work also makes its results visible to the calling thread once
      // it sees Finished.
      std::lock_guard<std::mutex> lock(mutex_);
      states_[job] = State::Finished;
    }
    finished_.notify_one();
  }
}

// Waits until every worker has opened its session or failed to; the lane
// of one that failed goes to the first. False when this worker is to stop.
bool EntryWorkers::settleLanes(size_t lane, bool opened) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (!opened) {
    std::vector<size_t> merged;
    // Both lanes must be in ascending order, and the result stays so: {0,3} and {1,4} give
    // {0,1,3,4}. Out of order, the first worker could wait for an unreleased job while the caller
    // waits for one behind it.
    std::merge(lanes_[0].begin(), lanes_[0].end(), lanes_[lane].begin(), lanes_[lane].end(),
               std::back_inserter(merged));
    for (size_t job : lanes_[lane]) laneOf_[job] = 0;
    lanes_[0].swap(merged);
    lanes_[lane].clear();
  }
  if (--opening_ == 0) {
    settled_.notify_all();
  } else {
    // No lane is read until all opens are settled, since the first lane can still grow until then.
    settled_.wait(lock, [&] { return opening_ == 0 || stopping_; });
  }
  return opened && !stopping_;
}

// The lane's next job, once released: `run` when the worker is to run it.
// False when the lane is done or the workers are to stop.
bool EntryWorkers::nextJob(size_t lane, size_t &at, size_t &job, bool &run) {
  std::unique_lock<std::mutex> lock(mutex_);
  if (at >= lanes_[lane].size()) return false;
  job = lanes_[lane][at++];
  // The state is tested before sleeping, so a release that came earlier, even while the job was in
  // another lane, is still seen.
  laneReleased_[lane].wait(lock, [&] { return states_[job] != State::Pending || stopping_; });
  run = states_[job] == State::Run;
  return !stopping_;
}

void EntryWorkers::release(size_t job, bool run) {
  if (threads_.empty()) {
    if (run) work_(session_, job);
    states_[job] = State::Finished;
    return;
  }
  size_t lane = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    states_[job] = run ? State::Run : State::Finished;
    lane = laneOf_[job];
  }
  // A worker asleep on a job released as finished is not woken; the next job to run in its lane
  // wakes it, or the destructor does.
  if (run) laneReleased_[lane].notify_one();
}

void EntryWorkers::reportFinished(const Report &report) {
  const size_t from = reported_;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    while (reported_ < states_.size() && states_[reported_] == State::Finished) ++reported_;
  }
  // Reports run outside the lock, so workers can go on meanwhile.
  for (size_t job = from; job < reported_; ++job) report(job);
}

void EntryWorkers::waitFor(size_t job, const Report &report) {
  for (;;) {
    reportFinished(report);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // The job must have been released, or this never ends. One that finishes just after
      // reportFinished is left for a later call to report.
      if (states_[job] == State::Finished) return;
      finished_.wait_for(lock, TICK);
    }
    progress_.tick();
  }
}

void EntryWorkers::finish(const Report &report) {
  for (;;) {
    reportFinished(report);
    if (reported_ == states_.size()) return;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      if (states_[reported_] != State::Finished) finished_.wait_for(lock, TICK);
    }
    progress_.tick();
  }
}

unsigned coreCount() {
  return std::max(1u, std::thread::hardware_concurrency());
}

bool jobsOption(const std::string *given, unsigned &jobs, std::string &error) {
  if (!given) {
    jobs = coreCount();
    return true;
  }
  unsigned value = 0;
  bool digits = !given->empty();
  for (char c : *given) {
    // The size test comes before the next digit is added, so value cannot pass 10249 and a long
    // number cannot overflow.
    if (c < '0' || c > '9' || value > MOST_JOBS) {
      digits = false;
      break;
    }
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (!digits || value < 1 || value > MOST_JOBS) {
    error = "-j wants a number of workers from 1 to " + std::to_string(MOST_JOBS);
    return false;
  }
  jobs = value;
  return true;
}

}  // namespace b1cli
