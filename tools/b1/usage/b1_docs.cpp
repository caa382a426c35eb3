// b1_docs: writes b1's man page or bash completion, made from the command
// table that b1 --help is made from. Run by the build.
//
//   b1_docs man VERSION FILE
//   b1_docs bash-completion FILE
#include <cstdio>
#include <string>

#include "bash_completion.h"
#include "man_page.h"

namespace {

bool writeFile(const char *path, const std::string &text) {
  std::FILE *file = std::fopen(path, "wb");
  if (!file) {
    std::perror(path);
    return false;
  }
  bool ok = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  if (std::fclose(file) != 0) ok = false;
  if (!ok) std::perror(path);
  return ok;
}

}  // namespace

int main(int argc, char **argv) {
  std::string kind = argc > 1 ? argv[1] : "";
  if (kind == "man" && argc == 4) return writeFile(argv[3], b1cli::manPage(argv[2])) ? 0 : 1;
  if (kind == "bash-completion" && argc == 3) {
    return writeFile(argv[2], b1cli::bashCompletion()) ? 0 : 1;
  }
  std::fprintf(stderr,
               "usage: b1_docs man VERSION FILE\n"
               "       b1_docs bash-completion FILE\n");
  return 2;
}
