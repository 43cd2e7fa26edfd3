#include "serialisation/SBRecords.h"

#include <cstdio>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace SB::Records {

const char* const kNewerWorldStateMessage =
    "Cannot read this WorldState, which is from a newer version of Velmora";

FileHandle NewWorldStateMemoryFile() { return FileHandle(new MemoryFileAppenable(), "WorldState"); }

WorldStateSectionTable::WorldStateSectionTable() : sections(NewWorldStateMemoryFile()) {}

void Serialize(StreamWriter& s, const TrackingGraph& graph) {
  Serialize(s, graph.m_version);
  Serialize(s, graph.points);
  Serialize(s, Detail::CountToWrite(graph.links.size()));
  for (const TrackingLink& link : graph.links) Serialize(s, link);
  Serialize(s, graph.tracks);
}

namespace {
// Map entries are read one by one so that a negative count is refused here
// (the general map reader reads none for it).
template <class V>
void ReadKeyedRecords(StreamReader& s, std::map<int64_t, V>& map) {
  int32_t count = 0;
  Serialize(s, count);
  Detail::CheckCount(s, count);
  for (int32_t i = 0; i < count; ++i) {
    int64_t key = 0;
    V value;
    Serialize(s, key);
    Serialize(s, value);
    map.insert_or_assign(key, value);
  }
}
}  // namespace

void Serialize(StreamReader& s, TrackingGraph& graph) {
  graph = TrackingGraph();
  Serialize(s, graph.m_version);
  ReadKeyedRecords(s, graph.points);
  int32_t count = 0;
  Serialize(s, count);
  Detail::CheckCount(s, count);
  for (int32_t i = 0; i < count; ++i) {
    TrackingLink link;
    Serialize(s, link);
    graph.links.insert(link);
  }
  ReadKeyedRecords(s, graph.tracks);
}

void Serialize(StreamWriter& s, const WorldStateSectionTable& table) {
  Serialize(s, WorldStateSectionTable::kSectionCount);
  for (uint64_t offset : table.offsets) Serialize(s, offset);
  Serialize(s, table.sections);
}

void Serialize(StreamReader& s, WorldStateSectionTable& table) {
  uint64_t count = 0;
  Serialize(s, count);
  if (count > WorldStateSectionTable::kSectionCount)
    throw std::runtime_error(kNewerWorldStateMessage);
  // No writer makes an empty table, and there would be no offset to carry
  // forward: such data is damaged.
  if (count == 0)
    throw std::runtime_error("Cannot read this WorldState: its section table has 0 sections");
  std::array<uint64_t, WorldStateSectionTable::kSectionCount> offsets{};
  for (uint64_t i = 0; i < count; ++i) Serialize(s, offsets[i]);
  for (uint64_t i = count; i < WorldStateSectionTable::kSectionCount; ++i)
    offsets[i] = offsets[count - 1];
  // A fresh file, so that no byte of an earlier, longer section buffer
  // survives past the end of the one read.
  FileHandle sections = NewWorldStateMemoryFile();
  Serialize(s, sections);
  // Snapshots come from other participants: a section that starts past the
  // section bytes, or before the one in front of it (a length below zero),
  // would send every later read outside the buffer. The table is refused
  // whole and keeps what it held.
  const uint64_t size = sections.GetSize();
  for (uint64_t i = 0; i < WorldStateSectionTable::kSectionCount; ++i) {
    const char* why = offsets[i] > size                      ? "past the end of"
                      : i > 0 && offsets[i] < offsets[i - 1] ? "before the previous section in"
                                                             : nullptr;
    if (!why) continue;
    char message[200];
    std::snprintf(message, sizeof message,
                  "Cannot read this WorldState: section %llu starts at byte %llu, %s its %llu "
                  "section bytes",
                  static_cast<unsigned long long>(i), static_cast<unsigned long long>(offsets[i]),
                  why, static_cast<unsigned long long>(size));
    Print(LOG_ERROR, "%s", message);
    throw std::runtime_error(message);
  }
  table.offsets = offsets;
  table.sections = sections;
}

}  // namespace SB::Records
