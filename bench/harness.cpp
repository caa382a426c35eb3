/*
 * Gives the benchmarks their shared tools: arguments, clock, number formatting, tables, temporary
 * folders and child processes. runChild starts this same executable with --child and reads a pipe
 * until it closes or time runs out. In the child, report() writes one "key value" line per figure
 * to that pipe, and parseReports turns the lines into the map that ChildRun answers from. Errors
 * go through fail(), which also removes the temporary folders still registered.
 */
#include "harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace b1bench {

namespace {

// runChild puts the pipe here and report() writes here, so both depend on this number. It lies
// just above the standard streams 0 to 2, which stay free for normal output.
constexpr int REPORT_FD = 3;  // the child's end of the report pipe

// Temporary folders still alive, so that fail() can remove them too.
std::vector<std::string> &liveTempFolders() {
  static std::vector<std::string> folders;
  return folders;
}

void removeFolder(const std::string &path) {
  // With an error code, remove_all reports a failure there instead of throwing, which matters
  // because a destructor and fail() both call this.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string selfPath() {
  char buffer[4096];
  ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (length <= 0) fail("cannot find this executable (/proc/self/exe)");
  // readlink does not end the text with a null byte, so the length has to be passed.
  return std::string(buffer, static_cast<size_t>(length));
}

std::map<std::string, std::string> parseReports(const std::string &text) {
  std::map<std::string, std::string> values;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;
    // Splits at the first space only, so a value may contain spaces but a key may not. When a key
    // comes twice, the later line wins.
    values[line.substr(0, space)] = line.substr(space + 1);
  }
  return values;
}

// Reads the pipe until end of file or the deadline; true when EOF was seen.
bool readUntilEnd(int fd, double deadline, std::string &text) {
  char buffer[4096];
  for (;;) {
    double left = deadline - now();
    if (left <= 0) return false;
    pollfd waiting{fd, POLLIN, 0};
    // Waits at most about a second at a time and then checks the deadline again. With 0.3 s left
    // the wait is 301 ms; the extra millisecond keeps a tiny remainder from rounding down to 0 and
    // spinning.
    int ready = poll(&waiting, 1, static_cast<int>(std::min(left, 1.0) * 1000) + 1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    // A read error other than an interruption ends the loop in the same way as end of file.
    if (got <= 0) return true;
    text.append(buffer, static_cast<size_t>(got));
  }
}

}  // namespace

// ------------------------------------------------------------- arguments

bool Args::has(const std::string &flag) const {
  return std::find(words.begin(), words.end(), flag) != words.end();
}

// Both flags are recognised at any position and left out of `words`; the other arguments keep
// their order. A child thus sees just the arguments given to runChild.
Args parseArgs(int argc, char **argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--smoke") {
      args.smoke = true;
    } else if (word == "--child") {
      args.child = true;
    } else {
      args.words.push_back(word);
    }
  }
  return args;
}

void printBanner(const std::string &title, const Args &args, const std::string &tempFolder) {
  std::printf("== %s ==\n", title.c_str());
  std::printf("cores: %u (std::thread::hardware_concurrency)\n",
              std::thread::hardware_concurrency());
  std::printf("mode: %s\n",
              args.smoke ? "smoke (tiny inputs; figures are not meaningful)" : "full");
  if (!tempFolder.empty()) std::printf("temp folder: %s\n", tempFolder.c_str());
  std::printf("\n");
  std::fflush(stdout);
}

void fail(const std::string &message) {
  std::fflush(stdout);
  std::fprintf(stderr, "benchmark error: %s\n", message.c_str());
  // std::exit does not run the destructors of local objects, so a TempFolder in main would leave
  // its files behind without this loop.
  for (const std::string &folder : liveTempFolders()) removeFolder(folder);
  std::exit(2);
}

// ----------------------------------------------------------------- clock

double now() {
  using Clock = std::chrono::steady_clock;
  // A steady clock does not jump when the system time is set. Its starting point is arbitrary, so
  // only differences between two calls mean anything.
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// ------------------------------------------------------------ formatting

std::string fixed(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string withCommas(uint64_t value) {
  std::string digits = std::to_string(value);
  std::string out;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes in wherever the digits left are a multiple of three: 1234567 gets one with six
    // left and one with three left, giving 1,234,567.
    if (i != 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

std::string mib(uint64_t bytes) {
  return fixed(static_cast<double>(bytes) / (1 << 20), 1) + " MiB";
}

std::string sizeText(uint64_t bytes) {
  const char *units[] = {"GiB", "MiB", "KiB"};
  for (int i = 0; i < 3; ++i) {
    uint64_t unit = 1ull << (10 * (3 - i));
    // Takes the largest unit that divides the size exactly, so nothing is rounded: 16777216 gives
    // "16 MiB", 1572864 gives "1536 KiB", and 1000 falls through to "1,000 bytes".
    if (bytes >= unit && bytes % unit == 0) return std::to_string(bytes / unit) + " " + units[i];
  }
  return withCommas(bytes) + " bytes";
}

double mbPerSecond(uint64_t bytes, double seconds) {
  // A time of zero gives a rate of 0 instead of a division by zero.
  return seconds > 0 ? static_cast<double>(bytes) / seconds / 1e6 : 0.0;
}

std::string rate(uint64_t bytes, double seconds) {
  return fixed(mbPerSecond(bytes, seconds), 1);
}

std::string microseconds(double seconds) {
  return fixed(seconds * 1e6, 3);
}

Table::Table(std::vector<std::string> headers) {
  // The headers are row 0, so they count towards the column widths like any other row.
  rows_.push_back(std::move(headers));
}

void Table::add(std::vector<std::string> cells) {
  rows_.push_back(std::move(cells));
}

void Table::print() const {
  std::vector<size_t> widths;
  for (const auto &row : rows_) {
    if (widths.size() < row.size()) widths.resize(row.size(), 0);
    for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  auto printRow = [&](const std::vector<std::string> &row) {
    std::string line;
    for (size_t c = 0; c < widths.size(); ++c) {
      std::string cell = c < row.size() ? row[c] : "";
      std::string pad(widths[c] - cell.size(), ' ');
      // The first column is aligned left for labels, the others right so that figures line up.
      // Rows with too few cells are filled with blanks.
      line += c == 0 ? cell + pad : pad + cell;
      if (c + 1 < widths.size()) line += "  ";
    }
    std::printf("  %s\n", line.c_str());
  };
  printRow(rows_[0]);
  size_t total = 0;
  for (size_t w : widths) total += w + 2;
  // Each column was counted with a gap of two, and the last has none: widths 5 and 7 add up to 16,
  // and the rule is 14 long.
  std::printf("  %s\n", std::string(total > 2 ? total - 2 : 0, '-').c_str());
  for (size_t r = 1; r < rows_.size(); ++r) printRow(rows_[r]);
  std::fflush(stdout);
}

bool printGoal(const std::string &what, const std::string &measured, const std::string &limit,
               bool pass, bool smoke) {
  // A smoke run only adds a note; it does not change the verdict or the returned value.
  std::printf("GOAL  %s: %s (limit %s)  %s%s\n", what.c_str(), measured.c_str(), limit.c_str(),
              pass ? "PASS" : "FAIL", smoke ? "  [smoke run: not meaningful]" : "");
  std::fflush(stdout);
  return pass;
}

// ---------------------------------------------------------- temp folders

TempFolder::TempFolder() {
  const char *base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/b1bench-XXXXXX";
  // mkdtemp writes the final name over the X characters, so it needs a writable buffer that ends
  // in a null byte.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!mkdtemp(name.data())) fail("cannot create a temporary folder from " + pattern);
  path_ = name.data();
  // Registered only once the folder exists, so that fail() can remove it; the destructor takes it
  // off the list again.
  liveTempFolders().push_back(path_);
}

TempFolder::~TempFolder() {
  removeFolder(path_);
  auto &live = liveTempFolders();
  live.erase(std::remove(live.begin(), live.end(), path_), live.end());
}

uint64_t fileSize(const std::string &path) {
  struct stat facts {};
  if (stat(path.c_str(), &facts) != 0) fail("cannot stat " + path);
  return static_cast<uint64_t>(facts.st_size);
}

std::string readWholeFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) fail("cannot read " + path);
  std::string bytes(fileSize(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (static_cast<size_t>(in.gcount()) != bytes.size()) fail("short read of " + path);
  return bytes;
}

// ------------------------------------------------------ child processes

double ChildRun::number(const std::string &key) const {
  auto found = values.find(key);
  // A missing key and a reported 0 look the same here, so callers that must tell them apart need
  // another check.
  return found == values.end() ? 0.0 : std::strtod(found->second.c_str(), nullptr);
}

std::string ChildRun::describe() const {
  // Checked first, because a child killed for its timeout also counts as dead by a signal.
  if (timedOut) return "killed after timeout";
  if (!exited) return "died by a signal";
  if (exitCode != 0) return "exit " + std::to_string(exitCode);
  return "ok";
}

ChildRun runChild(const std::vector<std::string> &arguments, double timeoutSeconds) {
  // Empties the buffers so that text printed so far appears before anything the child prints.
  std::fflush(stdout);
  std::fflush(stderr);
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) fail("pipe failed");
  std::string self = selfPath();
  std::vector<std::string> words = {self, "--child"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char *> argv;
  // argv points into the strings of `words`, so that vector must stay unchanged until execv. All
  // of this is prepared before the fork, leaving the child only dup2, execv and _exit to call.
  for (auto &word : words) argv.push_back(word.data());
  argv.push_back(nullptr);

  pid_t pid = fork();
  if (pid < 0) fail("fork failed");
  if (pid == 0) {
    // Both pipe ends close by themselves on exec. Duplicating onto a different number clears that
    // flag, so the descriptor at REPORT_FD stays open in the new program.
    if (dup2(fds[1], REPORT_FD) < 0) _exit(127);
    execv(self.c_str(), argv.data());
    // _exit skips the exit handlers and stream buffers copied from the parent, which belong to the
    // parent alone.
    _exit(127);
  }
  // While the parent holds a write end, the pipe never reaches end of file, and each run would
  // last until its timeout.
  close(fds[1]);
  ChildRun run;
  std::string text;
  bool ended = readUntilEnd(fds[0], now() + timeoutSeconds, text);
  close(fds[0]);
  if (!ended) {
    kill(pid, SIGKILL);
    run.timedOut = true;
  }
  int status = 0;
  // Also runs after a kill, so that no dead child stays unreaped; a wait interrupted by a signal
  // is repeated.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.exited = WIFEXITED(status);
  run.exitCode = run.exited ? WEXITSTATUS(status) : -1;
  run.values = parseReports(text);
  return run;
}

void report(const std::string &key, const std::string &value) {
  // The key must not contain a space nor the value a line break, or parseReports would split the
  // line in the wrong place.
  std::string line = key + " " + value + "\n";
  if (write(REPORT_FD, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    fail("cannot report to the parent process");
  }
}

void report(const std::string &key, double value) {
  char text[64];
  // 17 significant digits are enough to read back the same double, and whole numbers up to 2^53
  // arrive exactly.
  std::snprintf(text, sizeof text, "%.17g", value);
  report(key, std::string(text));
}

uint64_t peakResidentBytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The kernel gives this figure in units of 1024 bytes: "VmHWM: 2048 kB" becomes 2,097,152. The
    // 6 skips the label, and strtoull skips the blanks after it. Without such a line the result is
    // 0.
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10) * 1024;
  }
  return 0;
}

}  // namespace b1bench
