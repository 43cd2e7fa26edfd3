/*
 * Decodes one section of the shared world state, or a whole file, as counted name and value pairs
 * into the caller's map. The world-state readers first copy the section's bytes into a memory file
 * of their own and return early when that gives no valid handle. The whole-file reader needs no
 * copy; it rewinds the handle and uses the same decoding loop.
 */
#include "Foundation/LearningModules/WorldStateSections.h"

#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/WorldState.h"
#include "serialisation/SBSerialisation.h"

namespace {

// The section's own bytes, so that a short section cannot read its
// neighbour's. Empty handle for a section without a value.
SB::FileHandle WorldStateSectionBytes(const StateSync::WorldState& state, size_t section) {
  const StateSync::StateSlotTable& slots = state.GetSlots();
  // The range test comes first, so HasSection is never asked about an index outside the table.
  if (section >= StateSync::StateSlotTable::kSectionCount || !slots.HasSection(section))
    return SB::FileHandle();
  const uint64_t offset = slots.offsets[section];
  const uint64_t size = slots.SectionSize(section);
  const char* bytes = slots.sections.GetPointerConst();
  // With offset 100 and size 40, a buffer of 120 bytes gives an empty handle (140 > 120).
  if (!bytes || offset + size > slots.sections.GetSize()) return SB::FileHandle();
  return SB::FileHandle(new SB::MemoryFileCopy(bytes + offset, static_cast<size_t>(size)),
                        "worldStateSection");
}

template <class T>
void WorldStateSectionRead(SB::StreamReader& reader, std::map<std::string, T>& map) {
  int32_t count = 0;
  SB::Serialize(reader, count);
  // A zero or negative count reads no entries.
  for (int32_t i = 0; i < count; ++i) {
    std::string name;
    SB::Serialize(reader, name);
    T value{};
    SB::Serialize(reader, value);
    // Stored entry by entry: if a later read throws, the earlier entries stay in the map.
    map[name] = value;
  }
}

}  // namespace

namespace SBSerialisation {

void ReadStringFloatMap(const StateSync::WorldState& state, size_t section,
                        std::map<std::string, float>& map) {
  SB::FileHandle bytes = WorldStateSectionBytes(state, section);
  if (!bytes.Valid()) return;
  SB::StreamReader reader(bytes);
  WorldStateSectionRead(reader, map);
}

void ReadStringMat4Map(const StateSync::WorldState& state, size_t section,
                       std::map<std::string, glm::mat4>& map) {
  SB::FileHandle bytes = WorldStateSectionBytes(state, section);
  if (!bytes.Valid()) return;
  SB::StreamReader reader(bytes);
  WorldStateSectionRead(reader, map);
}

void ReadStringFloatMap(SB::FileHandle& file, std::map<std::string, float>& map) {
  file.Seek(0);
  SB::StreamReader reader(file);
  WorldStateSectionRead(reader, map);
}

}  // namespace SBSerialisation
