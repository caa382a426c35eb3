// Shell-style patterns for entry paths, the same on every platform.
#pragma once

#include <string>

namespace b1cli {

// `*` matches any run of bytes ('/' included), `?` one byte, `[abc]`,
// `[a-z]` and `[!a-z]` (or `[^a-z]`) one byte of (not of) a set. Every other
// byte matches itself. A `[` without its closing `]` is an ordinary byte.
bool globMatch(const std::string &pattern, const std::string &text);

// True when the pattern matches the whole path or one of its leading
// folders, so that a pattern naming a folder selects what lies in it.
bool pathMatches(const std::string &pattern, const std::string &path);

// A pattern that leaves paths out: one without '/' matches a path when it
// matches any of its levels (and so everything below that level), one with
// '/' as pathMatches does.
bool excludeMatches(const std::string &pattern, const std::string &path);

}  // namespace b1cli
