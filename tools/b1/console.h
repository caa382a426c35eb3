// Text for the user, and the command line, in UTF-8 on every platform.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace b1cli {

// Writes `text` to stdout or stderr. A Windows console gets it through the
// wide API, so that every name shows as it is; a file or a pipe gets the
// UTF-8 bytes.
void writeText(std::FILE *stream, const std::string &text);

// The arguments after the program name, in UTF-8: on Windows taken from the
// wide command line (argv there is in the ANSI code page, which cannot hold
// most names).
std::vector<std::string> commandLineArguments(int argc, char **argv);

}  // namespace b1cli
