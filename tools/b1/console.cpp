/*
 * Writes UTF-8 text to a stream and returns the program's arguments as UTF-8. On Windows, text for
 * a real console is widened first and the arguments are read again from the wide command line;
 * elsewhere bytes pass through unchanged.
 */
#include "console.h"

#ifdef _WIN32
#include <windows.h>
// windows.h first: shellapi.h needs its types.
#include <shellapi.h>

#include "files.h"
#endif

namespace b1cli {

#ifdef _WIN32

namespace {

HANDLE consoleOf(std::FILE *stream) {
  HANDLE handle = GetStdHandle(stream == stderr ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  DWORD mode = 0;
  // GetConsoleMode fails for a file or a pipe, so a redirected stream gives null and writeText
  // falls back to plain bytes.
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return nullptr;
  return handle;
}

}  // namespace

void writeText(std::FILE *stream, const std::string &text) {
  HANDLE console = consoleOf(stream);
  if (!console) {
    std::fwrite(text.data(), 1, text.size(), stream);
    return;
  }
  // WriteConsoleW bypasses the stream's buffer; without the flush, text written earlier could
  // appear after this.
  std::fflush(stream);
  std::wstring wide = widened(text);
  DWORD written = 0;
  WriteConsoleW(console, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
}

std::vector<std::string> commandLineArguments(int argc, char **argv) {
  int count = 0;
  wchar_t **wide = CommandLineToArgvW(GetCommandLineW(), &count);
  std::vector<std::string> args;
  if (!wide) {
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    return args;
  }
  for (int i = 1; i < count; ++i) args.push_back(narrowed(wide[i], wcslen(wide[i])));
  LocalFree(wide);
  return args;
}

#else

void writeText(std::FILE *stream, const std::string &text) {
  std::fwrite(text.data(), 1, text.size(), stream);
}

std::vector<std::string> commandLineArguments(int argc, char **argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

#endif

}  // namespace b1cli
