/*
 * Builds the default world record and converts records to and from their versioned stream form. A
 * table lists runs of values in stream order, and one set of templates walks it in both
 * directions, from group to run to single value, with the stream type choosing between writing and
 * reading. The version stored inside the record decides which groups travel, so the first group,
 * which carries it, has to be read before the others can be judged.
 */
#include "StateSync/WorldRecord.h"

#include "serialisation/SBRecords.h"

namespace StateSync {

namespace {

namespace O = RecordOffset;

enum class Kind : uint8_t { U8, Bool, U16, I32, U32, F32, F64 };

// One run of equal-typed values in the stream form.
struct Run {
  // Position in the raw record, not in the stream, whose order differs: UserCount comes second in
  // the stream but lies at byte 132.
  size_t offset;
  Kind kind;
  // A run may span several adjacent named fields of one type: the 15 I32 values from ShaderVariant
  // at 6440 end at 6500, so they take in CountingPointUniqueID at 6496.
  size_t count;
  size_t stride;  // bytes between entries; 0: the value's own width
};

struct Group {
  int32_t version;  // 0: always
  // Refers to an array that lives as long as kGroups only because Group is an aggregate
  // initialised in place; with a constructor taking the list, it would dangle.
  std::initializer_list<Run> runs;
};

size_t Width(Kind kind) {
  switch (kind) {
    case Kind::U8:
    case Kind::Bool: return 1;
    case Kind::U16: return 2;
    case Kind::I32:
    case Kind::U32:
    case Kind::F32: return 4;
    case Kind::F64: return 8;
  }
  return 1;
}

constexpr size_t kU = WorldRecord::kUserCount;

// The stream form's groups, in stream order; a group is present when the
// stored record version reaches it. Confetti entries are a double and a bool
// 16 bytes apart; they are written as two interleaved runs (see below).
const Group kGroups[] = {
    {0,
     {{O::StateVersion, Kind::U32, 1, 0},
      {O::UserCount, Kind::U32, 1, 0},
      {O::ProjectTransformation, Kind::F32, 16, 0},
      {O::AttachedProjectTransformation, Kind::F32, 16, 0},
      {O::Cutplanes, Kind::F32, 40, 0},
      {O::HeadTransform, Kind::F32, 16 * kU, 0},
      {O::HandleTransformsFirst, Kind::F32, 16 * kU, 0},
      {O::HandleTransformsSecond, Kind::F32, 16 * kU, 0},
      {O::ShaderVariant, Kind::I32, 15, 0},
      {O::ROI, Kind::F32, 6, 0},
      {O::RotationCount, Kind::I32, 1, 0},
      {O::RotationDirection, Kind::F32, 6, 0},
      {O::RecordVersion, Kind::I32, 1, 0}}},
    {2,
     {{O::MeshTransformation, Kind::F32, 16, 0},
      {O::AttachedMeshTransformation, Kind::F32, 16, 0}}},
    {3, {{O::UserColors, Kind::I32, kU, 0}}},
    {4, {{O::ShouldClearWhiteboard, Kind::Bool, 1, 0}, {O::AreMenusOpen, Kind::U32, 1, 0}}},
    {5, {{O::SurfaceGlobalOpacity, Kind::F32, 1, 0}}},
    {6, {{O::UserEmotions, Kind::U8, kU, 0}}},
    {7, {}},  // confetti, handled apart
    {8, {{O::IsRoomOn, Kind::Bool, 1, 0}, {O::SkyboxID, Kind::I32, 1, 0}}},
    {9, {{O::NarrationState, Kind::U8, 1, 0}, {O::InactiveUsers, Kind::Bool, kU, 0}}},
    {10, {{O::MutedUsers, Kind::U32, 1, 0}, {O::PartyMode, Kind::F64, 1, 0}}},
    {11,
     {{O::RoiLocked, Kind::Bool, 1, 0},
      {O::NarrationMenuState, Kind::U16, 1, 0},
      {O::NarrationMenuTransform, Kind::F32, 16, 0}}},
    {12, {{O::NarrationViewerPosition, Kind::F32, 6, 0}}},
    {13, {{O::RoomBrightness, Kind::F32, 1, 0}, {O::UseAutoBrightness, Kind::Bool, 1, 0}}},
    {14, {{O::MVDTransformation, Kind::F32, 16, 0}, {O::MVDAxisIndex, Kind::I32, 4, 0}}},
    {15,
     {{O::AreLeftRadialMenusOpen, Kind::U32, 1, 0},
      {O::AreRightRadialMenusOpen, Kind::U32, 1, 0},
      {O::OverlapMasks, Kind::Bool, 1, 0}}},
    {16, {{O::CutMeshes, Kind::Bool, 1, 0}, {O::MeshCutDistance, Kind::F32, 1, 0}}},
    {17,
     {{O::TimepointID, Kind::U32, 1, 0},
      {O::AttachedTimepointID, Kind::U32, 1, 0},
      {O::IsMoviePlaying, Kind::Bool, 1, 0},
      {O::IsAttachedMoviePlaying, Kind::Bool, 1, 0},
      {O::FrameHz, Kind::U8, 1, 0},
      {O::AttachedFrameHz, Kind::U8, 1, 0}}},
    {18, {{O::MultiTrackingHash, Kind::U8, WorldRecord::kMultiTrackingHashSize, 0}}},
    {19, {{O::FurnitureSettingID, Kind::U8, 1, 0}}},
    {20, {{O::ChairCount, Kind::U8, 1, 0}}},
    {21, {{O::UserAvatarVersions, Kind::U8, kU, 0}}},
    {22, {{O::IsMirrorModeEnabled, Kind::Bool, 1, 0}}},
    {23, {{O::UserAudioBufferMeans, Kind::I32, kU, 0}}},
    {24, {{O::RayCasterTransform, Kind::F32, 16, 0}, {O::IsRayCasterSaved, Kind::Bool, 1, 0}}},
    {25, {{O::DroneCameraTransform, Kind::F32, 16, 0}}},
    {26, {{O::MVDSource, Kind::U8, 1, 0}}},
    {27,
     {{O::LeftRadialMenuSelection, Kind::U8, kU, 0},
      {O::RightRadialMenuSelection, Kind::U8, kU, 0},
      {O::IsShowingMasks, Kind::I32, 1, 0},
      {O::SpinData, Kind::Bool, 1, 0}}},
    {28, {{O::CutplaneAngleOffset, Kind::F32, kU, 0}, {O::HardwareType, Kind::U8, kU, 0}}},
    {29, {{O::MenuPanelVisibility, Kind::U32, 1, 0}}},
    {30, {{O::IsPassthroughModeEnabled, Kind::Bool, 1, 0}}},
    {32, {{O::CutplaneChannels, Kind::U8, WorldRecord::kCutplaneCount, 0}}},
};

// Each value goes through the stream's own typed operation, so a short stream
// fails with the error that names the type.
template <class T>
void Value(SB::StreamWriter& s, const char* record, size_t offset) {
  SB::Serialize(s, WorldRecord::Get<T>(record, offset));
}
// Reads into a local first, so a value the stream fails on leaves its field alone, though fields
// read before it stay changed.
template <class T>
void Value(SB::StreamReader& s, char* record, size_t offset) {
  T value{};
  SB::Serialize(s, value);
  WorldRecord::Set(record, offset, value);
}

template <class S, class Bytes>
void Element(S& s, Bytes* record, Kind kind, size_t offset) {
  switch (kind) {
    case Kind::U8: Value<uint8_t>(s, record, offset); break;
    case Kind::Bool: Value<bool>(s, record, offset); break;
    case Kind::U16: Value<uint16_t>(s, record, offset); break;
    case Kind::I32: Value<int32_t>(s, record, offset); break;
    case Kind::U32: Value<uint32_t>(s, record, offset); break;
    case Kind::F32: Value<float>(s, record, offset); break;
    case Kind::F64: Value<double>(s, record, offset); break;
  }
}

template <class S, class Bytes>
void GroupFields(S& s, Bytes* record, const Group& group) {
  // This group has no runs in the table, so its layout is spelled out here: user 1 has the double
  // at 6869 and the bool at 6877, and the 7 bytes after that never reach the stream.
  if (group.version == 7) {
    for (size_t u = 0; u < kU; ++u) {
      Element(s, record, Kind::F64, O::ConfettiBuffer + 16 * u);
      Element(s, record, Kind::Bool, O::ConfettiBuffer + 16 * u + 8);
    }
    return;
  }
  for (const Run& run : group.runs) {
    // UserAudioBufferMeans has stride 0 and so steps by 4: its 32 entries start at 7850 and end at
    // 7978, where RayCasterTransform begins.
    const size_t stride = run.stride ? run.stride : Width(run.kind);
    for (size_t i = 0; i < run.count; ++i) Element(s, record, run.kind, run.offset + i * stride);
  }
}

template <class T>
void Fill(char* record, size_t offset, size_t count, T value) {
  for (size_t i = 0; i < count; ++i) WorldRecord::Set(record, offset + i * sizeof(T), value);
}

}  // namespace

void WorldRecord::ThrowOutside() {
  throw std::out_of_range("world record field outside the 8220-byte record");
}

WorldRecord::WorldRecord() {
  // Also clears the gaps that no field covers, which would otherwise hold indeterminate bytes.
  // Matrices not set below, such as MeshTransformation, stay all zero, not identity.
  bytes.fill(0);
  char* r = bytes.data();
  glm::mat4 projection(1.0f);
  projection[3][3] = 1.2f;
  Set(r, O::ProjectTransformation, projection);
  Set(r, O::AttachedProjectTransformation, projection);
  // Stops one short of the 15-value stream run, so CountingPointUniqueID stays 0.
  Fill<int32_t>(r, O::ShaderVariant, 14, -1);  // 6440 to 6492: variants, ids, matrices, palettes
  Set<int32_t>(r, O::RecordVersion, kCurrentVersion);
  Set<uint32_t>(r, O::UserColors, 0xFFDDDDDDu);
  Set<bool>(r, O::IsRoomOn, true);
  Set<int32_t>(r, O::SkyboxID, -1);
  Set<float>(r, O::RoomBrightness, 1.0f);
  Set<bool>(r, O::UseAutoBrightness, true);
  Set<int32_t>(r, O::IsShowingMasks, 60);
  Set(r, O::DroneCameraTransform, glm::mat4(1.0f));
  // The explicit type sets the entry size: a plain 6 would be deduced as int and step by 4 bytes,
  // running past the record's end.
  Fill<uint8_t>(r, O::HardwareType, kUserCount, 6);
  Fill<uint8_t>(r, O::CutplaneChannels, kCutplaneCount, 15);
}

void Serialize(SB::StreamWriter& s, const WorldRecord& record) {
  // Taken from the record, not from kCurrentVersion: a record at version 20 is written without the
  // groups of 21 and later, and a reader finds that same version in the first group.
  const int32_t version = record.Version();
  for (const Group& group : kGroups)
    if (group.version <= version) GroupFields(s, record.bytes.data(), group);
  // Kept symmetric with the reader; a writing stream never reads.
  if (s.m_isReading && version > WorldRecord::kCurrentVersion)
    throw std::runtime_error(SB::Records::kNewerWorldStateMessage);
}

void Serialize(SB::StreamReader& s, WorldRecord& record) {
  GroupFields(s, record.bytes.data(), kGroups[0]);
  // Valid only now that the first group has filled in RecordVersion; earlier it would be the
  // version the record held on entry.
  const int32_t version = record.Version();
  for (size_t g = 1; g < std::size(kGroups); ++g)
    if (kGroups[g].version <= version) GroupFields(s, record.bytes.data(), kGroups[g]);
  // Checked last, so the record has already been overwritten when this throws; a caller that must
  // keep its old values reads into a temporary record.
  if (s.m_isReading && version > WorldRecord::kCurrentVersion)
    throw std::runtime_error(SB::Records::kNewerWorldStateMessage);
}

}  // namespace StateSync
