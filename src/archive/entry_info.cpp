// Listing: an entry's path from its parent links, and its EntryInfo record.
#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "archive/cb1.h"
#include "format/numbers.h"

namespace b1 {

namespace {

constexpr char ROOT_PREFIX[] = "root/";
constexpr char PATH_SEPARATOR = '\\';

}  // namespace

// Sorted (id, index) pairs holding, for each id, the first index in table
// order: a parent is then found by binary search instead of a table scan.
void CB1::buildParentIndex() {
  std::vector<std::pair<int32_t, uint32_t>> index;
  index.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    index.emplace_back(entries[i].id, static_cast<uint32_t>(i));
  }
  std::sort(index.begin(), index.end());
  const auto sameId = [](const auto &a, const auto &b) { return a.first == b.first; };
  index.erase(std::unique(index.begin(), index.end(), sameId), index.end());
  parentIndex_ = std::move(index);
  parentIndexBuilt_ = true;
}

std::string CB1::buildEntryPath(uint32_t index) {
  if (index >= entries.size()) return std::string();
  if (!parentIndexBuilt_) buildParentIndex();

  // The chain from the entry up to its topmost ancestor. A parent loop ends
  // it before an entry already on it, so each entry appears once and a
  // path is never longer than the table.
  std::vector<uint32_t> chain{index};
  std::unordered_set<uint32_t> onChain{index};
  size_t length = entries[index].name.size();
  for (;;) {
    const int32_t parentId = entries[chain.back()].parentId;
    if (parentId == NULL_NUMBER) break;
    const auto parent = std::lower_bound(parentIndex_.begin(), parentIndex_.end(),
                                         std::make_pair(parentId, uint32_t{0}));
    if (parent == parentIndex_.end() || parent->first != parentId) break;
    if (!onChain.insert(parent->second).second) break;
    chain.push_back(parent->second);
    length += entries[parent->second].name.size() + 1;
  }

  std::string path;
  path.reserve(length);
  for (size_t k = chain.size() - 1; k > 0; --k) {
    path += entries[chain[k]].name;
    path += PATH_SEPARATOR;
  }
  path += entries[index].name;
  return path;
}

int32_t CB1::fillEntryInfo(uint32_t index, bool rootFlag, EntryInfo *info,
                           HostAllocator *allocator) {
  if (index >= entries.size()) return OVERR_OK;
  std::string name = rootFlag ? ROOT_PREFIX : "";
  name += buildEntryPath(index);
  if (name.size() >= UINT32_MAX) return OVERR_NO_MEMORY;  // no allocation size holds it

  char *copy =
      static_cast<char *>(allocator->allocate(allocator, static_cast<uint32_t>(name.size() + 1)));
  info->name = copy;
  if (copy == nullptr) return OVERR_NO_MEMORY;
  std::memcpy(copy, name.c_str(), name.size() + 1);

  const Entry &entry = entries[index];
  if (entry.kind != ENTRY_FILE) {
    info->flags = 0;
    info->kind = INFO_KIND_FOLDER;
  } else {
    info->flags |= INFO_FLAG_FILE;
    info->kind = INFO_KIND_FILE;
    info->size = static_cast<uint32_t>(entry.size);
  }
  return OVERR_OK;
}

}  // namespace b1
