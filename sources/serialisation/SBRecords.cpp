#include "serialisation/SBRecords.h"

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
  for (uint64_t i = 0; i < count; ++i) Serialize(s, table.offsets[i]);
  for (uint64_t i = count; i < WorldStateSectionTable::kSectionCount; ++i)
    table.offsets[i] = table.offsets[count - 1];
  // A fresh file, so that no byte of an earlier, longer section buffer
  // survives past the end of the one read.
  table.sections = NewWorldStateMemoryFile();
  Serialize(s, table.sections);
}

}  // namespace SB::Records
