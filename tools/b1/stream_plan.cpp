#include "stream_plan.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <numeric>
#include <utility>

#include "archive/cb1.h"
#include "blocks/run_index.h"

namespace b1cli {

namespace {

// What a worker spends on a file besides decoding it (making, writing and
// renaming the file), in decoded bytes, so that many small files weigh.
constexpr uint64_t FILE_OVERHEAD = 4096;

using Place = std::pair<int32_t, int64_t>;  // volume, block offset

struct StreamStart {
  Place start;
  bool isStart = false;  // the block is the first of its stream or stands alone
};

// The block that starts the stream of the block at `place`: itself for a
// BLOCK_LZMA, a stored or an empty block, and for a block off the run.
StreamStart streamStartOf(b1::CB1 &archive, b1::RunIndex &runs, const Place &place) {
  const auto [volume, offset] = place;
  if (volume < 1 || static_cast<size_t>(volume) > archive.volumes.size()) return {place, true};
  const b1::Framing framing = archive.volumes[static_cast<size_t>(volume - 1)]->FramingAt(offset);
  if (framing.method != b1::BLOCK_LZMA_CONTINUED) return {place, true};
  b1::RunSpot spot, start;
  if (!runs.Find(b1::BlockPlace{volume, offset}, spot) || !runs.StreamStart(spot, start)) {
    return {place, false};
  }
  const b1::BlockPlace at = runs.PlaceOf(start);
  return {{at.volume, at.offset}, false};
}

// Fills `places` from the opened archive: each distinct block's stream is
// looked up once, in the order the blocks lie in the volumes.
void fillPlaces(b1::CB1 &archive, std::vector<EntryPlace> &places) {
  b1::RunIndex runs(archive.volumes, archive.catalogLocation);
  std::map<Place, StreamStart> starts;
  for (const b1::Entry &entry : archive.entries) {
    if (entry.kind == b1::ENTRY_FILE) {
      starts[{entry.recordPointer.volume, entry.recordPointer.blockOffset}] = {};
    }
  }
  for (auto &[place, start] : starts) start = streamStartOf(archive, runs, place);
  for (size_t i = 0; i < archive.entries.size(); ++i) {
    const b1::Entry &entry = archive.entries[i];
    if (entry.kind != b1::ENTRY_FILE) continue;
    const b1::RecordPointer &pointer = entry.recordPointer;
    const StreamStart &start = starts[{pointer.volume, pointer.blockOffset}];
    EntryPlace place;
    place.index = static_cast<int32_t>(i);
    place.size = static_cast<uint32_t>(entry.size);
    place.volume = pointer.volume;
    place.block = pointer.blockOffset;
    place.offset = pointer.recordOffset;
    place.streamVolume = start.start.first;
    place.streamBlock = start.start.second;
    place.startsFresh = start.isStart && pointer.recordOffset == 0;
    places.push_back(place);
  }
}

// Positions in `places`, in the order of the archive's data.
std::vector<size_t> dataOrder(const std::vector<EntryPlace> &places) {
  std::vector<size_t> order(places.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const EntryPlace &x = places[a], &y = places[b];
    return std::tie(x.volume, x.block, x.offset, x.index) <
           std::tie(y.volume, y.block, y.offset, y.index);
  });
  return order;
}

// The position in `places` of each module index; NOWHERE for the indexes
// of folders and for those past the last file.
constexpr size_t NOWHERE = SIZE_MAX;
std::vector<size_t> positionsByIndex(const std::vector<EntryPlace> &places) {
  std::vector<size_t> positions;
  for (size_t i = 0; i < places.size(); ++i) {
    const size_t index = static_cast<size_t>(places[i].index);
    if (index >= positions.size()) positions.resize(index + 1, NOWHERE);
    positions[index] = i;
  }
  return positions;
}

size_t positionOf(const std::vector<size_t> &positions, int32_t index) {
  const size_t at = static_cast<size_t>(index);
  return index >= 0 && at < positions.size() ? positions[at] : NOWHERE;
}

// Union-find over group numbers.
size_t rootOf(std::vector<size_t> &parent, size_t group) {
  while (parent[group] != group) group = parent[group] = parent[parent[group]];
  return group;
}

// The bytes a worker decodes for each group: from the group's first entry
// in the data to the last of them it has to write, and its files' overhead.
std::vector<uint64_t> groupWork(const std::vector<EntryPlace> &places,
                                const std::vector<size_t> &groups,
                                const std::vector<const ArchiveEntry *> &jobs, size_t groupCount) {
  std::vector<bool> chosen(places.size(), false);
  const std::vector<size_t> positions = positionsByIndex(places);
  std::vector<uint64_t> work(groupCount, 0), pending(groupCount, 0);
  for (const ArchiveEntry *job : jobs) {
    const size_t position = positionOf(positions, job->index);
    if (job->folder || position == NOWHERE) continue;
    chosen[position] = true;
    work[groups[position]] += FILE_OVERHEAD;
  }
  for (size_t position : dataOrder(places)) {
    const size_t group = groups[position];
    pending[group] += places[position].size;
    if (!chosen[position]) continue;
    work[group] += pending[group];
    pending[group] = 0;
  }
  return work;
}

}  // namespace

bool readEntryPlaces(const std::string &archivePath, std::vector<EntryPlace> &places) {
  places.clear();
  std::unique_ptr<InputStream, void (*)(InputStream *)> input(b1host::newFileStream(archivePath),
                                                              &b1host::destroyStream);
  if (!input) return false;
  b1host::pinStream(input.get());
  b1host::HostConfig config;
  config.filePath = archivePath;
  b1host::StandInHost host(config);
  try {
    b1::CB1 archive(host.context(), input.get());
    if (archive.Open() != OVERR_OK) return false;
    fillPlaces(archive, places);
  } catch (...) {
    places.clear();
    return false;
  }
  return true;
}

std::vector<size_t> streamGroups(const std::vector<EntryPlace> &places) {
  // A group for each stream start, then joined where bytes may run on.
  std::map<Place, size_t> numbers;
  std::vector<size_t> groups(places.size());
  for (size_t i = 0; i < places.size(); ++i) {
    auto inserted =
        numbers.emplace(Place{places[i].streamVolume, places[i].streamBlock}, numbers.size());
    groups[i] = inserted.first->second;
  }
  std::vector<size_t> parent(numbers.size());
  std::iota(parent.begin(), parent.end(), size_t{0});
  const std::vector<size_t> order = dataOrder(places);
  for (size_t k = 1; k < order.size(); ++k) {
    if (places[order[k]].startsFresh) continue;
    size_t before = rootOf(parent, groups[order[k - 1]]), own = rootOf(parent, groups[order[k]]);
    parent[std::max(before, own)] = std::min(before, own);
  }
  // Renumbered from 0 in the order the groups are first met.
  std::map<size_t, size_t> renumbered;
  for (size_t &group : groups) {
    group = renumbered.emplace(rootOf(parent, group), renumbered.size()).first->second;
  }
  return groups;
}

std::vector<std::vector<size_t>> assignLanes(const std::vector<EntryPlace> &places,
                                             const std::vector<size_t> &groups,
                                             const std::vector<const ArchiveEntry *> &jobs,
                                             unsigned workers) {
  const size_t groupCount =
      groups.empty() ? 0 : *std::max_element(groups.begin(), groups.end()) + 1;
  const std::vector<size_t> positions = positionsByIndex(places);
  // The jobs of each group; a job the places do not know goes with the first.
  std::vector<std::vector<size_t>> groupJobs(std::max<size_t>(groupCount, 1));
  for (size_t at = 0; at < jobs.size(); ++at) {
    if (jobs[at]->folder) continue;
    const size_t position = positionOf(positions, jobs[at]->index);
    groupJobs[position == NOWHERE ? 0 : groups[position]].push_back(at);
  }
  const std::vector<uint64_t> work = groupWork(places, groups, jobs, groupJobs.size());
  std::vector<size_t> used;
  for (size_t group = 0; group < groupJobs.size(); ++group) {
    if (!groupJobs[group].empty()) used.push_back(group);
  }
  std::stable_sort(used.begin(), used.end(), [&](size_t a, size_t b) { return work[a] > work[b]; });
  const size_t laneCount = std::min<size_t>(std::max(workers, 1u), used.size());
  std::vector<std::vector<size_t>> lanes(laneCount);
  std::vector<uint64_t> load(laneCount, 0);
  for (size_t group : used) {
    const size_t lane =
        static_cast<size_t>(std::min_element(load.begin(), load.end()) - load.begin());
    load[lane] += work[group];
    lanes[lane].insert(lanes[lane].end(), groupJobs[group].begin(), groupJobs[group].end());
  }
  for (std::vector<size_t> &lane : lanes) std::sort(lane.begin(), lane.end());
  return lanes;
}

std::vector<std::vector<size_t>> planLanes(const std::string &archivePath,
                                           const std::vector<ArchiveEntry> &entries,
                                           const std::vector<const ArchiveEntry *> &jobs,
                                           unsigned workers) {
  std::vector<size_t> files;
  for (size_t position = 0; position < jobs.size(); ++position) {
    if (!jobs[position]->folder) files.push_back(position);
  }
  if (files.empty()) return {};
  const std::vector<std::vector<size_t>> one = {files};
  if (workers <= 1 || files.size() == 1) return one;
  std::vector<EntryPlace> places;
  size_t fileCount = 0;
  for (const ArchiveEntry &entry : entries) fileCount += entry.folder ? 0 : 1;
  // The core must see the archive the module listed.
  if (!readEntryPlaces(archivePath, places) || places.size() != fileCount) return one;
  return assignLanes(places, streamGroups(places), jobs, workers);
}

}  // namespace b1cli
