// Catalog planning and the decoded content stream.
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>

#include "internal.h"

namespace b1writer::detail {

namespace {

// Fails on an empty component, so "", "/a", "a//b" and "a/" are all refused; parts may then hold
// the components before it.
bool splitPath(const std::string &path, std::vector<std::string> &parts) {
  parts.clear();
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    std::string part = path.substr(start, slash == std::string::npos ? slash : slash - start);
    if (part.empty()) return false;
    parts.push_back(part);
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

// An id is the item's index plus one, so it must be taken before the item is pushed.
int32_t nextId(const Catalog &catalog) {
  return static_cast<int32_t>(catalog.items.size() + 1);
}

}  // namespace

// Items come out with each folder ahead of what it holds: "a/b" then "a/c" give folder a (id 1), b
// (id 2, parent 1) and c (id 3, parent 1). Folders are merged by their whole path; files with the
// same path are not.
bool buildCatalog(const std::vector<InputEntry> &entries, Catalog &catalog, std::string &error) {
  catalog = Catalog{};
  std::map<std::string, int32_t> folders;  // path -> id
  std::vector<std::string> parts;
  for (const InputEntry &entry : entries) {
    if (!splitPath(entry.path, parts)) {
      error = "path with an empty component: \"" + entry.path + "\"";
      return false;
    }
    int32_t parent = NULL_NUMBER;
    std::string prefix;
    // For a file the last component is its own name, so only the ones before it are folders.
    size_t folderParts = entry.folder ? parts.size() : parts.size() - 1;
    for (size_t i = 0; i < folderParts; ++i) {
      prefix += (i ? "/" : "") + parts[i];
      auto found = folders.find(prefix);
      if (found != folders.end()) {
        parent = found->second;
        continue;
      }
      CatalogItem folder;
      folder.folder = true;
      folder.id = nextId(catalog);
      folder.parentId = parent;
      folder.name = parts[i];
      catalog.items.push_back(folder);
      folders[prefix] = folder.id;
      parent = folder.id;
    }
    if (entry.folder) continue;
    CatalogItem file;
    file.id = nextId(catalog);
    file.parentId = parent;
    file.name = parts.back();
    file.size = entry.source ? entry.size : entry.data.size();
    // Points into the caller's vector, which must outlive the catalog's use by ContentStream.
    file.entry = &entry;
    catalog.files.push_back(catalog.items.size());
    catalog.items.push_back(file);
  }
  return true;
}

// File pointers are written as they stand, so assignPointers must have handled every file's record
// before this runs.
std::string encodeCatalog(const Catalog &catalog) {
  std::string out;
  for (const CatalogItem &item : catalog.items) {
    if (item.folder) {
      out += folderRecord(item.id, item.parentId, item.name);
    } else {
      out += fileRecord(item.pointer.volume, item.pointer.blockOffset, item.pointer.recordOffset,
                        item.id, item.parentId, item.name, static_cast<int64_t>(item.size));
    }
  }
  return out + nullNumber();
}

ContentStream::ContentStream(Catalog &catalog) : catalog_(catalog) {
  beginFile();
}

void ContentStream::beginFile() {
  record_.clear();
  recordDone_ = 0;
  dataDone_ = 0;
  if (finished()) return;
  const CatalogItem &item = catalog_.items[catalog_.files[file_]];
  record_ = fileDataRecord(item.id, item.parentId, item.name, static_cast<int64_t>(item.size));
}

uint64_t ContentStream::currentFileLength() const {
  if (finished()) return 0;
  return record_.size() + catalog_.items[catalog_.files[file_]].size;
}

// Zero means the current file's record is still unread. With a 20-byte record, 100 data bytes and
// 30 bytes read, the answer is 0 + 90. For the last file there is no next record, and the huge
// value leaves the caller's own limit to decide.
uint64_t ContentStream::bytesToNextRecord() const {
  if (finished()) return UINT64_MAX;
  if (recordDone_ == 0) return 0;
  if (file_ + 1 >= catalog_.files.size()) return UINT64_MAX;
  return (record_.size() - recordDone_) + (catalog_.items[catalog_.files[file_]].size - dataDone_);
}

size_t ContentStream::readData(uint8_t *buffer, size_t capacity) {
  const CatalogItem &item = catalog_.items[catalog_.files[file_]];
  uint64_t left = item.size - dataDone_;
  size_t want = static_cast<size_t>(std::min<uint64_t>(left, capacity));
  size_t got = 0;
  if (item.entry->source) {
    while (got < want) {
      size_t n = item.entry->source(buffer + got, want - got);
      // A source may deliver in pieces, but 0 before the size is reached is an error. So is a
      // count above the request, which would make want - got wrap.
      if (n == 0 || n > want - got) {
        error_ = "the source of \"" + item.entry->path + "\" ended before its size";
        break;
      }
      got += n;
    }
  } else {
    std::memcpy(buffer, item.entry->data.data() + dataDone_, want);
    got = want;
  }
  dataDone_ += got;
  return got;
}

bool ContentStream::currentDone() const {
  return recordDone_ == record_.size() && dataDone_ == catalog_.items[catalog_.files[file_]].size;
}

// Returns less than capacity at the end of the content, on a failure, or, with withinFile, at the
// end of the current file; the caller then moves on with nextFile().
size_t ContentStream::read(uint8_t *buffer, size_t capacity, bool withinFile) {
  size_t done = 0;
  while (!finished() && !failed()) {
    // A finished file gives way to the next one at once, so that the next
    // record is always the one bytesToNextRecord() speaks of.
    if (currentDone()) {
      if (withinFile) break;
      nextFile();
      continue;
    }
    // Tested after currentDone(), so a read that exactly fills the buffer still steps past a
    // finished file.
    if (done == capacity) break;
    if (recordDone_ < record_.size()) {
      // The buffer has room here, so at least one byte is copied and each record gets its span
      // just once, in stream order.
      if (recordDone_ == 0) {
        spans.push_back({catalog_.files[file_], position_, position_ + record_.size()});
      }
      size_t n = std::min(capacity - done, record_.size() - recordDone_);
      std::memcpy(buffer + done, record_.data() + recordDone_, n);
      recordDone_ += n;
      position_ += n;
      done += n;
    } else {
      size_t n = readData(buffer + done, capacity - done);
      position_ += n;
      done += n;
    }
  }
  return done;
}

void ContentStream::nextFile() {
  if (finished()) return;
  ++file_;
  beginFile();
}

// Takes from the queue the records that start before end, and leaves the others for a later block.
// For a block covering 1000 to 2000, a record at 1500 gets recordOffset 500 and one at 2000 stays
// queued.
bool assignPointers(Catalog &catalog, std::deque<RecordSpan> &spans, uint64_t start, uint64_t end,
                    int32_t volume, int32_t blockOffset) {
  while (!spans.empty() && spans.front().start < end) {
    const RecordSpan &span = spans.front();
    if (span.start - start > static_cast<uint64_t>(INT32_MAX)) return false;
    Pointer &pointer = catalog.items[span.item].pointer;
    pointer.volume = volume;
    pointer.blockOffset = blockOffset;
    pointer.recordOffset = static_cast<int32_t>(span.start - start);
    spans.pop_front();
  }
  return true;
}

}  // namespace b1writer::detail
