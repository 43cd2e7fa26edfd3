/*
 * Manages the buffers behind a shared world state and moves the whole state through a stream.
 * Reset swaps in new buffers instead of clearing the old ones, so other states sharing those are
 * untouched; DeepCopy and the stream reader both rely on this before they fill a state. Record
 * fields are changed in place, while a section is re-encoded as a whole.
 */
#include "StateSync/WorldState.h"

#include <cstring>
#include <exception>

#include "SBFramework/SBFileSystem/SBMemoryFile.h"

namespace StateSync {

namespace {

SB::FileHandle NewFile(size_t size) {
  return SB::FileHandle(size ? new SB::MemoryFileAppenable(size) : new SB::MemoryFileAppenable(),
                        "WorldState");
}

const WorldRecord& DefaultRecord() {
  static const WorldRecord record;
  return record;
}

using Snapshot = SB::Records::WorldStateSnapshot<WorldRecord>;

}  // namespace

WorldState::WorldState(const WorldState& other)
    : m_record(other.m_record),
      m_recordBytes(other.m_recordBytes),
      m_userAudio(other.m_userAudio),
      m_imageName(other.m_imageName),
      m_image(other.m_image),
      m_slots(other.m_slots),
      m_changed(other.m_changed) {}

WorldState& WorldState::operator=(const WorldState& other) {
  if (this == &other) return *this;
  m_record = other.m_record;
  // Has to change together with m_record: it points into that file's bytes and would dangle once
  // the old file went with its last handle.
  m_recordBytes = other.m_recordBytes;
  m_userAudio = other.m_userAudio;
  m_imageName = other.m_imageName;
  m_image = other.m_image;
  m_slots = other.m_slots;  // shares the file
  m_changed = other.m_changed;
  return *this;
}

void WorldState::Reset() {
  // Fixed in size, so its bytes stay where m_recordBytes points.
  m_record = SB::FileHandle(new SB::MemoryFileCopy(nullptr, WorldRecord::kSize), "WorldState");
  m_recordBytes = m_record.GetPointer();
  std::memcpy(m_recordBytes, DefaultRecord().bytes.data(), WorldRecord::kSize);
  m_userAudio = NewFile(kAudioAreaSize);
  std::memset(m_userAudio.GetPointer(), 0, kAudioAreaSize);
  m_slots = StateSlotTable();  // a table of its own
  m_imageName.clear();
  m_image = NewFile(0);
  m_changed = false;
}

// The target must be a different state, as Reset would replace this one's contents before they are
// copied.
void WorldState::DeepCopy(WorldState& target) const {
  target.Reset();
  std::memcpy(target.m_recordBytes, GetRecordData(), WorldRecord::kSize);
  // The copy constructor duplicates the bytes and the assignment then shares the temporary's file;
  // assigning m_slots directly would tie both states to one file.
  target.m_slots = StateSlotTable(m_slots);
  target.m_imageName = m_imageName;
  target.m_image = m_image;
}

std::pair<glm::vec3, glm::vec3> WorldState::GetROI() const {
  return {GetRecordValue<glm::vec3>(RecordOffset::ROI),
          GetRecordValue<glm::vec3>(RecordOffset::ROI + 12)};
}

void WorldState::SetROI(const std::pair<glm::vec3, glm::vec3>& box) {
  SetRecordValue(RecordOffset::ROI, box.first);
  SetRecordValue(RecordOffset::ROI + 12, box.second);
}

// An absent section leaves the text empty; a damaged one throws, unlike in GetWhiteboardStrokes.
std::string WorldState::GetShaderUniforms() const {
  std::string text;
  m_slots.GetSection(2, text);
  return text;
}

std::string WorldState::GetAttachedShaderUniforms() const {
  std::string text;
  m_slots.GetSection(3, text);
  return text;
}

std::vector<SB::Records::WhiteboardStroke> WorldState::GetWhiteboardStrokes() const {
  std::vector<SB::Records::WhiteboardStroke> strokes;
  try {
    m_slots.GetSection(13, strokes);
  } catch (const std::exception&) {
    strokes.clear();
  }
  return strokes;
}

// Decodes and re-encodes the whole list for each stroke. A damaged list reads as empty, so the new
// stroke then becomes its only entry.
void WorldState::AddWhiteboardStroke(const SB::Records::WhiteboardStroke& stroke) {
  std::vector<SB::Records::WhiteboardStroke> strokes = GetWhiteboardStrokes();
  strokes.push_back(stroke);
  m_slots.SetSection(13, strokes);
}

void Serialize(SB::StreamWriter& s, const WorldState& state) {
  Snapshot snapshot;
  std::memcpy(snapshot.global.bytes.data(), state.GetRecordData(), WorldRecord::kSize);
  snapshot.sections.offsets = state.GetSlots().offsets;
  snapshot.sections.sections = state.GetSlots().sections;
  snapshot.trailerText = state.GetSupplementalImageName();
  snapshot.trailerFile = state.GetSupplementalImage();
  SB::Records::Serialize(s, snapshot);
}

void Serialize(SB::StreamReader& s, WorldState& state) {
  // The snapshot reader starts from the default record and takes nothing
  // over until the whole state was read.
  Snapshot snapshot;
  SB::Records::Serialize(s, snapshot);
  // Comes before the copy, which would otherwise write into a record shared with other states. It
  // also zeroes the voice area and clears the changed flag.
  state.Reset();
  std::memcpy(state.m_recordBytes, snapshot.global.bytes.data(), WorldRecord::kSize);
  state.m_slots = snapshot.sections;
  state.m_imageName = snapshot.trailerText;
  state.m_image = snapshot.trailerFile;
}

}  // namespace StateSync
