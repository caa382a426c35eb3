/*
 * Matches entry paths against shell-style patterns, byte by byte. globMatch walks pattern and text
 * together and hands each '[' to matchSet. pathMatches and excludeMatches call it on the whole
 * path, on its leading folders or on its single levels. No state is kept between calls.
 */
#include "glob.h"

namespace b1cli {

namespace {

// Matches one set at pattern[p] (which is '['); sets `end` to the position
// after its ']'. False, with `end` untouched, when the set is not closed.
bool matchSet(const std::string &pattern, size_t p, unsigned char c, bool &matched, size_t &end) {
  size_t i = p + 1;
  bool negate = i < pattern.size() && (pattern[i] == '!' || pattern[i] == '^');
  if (negate) ++i;
  bool found = false;
  bool first = true;
  // The first member is taken even when it is ']', so "[]a]" is the set of ']' and 'a'.
  while (i < pattern.size() && (first || pattern[i] != ']')) {
    first = false;
    unsigned char low = static_cast<unsigned char>(pattern[i]);
    unsigned char high = low;
    // A '-' just before the closing ']' makes no range: in "[a-]" it stands for itself.
    if (i + 2 < pattern.size() && pattern[i + 1] == '-' && pattern[i + 2] != ']') {
      high = static_cast<unsigned char>(pattern[i + 2]);
      i += 2;
    }
    if (c >= low && c <= high) found = true;
    ++i;
  }
  if (i >= pattern.size()) return false;
  matched = found != negate;
  end = i + 1;
  return true;
}

}  // namespace

bool globMatch(const std::string &pattern, const std::string &text) {
  // One backtracking point for the last '*' is enough: a later '*' can
  // always take over what an earlier one would have matched.
  size_t p = 0, t = 0;
  size_t starP = std::string::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size()) {
      char c = pattern[p];
      if (c == '*') {
        starP = p++;
        starT = t;
        continue;
      }
      if (c == '?') {
        ++p;
        ++t;
        continue;
      }
      if (c == '[') {
        bool matched = false;
        size_t end = 0;
        if (matchSet(pattern, p, static_cast<unsigned char>(text[t]), matched, end)) {
          if (matched) {
            p = end;
            ++t;
            continue;
          }
        } else if (text[t] == '[') {
          ++p;
          ++t;
          continue;
        }
      } else if (c == text[t]) {
        ++p;
        ++t;
        continue;
      }
    }
    // On a mismatch, or when the pattern is used up too early, the last '*' takes one more byte
    // and matching resumes after it. With "*ab" and "aab" the first try fails at t = 1; starT
    // becomes 1 and the second try succeeds.
    if (starP == std::string::npos) return false;
    p = starP + 1;
    t = ++starT;
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool pathMatches(const std::string &pattern, const std::string &path) {
  if (globMatch(pattern, path)) return true;
  // For "a/b/c" the prefixes tried are "a" and "a/b". A leading '/' would give an empty prefix,
  // which is passed over.
  for (size_t slash = path.find('/'); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    if (slash > 0 && globMatch(pattern, path.substr(0, slash))) return true;
  }
  return false;
}

bool excludeMatches(const std::string &pattern, const std::string &path) {
  if (pattern.find('/') != std::string::npos) return pathMatches(pattern, path);
  size_t start = 0;
  // With <=, an empty last level is tried too: "a/" gives "a" and "", and an empty path is one
  // empty level.
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (globMatch(pattern, path.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

}  // namespace b1cli
