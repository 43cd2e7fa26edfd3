#include "StateSync/StateSlotTable.h"

#include <cstring>
#include <map>
#include <stdexcept>

#include <glm/mat4x4.hpp>

namespace StateSync {

namespace {

namespace R = SB::Records;

using StringList = std::vector<std::string>;

// Writes section index's default value.
void WriteDefault(StateSlotTable& table, size_t index) {
  switch (index) {
    case 4:
    case 5:
    case 6:
    case 11:
    case 12:
    case 26: table.SetSection(index, StringList(StateSlotTable::kUserCount), true); return;
    case 7: table.SetSection(index, std::vector<R::ColorPoint>(), true); return;
    case 8: table.SetSection(index, std::map<int32_t, int32_t>(), true); return;
    case 9: table.SetSection(index, std::vector<R::Arrow>(), true); return;
    case 10: table.SetSection(index, std::vector<R::Box>(), true); return;
    case 13: table.SetSection(index, std::vector<R::WhiteboardStroke>(), true); return;
    case 14: table.SetSection(index, std::vector<R::AngleAnchor>(), true); return;
    case 15: table.SetSection(index, std::vector<std::vector<R::MeasuringAnchor>>(), true); return;
    case 16:
    case 33: table.SetSection(index, std::map<std::string, float>(), true); return;
    case 17: table.SetSection(index, std::vector<R::MaskStroke>(), true); return;
    case 18: table.SetSection(index, std::vector<std::pair<float, glm::vec3>>(), true); return;
    case 19: table.SetSection(index, std::vector<std::pair<float, float>>(), true); return;
    case 20: table.SetSection(index, std::map<std::string, glm::mat4>(), true); return;
    case 22:
    case 23: table.SetSection(index, Raster(), true); return;
    case 25: table.SetSection(index, std::map<int32_t, R::OnionPointSeries>(), true); return;
    case 27:
      table.SetSection(index, std::vector<R::DrawingNode>(StateSlotTable::kUserCount), true);
      return;
    case 28: table.SetSection(index, std::vector<R::PlacedLabelInfo>(), true); return;
    case 30: table.SetSection(index, std::vector<std::pair<uint16_t, uint32_t>>(), true); return;
    case 31: table.SetSection(index, std::vector<R::PlacedLeaderLabelInfo>(), true); return;
    case 32: table.SetSection(index, StringList(), true); return;
    case 34: table.SetSection(index, R::TrackingGraph(), true); return;
    default: table.SetSection(index, std::string(), true); return;  // 0-3, 21, 24, 29
  }
}

SB::FileHandle CopyOf(const SB::FileHandle& file) {
  const size_t size = file.GetSize();
  SB::FileHandle copy(size ? new SB::MemoryFileAppenable(size) : new SB::MemoryFileAppenable(),
                      "WorldState");
  if (size) std::memcpy(copy.GetPointer(), file.GetPointerConst(), size);
  return copy;
}

}  // namespace

// The default table is the same every time: built once, then copied.
const StateSlotTable& StateSlotTable::Defaults() {
  static const StateSlotTable table{BuildDefaults{}};
  return table;
}

StateSlotTable::StateSlotTable(BuildDefaults) {
  m_writingDefaults = true;
  // Section 24 before 23 gives the same layout as ascending order; kept so
  // that the build order matches the one peers use.
  for (size_t i = 0; i <= 22; ++i) WriteDefault(*this, i);
  WriteDefault(*this, 24);
  WriteDefault(*this, 23);
  for (size_t i = 25; i < kSectionCount; ++i) WriteDefault(*this, i);
  m_writingDefaults = false;
}

StateSlotTable::StateSlotTable() {
  const StateSlotTable& defaults = Defaults();
  offsets = defaults.offsets;
  sections = CopyOf(defaults.sections);
}

StateSlotTable::StateSlotTable(const StateSlotTable& other) : WorldStateSectionTable() {
  offsets = other.offsets;
  sections = CopyOf(other.sections);
}

StateSlotTable& StateSlotTable::operator=(const StateSlotTable& other) {
  offsets = other.offsets;
  sections = other.sections;
  return *this;
}

StateSlotTable& StateSlotTable::operator=(const SB::Records::WorldStateSectionTable& read) {
  offsets = read.offsets;
  sections = read.sections;
  return *this;
}

bool StateSlotTable::HasSection(size_t index) const {
  if (index >= kSectionCount) return false;
  if (index == 0) return offsets[0] != sections.GetSize();
  return offsets[index] != offsets[index - 1];
}

std::string_view StateSlotTable::FindListString(size_t index, size_t entry) const {
  const uint64_t size = SectionSize(index);
  const char* base = sections.GetPointerConst();
  const uint64_t fileSize = sections.GetSize();
  if (size < 4 || !base || offsets[index] > fileSize || size > fileSize - offsets[index]) return {};
  const char* bytes = base + offsets[index];
  // Little-endian Int fields, as the stream writes them.
  const auto readInt = [bytes](uint64_t at) {
    uint32_t value = 0;
    for (int k = 3; k >= 0; --k) value = (value << 8) | static_cast<uint8_t>(bytes[at + k]);
    return static_cast<int32_t>(value);
  };
  const int32_t count = readInt(0);
  if (count < 0 || entry >= static_cast<uint64_t>(count)) return {};
  uint64_t at = 4;
  for (size_t k = 0;; ++k) {
    if (size - at < 4) return {};
    const int32_t length = readInt(at);
    at += 4;
    if (length < 0 || static_cast<uint64_t>(length) > size - at) return {};
    if (k == entry) return std::string_view(bytes + at, static_cast<size_t>(length));
    at += static_cast<uint64_t>(length);
  }
}

uint64_t StateSlotTable::SectionSize(size_t index) const {
  if (!HasSection(index)) return 0;
  const uint64_t end = index + 1 < kSectionCount ? offsets[index + 1] : sections.GetSize();
  return end > offsets[index] ? end - offsets[index] : 0;
}

// A table read from a stream of fewer sections carries its last stored
// offset forward: the last stored section's bytes run to the end of the file
// while the sections after it all start where it starts. Writing one of those
// in place would land on the stored section's bytes, so before such a write
// the missing sections are put at the end of the file with their defaults,
// which makes the table whole again.
void StateSlotTable::CompleteShortTable() {
  size_t first = kSectionCount;  // first section of the carried-forward run
  while (first > 1 && offsets[first - 1] == offsets[first - 2]) --first;
  if (first == kSectionCount) return;
  const uint64_t end = sections.GetSize();
  for (size_t i = first; i < kSectionCount; ++i) offsets[i] = end;
  m_writingDefaults = true;
  try {
    for (size_t i = first; i < kSectionCount; ++i) WriteDefault(*this, i);
  } catch (...) {
    m_writingDefaults = false;
    throw;
  }
  m_writingDefaults = false;
}

void StateSlotTable::ReplaceSection(size_t index, const char* bytes, size_t size, bool insert) {
  (void)insert;
  if (index >= kSectionCount) throw std::out_of_range("world-state section index out of range");
  // Only when the write lands on or after the start of a carried-forward run.
  if (!m_writingDefaults) {
    size_t first = kSectionCount;
    while (first > 1 && offsets[first - 1] == offsets[first - 2]) --first;
    if (first < kSectionCount && index + 1 >= first) CompleteShortTable();
  }
  const uint64_t fileSize = sections.GetSize();
  const uint64_t start = offsets[index];
  const uint64_t offsetsLastBefore = offsets[kSectionCount - 1];
  if (start > fileSize) throw std::out_of_range("world-state section starts past its data");
  if (index + 1 < kSectionCount) {
    const uint64_t end = offsets[index + 1];
    if (end < start || end > fileSize)
      throw std::out_of_range("world-state section ends outside its data");
    // A value of another size moves every later section, whatever the insert
    // flag says: written in place over a section of other size (an empty one
    // included) it would overwrite the start of the next section.
    if (size != end - start) {
      const int64_t delta = static_cast<int64_t>(size) - static_cast<int64_t>(end - start);
      const std::string tail(sections.GetPointerConst() + end,
                             sections.GetPointerConst() + fileSize);
      sections.Seek(static_cast<size_t>(static_cast<int64_t>(end) + delta));
      if (!tail.empty() && !sections.Write(tail.data(), tail.size()))
        throw std::runtime_error("IO Error. Failed on Write of a world-state section");
      for (size_t i = index + 1; i < kSectionCount; ++i)
        offsets[i] = static_cast<uint64_t>(static_cast<int64_t>(offsets[i]) + delta);
    }
  }
  sections.Seek(static_cast<size_t>(start));
  if (size && !sections.Write(bytes, size))
    throw std::runtime_error("IO Error. Failed on Write of a world-state section");
  // A shorter value leaves the old end of the file behind it. The last
  // section runs to the end of the file and the stream form carries the
  // whole file, so that tail would be read back as part of the last value
  // and sent to every peer; cut it off.
  const uint64_t end = index + 1 < kSectionCount
                           ? offsets[kSectionCount - 1] + (fileSize - offsetsLastBefore)
                           : start + size;
  // (Only growable memory files can be shortened; a table over a fixed view
  // keeps its length, as it always did.)
  if (end < sections.GetSize()) sections.Truncate(static_cast<size_t>(end));
}

std::vector<uint8_t> StateSlotTable::StreamBytes() const {
  SB::FileHandle file(new SB::MemoryFileAppenable(), "Sections");
  SB::StreamWriter writer(file);
  SB::Records::Serialize(writer, static_cast<const SB::Records::WorldStateSectionTable&>(*this));
  const auto* p = reinterpret_cast<const uint8_t*>(file.GetPointerConst());
  return std::vector<uint8_t>(p, p + file.GetSize());
}

}  // namespace StateSync
