// Shared plumbing of the benchmarks: arguments, clock, tables, goals,
// temporary folders and measurements in a fresh child process.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace b1bench {

// ------------------------------------------------------------- arguments

struct Args {
  bool smoke = false;              // --smoke: tiny inputs, figures not meaningful
  bool child = false;              // --child: this process measures one case for its parent
  std::vector<std::string> words;  // everything else, in order

  bool has(const std::string &flag) const;
};
Args parseArgs(int argc, char **argv);

// Prints the benchmark's title, the core count, the mode and the temp folder.
void printBanner(const std::string &title, const Args &args, const std::string &tempFolder);

// Reports a broken benchmark (not a slow module) and exits with 2.
[[noreturn]] void fail(const std::string &message);

// ----------------------------------------------------------------- clock

double now();  // seconds on a steady clock

// ------------------------------------------------------------ formatting

std::string fixed(double value, int decimals);
std::string withCommas(uint64_t value);
std::string mib(uint64_t bytes);                     // "256.0 MiB"
std::string sizeText(uint64_t bytes);                // "16 KiB", "3 GiB", "1,000 bytes"
double mbPerSecond(uint64_t bytes, double seconds);  // 10^6 bytes per second
std::string rate(uint64_t bytes, double seconds);    // "123.4"
std::string microseconds(double seconds);            // "12.345"

// A plain text table: first column left-aligned, the others right-aligned.
class Table {
 public:
  explicit Table(std::vector<std::string> headers);
  void add(std::vector<std::string> cells);
  void print() const;

 private:
  std::vector<std::vector<std::string>> rows_;
};

// Prints "GOAL  <what>: <measured> (limit <limit>)  PASS|FAIL" and returns pass.
// In smoke mode the line says that the figures are not meaningful.
bool printGoal(const std::string &what, const std::string &measured, const std::string &limit,
               bool pass, bool smoke);

// ---------------------------------------------------------- temp folders

// A fresh folder under $TMPDIR (or /tmp), removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder &) = delete;
  TempFolder &operator=(const TempFolder &) = delete;

  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

uint64_t fileSize(const std::string &path);
std::string readWholeFile(const std::string &path);

// ------------------------------------------------------ child processes

// What a child measured: its "key value" reports and its exit status.
struct ChildRun {
  bool exited = false;  // exited normally
  int exitCode = -1;
  bool timedOut = false;  // killed at the deadline
  std::map<std::string, std::string> values;

  bool ok() const { return exited && exitCode == 0 && !timedOut; }
  bool hasValue(const std::string &key) const { return values.count(key) != 0; }
  double number(const std::string &key) const;  // 0 when missing
  std::string describe() const;                 // "exit 3", "killed after timeout", ...
};

// Runs this executable again as `self --child arguments...` in a fresh process
// and collects what it reports; the child is killed after timeoutSeconds.
ChildRun runChild(const std::vector<std::string> &arguments, double timeoutSeconds);

// In a child: sends one measured value to the parent.
void report(const std::string &key, const std::string &value);
void report(const std::string &key, double value);

// Peak resident set of this process so far (VmHWM), in bytes.
uint64_t peakResidentBytes();

}  // namespace b1bench
