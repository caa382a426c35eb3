// Which worker reads which file entries. An LZMA stream is decoded from its
// first block on, so the entries of one stream all go to one worker, which
// reads them in index order: its reader then only ever decodes forward, and
// no stream is decoded twice. Where the streams start is read from the
// archive by the reader's own core (its volumes, framing and run index),
// linked into b1; the entries themselves are still extracted through the
// module's export.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "archive_session.h"

namespace b1cli {

// What planning knows of one file entry of the archive.
struct EntryPlace {
  int32_t index = 0;  // the module's index
  uint32_t size = 0;
  // Where its record lies: volume, block offset, offset in the block.
  int32_t volume = 0;
  int64_t block = 0;
  int32_t offset = 0;
  // The block that starts its LZMA stream (its own block when it is in a
  // stored block or off the run): entries with the same one share a stream.
  int32_t streamVolume = 0;
  int64_t streamBlock = 0;
  // Whether its record is the first byte of a stream or a stored block, so
  // that no earlier entry's bytes can run into where it lies.
  bool startsFresh = true;
};

// The places of the file entries of the archive, in index order; false
// when the archive cannot be read so (planning then gives one lane).
bool readEntryPlaces(const std::string &archivePath, std::vector<EntryPlace> &places);

// Groups of entries that must be read by one worker: those of one stream,
// and those whose bytes may run on into another's stream (an entry that
// does not start fresh shares the group of the entry before it in the
// archive's data). The group of each place, numbered from 0.
std::vector<size_t> streamGroups(const std::vector<EntryPlace> &places);

// The jobs of each worker: positions in `jobs` (the chosen entries, in
// index order) of its file entries, increasing; at most `workers` lanes,
// none empty, and folders in none. The
// groups are dealt out by the bytes a worker decodes for them, largest
// first, each to the worker with the least so far.
std::vector<std::vector<size_t>> assignLanes(const std::vector<EntryPlace> &places,
                                             const std::vector<size_t> &groups,
                                             const std::vector<const ArchiveEntry *> &jobs,
                                             unsigned workers);

// The lanes for the chosen entries `jobs` of the archive at `archivePath`
// (whose module listing is `entries`): assignLanes over what the archive
// says, or one lane when there is one worker or the places cannot be read.
std::vector<std::vector<size_t>> planLanes(const std::string &archivePath,
                                           const std::vector<ArchiveEntry> &entries,
                                           const std::vector<const ArchiveEntry *> &jobs,
                                           unsigned workers);

}  // namespace b1cli
