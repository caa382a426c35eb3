// Runs a command's jobs (one a chosen entry) on worker threads while the
// calling thread prepares them and reports them, both in job order, so
// that what the command prints and does is the same for any number of
// workers.
//
// Each worker has a lane (stream_plan.h) and reads through an open of its
// own: the first lane the command's session, every other a session opened
// again on the worker's thread, as a further host would open the archive.
// The module is called on one thread per reader context only. A worker
// whose open fails hands its lane to the first worker. With one lane no
// thread is started: the calling thread runs each job as it is released.
//
// A job is Pending until the calling thread releases it, either to be run
// by its worker or as finished already (nothing to read, or it failed in
// preparation); a run job is Finished once its worker has run it. Workers
// take their lane's jobs in order and wait for each to be released; the
// calling thread waits only for jobs it has released, so nothing waits in a
// circle.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive_session.h"
#include "progress.h"

namespace b1cli {

class EntryWorkers {
 public:
  // Runs job `job` with the worker's session, on the worker's thread.
  using Work = std::function<void(ArchiveSession &session, size_t job)>;
  // Reports a finished job, on the calling thread, in job order.
  using Report = std::function<void(size_t job)>;

  // Starts one worker for each lane. Jobs are 0 .. jobCount - 1; every job
  // that may be run lies in one lane.
  EntryWorkers(ArchiveSession &session, std::string archivePath,
               std::vector<std::vector<size_t>> lanes, size_t jobCount, Work work,
               Progress &progress);
  // Stops the workers after the jobs they run now, and waits for them.
  ~EntryWorkers();
  EntryWorkers(const EntryWorkers &) = delete;
  EntryWorkers &operator=(const EntryWorkers &) = delete;

  // The calling thread's side. Releases `job`: to be run by its worker,
  // or (`run` false) finished as it stands.
  void release(size_t job, bool run);
  // Reports the finished jobs that follow those reported, up to the first
  // one that has not finished.
  void reportFinished(const Report &report);
  // Waits until the released `job` has finished, reporting meanwhile.
  void waitFor(size_t job, const Report &report);
  // Once every job is released: waits for all, reporting each.
  void finish(const Report &report);

 private:
  enum class State : unsigned char { Pending, Run, Finished };

  void workerMain(size_t lane);
  bool settleLanes(size_t lane, bool opened);
  bool nextJob(size_t lane, size_t &at, size_t &job, bool &run);

  ArchiveSession &session_;
  const std::string archivePath_;
  const Work work_;
  Progress &progress_;

  std::mutex mutex_;
  std::vector<std::condition_variable> laneReleased_;  // each lane's worker waits for its jobs
  std::condition_variable settled_;                    // workers wait for every open
  std::condition_variable finished_;                   // the calling thread waits here
  // Guarded by mutex_: each job's state; the lanes (final once every
  // worker has opened or failed to) and the lane of each job in one; how
  // many workers have not yet said whether they opened; whether the
  // workers are to stop.
  std::vector<State> states_;
  std::vector<std::vector<size_t>> lanes_;
  std::vector<size_t> laneOf_;
  size_t opening_ = 0;
  bool stopping_ = false;

  size_t reported_ = 0;  // jobs reported so far; the calling thread's
  std::vector<std::thread> threads_;
};

// The number of cores, for -j's default; at least 1.
unsigned coreCount();

// -j N / --jobs N as given, else the core count; false with a message
// when N is not a whole number from 1 to 1024.
bool jobsOption(const std::string *given, unsigned &jobs, std::string &error);

}  // namespace b1cli
