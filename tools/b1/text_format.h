// Text forms of names and numbers: names safe for a terminal, byte counts,
// durations and counts of things for people to read.
#pragma once

#include <cstdint>
#include <string>

namespace b1cli {

// True when the bytes are well-formed UTF-8 (no overlong forms, no
// surrogates, nothing above U+10FFFF).
bool isValidUtf8(const std::string &bytes);

// The bytes unchanged when they are UTF-8; otherwise each byte that is not
// part of a well-formed UTF-8 character becomes %XX (upper-case hex) and
// each '%' becomes %25, so that the original bytes can be told back.
std::string percentEscapedUnlessUtf8(const std::string &bytes);

// Lower-case hexadecimal, two digits a byte.
std::string hexBytes(const std::string &bytes);

// The name with control bytes shown as \xNN, so that a name cannot move
// the cursor or break a listing into more lines. (Displayed paths hold no
// backslash, so the escape cannot be confused with a name.)
std::string terminalSafe(const std::string &name);

// 1536 -> "1.5 KiB"; below 1 KiB the plain count with "B".
std::string humanBytes(uint64_t bytes);

// "0.25 s", "12.5 s", "3 min 05 s".
std::string durationText(double seconds);

// "1 file", "2 files".
std::string counted(uint64_t count, const char *one, const char *many);

}  // namespace b1cli
