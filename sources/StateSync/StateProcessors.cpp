/*
 * Decodes state records into a WorldState: each processor class reads one form of payload and
 * writes it to the fixed record, to a numbered section, to the voice area or to a supplemental
 * image. kRows ties an identifier to a name and a factory, and Register turns that table into an
 * owning map, a flat pointer array and the names text with its SHA-256. A record with its leading
 * identifier enters through ProcessState; callers that already know the identifier use Find or
 * GetTable and pass the payload alone. The processor classes declare no fields, so what they
 * change lives in the WorldState they are given, which for diverted global records is the
 * registry's scratch state. The registry is filled on first use, through Registered.
 */
#include "StateSync/StateProcessors.h"

#include <array>
#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "Foundation/Voxels/RasterSerialisation.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "StateSync/FixedFormProcessors.h"
#include "StateSync/WorldState.h"
#include "crypto/SHA256.h"
#include "serialisation/SBByteReader.h"
#include "serialisation/SBRecords.h"

namespace {

namespace O = StateSync::RecordOffset;
namespace R = SB::Records;
using StateSync::WorldRecord;
using StateSync::WorldState;
// The processors a replay decodes without a virtual call live in that
// header; this table registers those very classes.
using StateSync::FixedForm::Decoder;
using StateSync::FixedForm::HandleTransforms;
using StateSync::FixedForm::kUsers;
using StateSync::FixedForm::ProjectMatrix;
using StateSync::FixedForm::Read;
using StateSync::FixedForm::Skip;
using StateSync::FixedForm::UserRecordValue;
using StateSync::FixedForm::ValidUser;

// Gives a payload of N floats a type of its own, so that RecordValue can take it like any scalar:
// ROI is registered as Floats<6>.
template <size_t N>
using Floats = std::array<float, N>;
using HashBytes = std::array<uint8_t, WorldRecord::kMultiTrackingHashSize>;

// Lets Apply bodies take raw bytes from either stream under one name. Failure comes back as false,
// so the caller has to raise the error itself, as UserAudioBuffer does.
bool ReadRaw(SB::StreamReader& s, char* buffer, size_t size) {
  return s.GetHandle().Read(buffer, size);
}
bool ReadRaw(SB::ByteReader& s, char* buffer, size_t size) { return s.Read(buffer, size); }

// ---- Record values ----

template <class T, size_t Offset>
class RecordValue : public Decoder<RecordValue<T, Offset>, IStateProcessorGlobal> {
 public:
  // The value is complete before the record is touched, so a read that throws leaves the old value
  // in place.
  template <class Stream>
  static void Apply(WorldState* state, Stream& s) {
    const T value = Read<T>(s);
    state->SetRecordValue(Offset, value);
  }
};

// A per-user state whose payload has no user slot: the whole value.
template <class T, size_t Offset>
class UserWholeValue : public Decoder<UserWholeValue<T, Offset>, IStateProcessorUser> {
 public:
  // Writes just as RecordValue does; the difference is the user base class. AreMenusOpen, a
  // uint32_t, therefore replaces all 32 bits in one record, where UserBit changes a single one.
  template <class Stream>
  static void Apply(WorldState* state, Stream& s) {
    const T value = Read<T>(s);
    state->SetRecordValue(Offset, value);
  }
};

// Bit (u mod 32) of a 32-bit set, the other bits kept.
template <size_t Offset>
class UserBit : public Decoder<UserBit<Offset>, IStateProcessorUser> {
 public:
  // Unlike the other slot-addressed states, a slot out of range is wrapped instead of skipped: 33
  // addresses bit 1, and -1, taken as unsigned, bit 31. The modulo also keeps the shift below 32,
  // beyond which it would be undefined.
  template <class Stream>
  static void Apply(WorldState* state, Stream& s) {
    const int32_t u = Read<int32_t>(s);
    const bool on = Read<bool>(s);
    const uint32_t bit = 1u << (static_cast<uint32_t>(u) % kUsers);
    // The set is shared by all users, so it is read, changed in one bit and written back. With
    // bits 0 and 2 set (5), switching user 2 off gives 5 & ~4 = 1.
    uint32_t set = state->GetRecordValue<uint32_t>(Offset);
    set = on ? set | bit : set & ~bit;
    state->SetRecordValue(Offset, set);
  }
};

// A slot in the record is 16 bytes wide: the time at 0, the flag at 8, and the other 7 bytes left
// as they were. User 2 thus writes at 32 and 40 from the start of the area.
class ConfettiBuffer : public Decoder<ConfettiBuffer, IStateProcessorUser> {
 public:
  template <class Stream>
  static void Apply(WorldState* state, Stream& s) {
    const int32_t u = Read<int32_t>(s);
    // 9 is the time (8 bytes) and the flag (1), so the stream ends at the same place as for a
    // valid slot. Keep it in step with the reads below.
    if (!ValidUser(u)) return Skip(s, 9);
    const double time = Read<double>(s);
    const bool on = Read<bool>(s);
    state->SetRecordValue(O::ConfettiBuffer + 16 * static_cast<size_t>(u), time);
    state->SetRecordValue(O::ConfettiBuffer + 16 * static_cast<size_t>(u) + 8, on);
  }
};

// A list whose first entries (at most Count) go to the record; entries past
// the list's end keep their values.
template <class T, size_t Offset, size_t Count>
class FirstEntries : public IStateProcessorGlobal {
 public:
  // The list is decoded in full even when it is longer than Count, so the stream still ends after
  // the payload.
  void UpdateState(WorldState* state, SB::FileHandle record) override {
    SB::StreamReader s(record);
    const std::vector<T> list = Read<std::vector<T>>(s);
    // Both bounds matter: the list's own size, and Count, past which the write would land in
    // whatever follows in the record. A list of two writes entries 0 and 1 only, and an empty list
    // changes nothing.
    for (size_t i = 0; i < list.size() && i < Count; ++i)
      state->SetRecordValue(Offset + sizeof(T) * i, list[i]);
  }
};
using Cutplanes = FirstEntries<glm::vec4, O::Cutplanes, WorldRecord::kCutplaneCount>;
using CutplaneChannels = FirstEntries<uint8_t, O::CutplaneChannels, WorldRecord::kCutplaneCount>;

// Keeps the latest voice chunk of each user in the state's separate voice area, one block of
// kAudioBlockSize bytes per slot. A block holds the samples first, padded with zeros, and the
// chunk's time right after the kAudioSampleBytes of sample space.
class UserAudioBuffer : public Decoder<UserAudioBuffer, IStateProcessorUser> {
 public:
  template <class Stream>
  static void Apply(WorldState* state, Stream& s) {
    const int32_t u = Read<int32_t>(s);
    const double time = Read<double>(s);
    const int32_t n = Read<int32_t>(s);
    // Negative, or more than the record holds: the read error, before
    // anything is taken.
    SB::Detail::CheckCount(s, n);
    // The check above has ruled out a negative count, so the cast cannot wrap to a huge size.
    const size_t count = static_cast<size_t>(n);
    // More samples than a block holds: the block is skipped whole.
    if (!ValidUser(u) || count > WorldState::kAudioSampleBytes) {
      // Peer data: a chunk that fits no block is dropped, not trusted.
      Print(LOG_WARNING, "UserAudioBuffer of %zu bytes for slot %d ignored", count, int(u));
      // Steps over the samples, so that the bytes reported as used cover the whole chunk although
      // nothing was stored.
      return Skip(s, count);
    }
    // Zeroed first, so a chunk shorter than its predecessor leaves none of the older samples
    // behind. A chunk with no samples still stores a silent block with its time.
    std::array<char, WorldState::kAudioBlockSize> block{};
    // Samples go to the local block, not straight to the voice area, so a failed read leaves the
    // user's previous block whole.
    if (count && !ReadRaw(s, block.data(), count)) SB::Detail::ThrowStreamError("Read", __LINE__);
    std::memcpy(block.data() + WorldState::kAudioSampleBytes, &time, sizeof time);
    SB::FileHandle& audio = state->GetUserAudio();
    const size_t at = WorldState::kAudioBlockSize * static_cast<size_t>(u);
    // The copy below goes through a bare pointer and checks nothing, so the end of the block is
    // tested here: slot 3 needs an area of at least four blocks.
    if (audio.GetSize() < at + block.size())
      throw std::out_of_range("the world state's voice area is smaller than 32 blocks");
    std::memcpy(audio.GetPointer() + at, block.data(), block.size());
  }
};

// ---- Sections ----

template <class T, size_t Index>
class SectionValue : public IStateProcessorGlobal {
 public:
  // Replaces the section outright with no merging, so the payload has to carry the complete list,
  // map or text. It is read before the section is set, so a read that throws keeps the old
  // content.
  void UpdateState(WorldState* state, SB::FileHandle record) override {
    SB::StreamReader s(record);
    const T value = Read<T>(s);
    state->SetSection(Index, value);
  }
};

// For states whose records each carry one new element, such as a whiteboard or mask stroke.
// Applying the same record twice adds the element twice.
template <class T, size_t Index>
class AppendToSection : public IStateProcessorGlobal {
 public:
  // The whole list is fetched and stored again for a single new element, so the cost of a record
  // grows with the number of elements already held.
  void UpdateState(WorldState* state, SB::FileHandle record) override {
    SB::StreamReader s(record);
    const T value = Read<T>(s);
    std::vector<T> list;
    state->GetSection(Index, list);
    list.push_back(value);
    state->SetSection(Index, list);
  }
};

// A per-user list read from the section, padded to one entry per slot (a
// list from an older stream may be shorter).
template <class T>
std::vector<T> UserList(const WorldState* state, size_t index) {
  // Gives the callers a list that any valid slot can index.
  std::vector<T> list;
  state->GetSection(index, list);
  // Grows only: a list of 5 becomes 32 entries with the new ones default-made (empty for strings),
  // while one already longer than 32 keeps its extra entries.
  if (list.size() < kUsers) list.resize(kUsers);
  return list;
}

// One text per user, kept as a list in the section. A record replaces the text of its own slot and
// stores the others back unchanged.
template <size_t Index>
class UserSectionString : public IStateProcessorUser {
 public:
  void UpdateState(WorldState* state, SB::FileHandle record) override {
    SB::StreamReader s(record);
    const int32_t u = Read<int32_t>(s);
    // The text is read before the slot is judged because its length is known only from the stream;
    // there is no fixed size to skip. An invalid slot then leaves the section alone, with the
    // payload still consumed.
    std::string value = Read<std::string>(s);
    if (!ValidUser(u)) return;
    std::vector<std::string> list = UserList<std::string>(state, Index);
    list[static_cast<size_t>(u)] = std::move(value);
    state->SetSection(Index, list);
  }
};

// Two texts for one user, stored in two parallel sections: the first in 4, the second in 5, at the
// same index.
class ToolNames : public IStateProcessorUser {
 public:
  void UpdateState(WorldState* state, SB::FileHandle record) override {
    SB::StreamReader s(record);
    const int32_t u = Read<int32_t>(s);
    std::string first = Read<std::string>(s);
    // Both texts are in hand before either section changes, so a payload cut off in the second one
    // cannot leave the two sections out of step.
    std::string second = Read<std::string>(s);
    if (!ValidUser(u)) return;
    std::vector<std::string> list = UserList<std::string>(state, 4);
    list[static_cast<size_t>(u)] = std::move(first);
    state->SetSection(4, list);
    list = UserList<std::string>(state, 5);
    list[static_cast<size_t>(u)] = std::move(second);
    state->SetSection(5, list);
  }
};

// Keeps one node per user slot in section 27; a new record overwrites that user's node. It is
// based on the global interface although its payload names a slot, and the base, not the payload,
// is what ProcessState goes by when it diverts.
class DrawingPoints : public IStateProcessorGlobal {
 public:
  void UpdateState(WorldState* state, SB::FileHandle record) override {
    SB::StreamReader s(record);
    const int32_t u = Read<int32_t>(s);
    // Read ahead of the slot check so that a record with an invalid slot is still consumed to its
    // end.
    const R::DrawingNode node = Read<R::DrawingNode>(s);
    if (!ValidUser(u)) return;
    std::vector<R::DrawingNode> list = UserList<R::DrawingNode>(state, 27);
    list[static_cast<size_t>(u)] = node;
    state->SetSection(27, list);
  }
};

// Holds a matrix only for meshes that have been moved: a name missing from the map stands for the
// identity, which keeps the section small.
class IndependentMeshTransforms : public IStateProcessorGlobal {
 public:
  void UpdateState(WorldState* state, SB::FileHandle record) override {
    SB::StreamReader s(record);
    const std::string name = Read<std::string>(s);
    const glm::mat4 matrix = Read<glm::mat4>(s);
    std::map<std::string, glm::mat4> map;
    state->GetSection(20, map);
    // An exact comparison, so a matrix that is off from the identity by rounding stays as an
    // entry. Erasing a name that is not there does nothing.
    if (matrix == glm::mat4(1.0f))
      map.erase(name);
    else
      map[name] = matrix;
    state->SetSection(20, map);
  }
};

// Builds a list of distinct mesh names in order of arrival: the records "a", "b", "a" leave "a",
// "b".
class ProjectMeshes : public IStateProcessorGlobal {
 public:
  void UpdateState(WorldState* state, SB::FileHandle record) override {
    SB::StreamReader s(record);
    const std::string name = Read<std::string>(s);
    std::vector<std::string> list;
    state->GetSection(32, list);
    // A name that is a lone tab is a command, not a mesh: it empties the list.
    if (name == "\t") {
      list.clear();
    } else {
      // A name already held ends the call without storing the section again. ProcessState still
      // marks the state as new, since it cannot tell that nothing changed.
      for (const std::string& held : list)
        if (held == name) return;
      list.push_back(name);
    }
    state->SetSection(32, list);
  }
};

// Maps mesh names to opacities, the last record for a name winning. It shares the lone-tab
// convention of ProjectMeshes, but the two lists are cleared separately, each by its own record.
class MeshOpacities : public IStateProcessorGlobal {
 public:
  void UpdateState(WorldState* state, SB::FileHandle record) override {
    SB::StreamReader s(record);
    const std::string name = Read<std::string>(s);
    // The payload carries a value in either case, so it is read even when the name turns out to be
    // the clearing tab and the value goes unused.
    const float value = Read<float>(s);
    std::map<std::string, float> map;
    state->GetSection(33, map);
    if (name == "\t")
      map.clear();
    else
      map[name] = value;
    state->SetSection(33, map);
  }
};

// The payload is a name followed by an embedded file, which is handed to the state under that name
// instead of going into a section.
class SupplementalImage : public IStateProcessorGlobal {
 public:
  void UpdateState(WorldState* state, SB::FileHandle record) override {
    SB::StreamReader s(record);
    const std::string name = Read<std::string>(s);
    // A fresh in-memory file per record, so the embedded bytes are collected apart from the
    // record's own handle and do not depend on it later.
    SB::FileHandle image(new SB::MemoryFileAppenable(), "SupplementalImage");
    SB::Serialize(s, image);
    state->SetSupplementalImage(name, image);
  }
};

// Gives every processor class a plain function of one signature, whose address can stand in kRows.
// The caller owns the result; Register puts it into a unique_ptr at once.
template <class P>
IStateProcessor* Make() {
  return new P;
}

// One registration. The name is more than a label: it goes into the hashed text, so respelling it
// changes the processor hash.
struct Row {
  IStateProcessor::Types type;
  const char* name;
  IStateProcessor* (*make)();
};

// Registration order: the order of this table makes the processor hash.
const Row kRows[] = {
    {IStateProcessor::ProjectTransformation, "ProjectTransformation",
     &Make<ProjectMatrix<O::ProjectTransformation>>},
    {IStateProcessor::AttachedProjectTransformation, "AttachedProjectTransformation",
     &Make<ProjectMatrix<O::AttachedProjectTransformation>>},
    {IStateProcessor::OpenedProject, "OpenedProject", &Make<SectionValue<std::string, 0>>},
    {IStateProcessor::AttachedProject, "AttachedProject", &Make<SectionValue<std::string, 1>>},
    {IStateProcessor::Cutplanes, "Cutplanes", &Make<Cutplanes>},
    {IStateProcessor::HeadTransform, "HeadTransform",
     &Make<UserRecordValue<glm::mat4, O::HeadTransform>>},
    {IStateProcessor::HandleTransforms, "HandleTransforms", &Make<HandleTransforms>},
    {IStateProcessor::ToolNames, "ToolNames", &Make<ToolNames>},
    {IStateProcessor::UserGeometry, "UserGeometry", &Make<UserSectionString<6>>},
    {IStateProcessor::UserAudioBuffer, "UserAudioBuffer", &Make<UserAudioBuffer>},
    {IStateProcessor::CountingPointUniqueID, "CountingPointUniqueID",
     &Make<RecordValue<int32_t, O::CountingPointUniqueID>>},
    {IStateProcessor::ROI, "ROI", &Make<RecordValue<Floats<6>, O::ROI>>},
    {IStateProcessor::ShaderVariant, "ShaderVariant",
     &Make<RecordValue<int32_t, O::ShaderVariant>>},
    {IStateProcessor::ShaderUniforms, "ShaderUniforms", &Make<SectionValue<std::string, 2>>},
    {IStateProcessor::ShaderRenderID, "ShaderRenderID",
     &Make<RecordValue<int32_t, O::ShaderRenderID>>},
    {IStateProcessor::ColorMatrix, "ColorMatrix", &Make<RecordValue<glm::ivec4, O::ColorMatrix>>},
    {IStateProcessor::ColorPalette, "ColorPalette", &Make<RecordValue<int32_t, O::ColorPalette>>},
    {IStateProcessor::PaletteHash, "PaletteHash", &Make<SectionValue<std::string, 21>>},
    {IStateProcessor::AttachedShaderVariant, "AttachedShaderVariant",
     &Make<RecordValue<int32_t, O::AttachedShaderVariant>>},
    {IStateProcessor::AttachedShaderUniforms, "AttachedShaderUniforms",
     &Make<SectionValue<std::string, 3>>},
    {IStateProcessor::AttachedShaderRenderID, "AttachedShaderRenderID",
     &Make<RecordValue<int32_t, O::AttachedShaderRenderID>>},
    {IStateProcessor::AttachedColorMatrix, "AttachedColorMatrix",
     &Make<RecordValue<glm::ivec4, O::AttachedColorMatrix>>},
    {IStateProcessor::AttachedColorPalette, "AttachedColorPalette",
     &Make<RecordValue<int32_t, O::AttachedColorPalette>>},
    {IStateProcessor::AttachedPaletteHash, "AttachedPaletteHash",
     &Make<SectionValue<std::string, 24>>},
    {IStateProcessor::PaletteRaster, "PaletteRaster", &Make<SectionValue<Raster, 22>>},
    {IStateProcessor::AttachedPaletteRaster, "AttachedPaletteRaster",
     &Make<SectionValue<Raster, 23>>},
    {IStateProcessor::CountingPoints, "CountingPoints",
     &Make<SectionValue<std::vector<R::ColorPoint>, 7>>},
    {IStateProcessor::CountingPointColorMap, "CountingPointColorMap",
     &Make<SectionValue<std::map<int32_t, int32_t>, 8>>},
    {IStateProcessor::ArrowDecorations, "ArrowDecorations",
     &Make<SectionValue<std::vector<R::Arrow>, 9>>},
    {IStateProcessor::BoxDecorations, "BoxDecorations",
     &Make<SectionValue<std::vector<R::Box>, 10>>},
    {IStateProcessor::UserNames, "UserNames", &Make<UserSectionString<11>>},
    {IStateProcessor::UserAffiliations, "UserAffiliations", &Make<UserSectionString<12>>},
    {IStateProcessor::UserColors, "UserColors", &Make<UserRecordValue<int32_t, O::UserColors>>},
    {IStateProcessor::MeshTransformation, "MeshTransformation",
     &Make<RecordValue<glm::mat4, O::MeshTransformation>>},
    {IStateProcessor::AttachedMeshTransformation, "AttachedMeshTransformation",
     &Make<RecordValue<glm::mat4, O::AttachedMeshTransformation>>},
    {IStateProcessor::WhiteboardStrokes, "WhiteboardStrokes",
     &Make<AppendToSection<R::WhiteboardStroke, 13>>},
    {IStateProcessor::ShouldClearWhiteboard, "ShouldClearWhiteboard",
     &Make<RecordValue<bool, O::ShouldClearWhiteboard>>},
    {IStateProcessor::AreMenusOpen, "AreMenusOpen",
     &Make<UserWholeValue<uint32_t, O::AreMenusOpen>>},
    {IStateProcessor::SupplementalImage, "SupplementalImage", &Make<SupplementalImage>},
    {IStateProcessor::AngleMeasurements, "AngleMeasurements",
     &Make<SectionValue<std::vector<R::AngleAnchor>, 14>>},
    {IStateProcessor::LengthMeasurements, "LengthMeasurements",
     &Make<SectionValue<std::vector<std::vector<R::MeasuringAnchor>>, 15>>},
    {IStateProcessor::Labels, "Labels", &Make<SectionValue<std::vector<R::PlacedLabelInfo>, 28>>},
    {IStateProcessor::LeaderLabels, "LeaderLabels",
     &Make<SectionValue<std::vector<R::PlacedLeaderLabelInfo>, 31>>},
    {IStateProcessor::SelectedMesh, "SelectedMesh", &Make<SectionValue<std::string, 29>>},
    {IStateProcessor::SurfaceTagOpacities, "SurfaceTagOpacities",
     &Make<SectionValue<std::map<std::string, float>, 16>>},
    {IStateProcessor::SurfaceGlobalOpacity, "SurfaceGlobalOpacity",
     &Make<RecordValue<float, O::SurfaceGlobalOpacity>>},
    {IStateProcessor::TransferFunctionColors, "TransferFunctionColors",
     &Make<SectionValue<std::vector<std::pair<float, glm::vec3>>, 18>>},
    {IStateProcessor::TransferFunctionOpacity, "TransferFunctionOpacity",
     &Make<SectionValue<std::vector<std::pair<float, float>>, 19>>},
    {IStateProcessor::UserEmotions, "UserEmotions",
     &Make<UserRecordValue<uint8_t, O::UserEmotions>>},
    {IStateProcessor::ConfettiBuffer, "ConfettiBuffer", &Make<ConfettiBuffer>},
    {IStateProcessor::IsRoomOn, "IsRoomOn", &Make<RecordValue<bool, O::IsRoomOn>>},
    {IStateProcessor::FurnitureSettingID, "FurnitureSettingID",
     &Make<RecordValue<uint8_t, O::FurnitureSettingID>>},
    {IStateProcessor::ChairCount, "ChairCount", &Make<RecordValue<uint8_t, O::ChairCount>>},
    {IStateProcessor::SkyboxID, "SkyboxID", &Make<RecordValue<int32_t, O::SkyboxID>>},
    {IStateProcessor::NarrationState, "NarrationState",
     &Make<RecordValue<uint8_t, O::NarrationState>>},
    {IStateProcessor::NarrationMenuState, "NarrationMenuState",
     &Make<RecordValue<uint16_t, O::NarrationMenuState>>},
    {IStateProcessor::NarrationMenuTransform, "NarrationMenuTransform",
     &Make<RecordValue<glm::mat4, O::NarrationMenuTransform>>},
    {IStateProcessor::InactiveUsers, "InactiveUsers",
     &Make<UserRecordValue<bool, O::InactiveUsers>>},
    {IStateProcessor::MutedUsers, "MutedUsers", &Make<UserBit<O::MutedUsers>>},
    {IStateProcessor::PartyMode, "PartyMode", &Make<UserWholeValue<double, O::PartyMode>>},
    {IStateProcessor::RoiLocked, "RoiLocked", &Make<RecordValue<bool, O::RoiLocked>>},
    {IStateProcessor::RoomBrightness, "RoomBrightness",
     &Make<RecordValue<float, O::RoomBrightness>>},
    {IStateProcessor::UseAutoBrightness, "UseAutoBrightness",
     &Make<RecordValue<bool, O::UseAutoBrightness>>},
    {IStateProcessor::MaskStrokes, "MaskStrokes", &Make<AppendToSection<R::MaskStroke, 17>>},
    {IStateProcessor::IndependentMeshTransforms, "IndependentMeshTransforms",
     &Make<IndependentMeshTransforms>},
    {IStateProcessor::NarrationViewerPosition, "NarrationViewerPosition",
     &Make<RecordValue<glm::vec3, O::NarrationViewerPosition>>},
    {IStateProcessor::NarrationViewerLookDirection, "NarrationViewerLookDirection",
     &Make<RecordValue<glm::vec3, O::NarrationViewerLookDirection>>},
    {IStateProcessor::MVDTransformation, "MVDTransformation",
     &Make<RecordValue<glm::mat4, O::MVDTransformation>>},
    {IStateProcessor::MVDAxisIndex, "MVDAxisIndex",
     &Make<RecordValue<glm::ivec4, O::MVDAxisIndex>>},
    {IStateProcessor::MVDSource, "MVDSource", &Make<RecordValue<uint8_t, O::MVDSource>>},
    {IStateProcessor::AreLeftRadialMenusOpen, "AreLeftRadialMenusOpen",
     &Make<UserBit<O::AreLeftRadialMenusOpen>>},
    {IStateProcessor::AreRightRadialMenusOpen, "AreRightRadialMenusOpen",
     &Make<UserBit<O::AreRightRadialMenusOpen>>},
    {IStateProcessor::RightRadialMenuSelection, "RightRadialMenuSelection",
     &Make<UserRecordValue<uint8_t, O::RightRadialMenuSelection>>},
    {IStateProcessor::LeftRadialMenuSelection, "LeftRadialMenuSelection",
     &Make<UserRecordValue<uint8_t, O::LeftRadialMenuSelection>>},
    {IStateProcessor::OverlapMasks, "OverlapMasks", &Make<RecordValue<bool, O::OverlapMasks>>},
    {IStateProcessor::CutMeshes, "CutMeshes", &Make<RecordValue<bool, O::CutMeshes>>},
    {IStateProcessor::MeshCutDistance, "MeshCutDistance",
     &Make<RecordValue<float, O::MeshCutDistance>>},
    {IStateProcessor::TimepointID, "TimepointID", &Make<RecordValue<uint32_t, O::TimepointID>>},
    {IStateProcessor::AttachedTimepointID, "AttachedTimepointID",
     &Make<RecordValue<uint32_t, O::AttachedTimepointID>>},
    {IStateProcessor::IsMoviePlaying, "IsMoviePlaying",
     &Make<RecordValue<bool, O::IsMoviePlaying>>},
    {IStateProcessor::IsAttachedMoviePlaying, "IsAttachedMoviePlaying",
     &Make<RecordValue<bool, O::IsAttachedMoviePlaying>>},
    {IStateProcessor::FrameHz, "FrameHz", &Make<RecordValue<uint8_t, O::FrameHz>>},
    {IStateProcessor::AttachedFrameHz, "AttachedFrameHz",
     &Make<RecordValue<uint8_t, O::AttachedFrameHz>>},
    {IStateProcessor::MultiTrackingSeries, "MultiTrackingSeries",
     &Make<SectionValue<std::map<int32_t, R::OnionPointSeries>, 25>>},
    {IStateProcessor::MultiTrackingHash, "MultiTrackingHash",
     &Make<RecordValue<HashBytes, O::MultiTrackingHash>>},
    {IStateProcessor::LineageTrackingGraph, "LineageTrackingGraph",
     &Make<SectionValue<R::TrackingGraph, 34>>},
    {IStateProcessor::UserAvatarVersions, "UserAvatarVersions",
     &Make<UserRecordValue<uint8_t, O::UserAvatarVersions>>},
    {IStateProcessor::UserAvatarURLs, "UserAvatarURLs", &Make<UserSectionString<26>>},
    {IStateProcessor::DrawingPoints, "DrawingPoints", &Make<DrawingPoints>},
    {IStateProcessor::IsMirrorModeEnabled, "IsMirrorModeEnabled",
     &Make<RecordValue<bool, O::IsMirrorModeEnabled>>},
    {IStateProcessor::UserAudioBufferMeans, "UserAudioBufferMeans",
     &Make<UserRecordValue<int32_t, O::UserAudioBufferMeans>>},
    {IStateProcessor::RayCasterTransform, "RayCasterTransform",
     &Make<RecordValue<glm::mat4, O::RayCasterTransform>>},
    {IStateProcessor::IsRayCasterSaved, "IsRayCasterSaved",
     &Make<RecordValue<bool, O::IsRayCasterSaved>>},
    {IStateProcessor::DroneCameraTransform, "DroneCameraTransform",
     &Make<RecordValue<glm::mat4, O::DroneCameraTransform>>},
    {IStateProcessor::IsShowingMasks, "IsShowingMasks",
     &Make<RecordValue<int32_t, O::IsShowingMasks>>},
    {IStateProcessor::MaskIdTexelPairs, "MaskIdTexelPairs",
     &Make<SectionValue<std::vector<std::pair<uint16_t, uint32_t>>, 30>>},
    {IStateProcessor::ProjectMeshes, "ProjectMeshes", &Make<ProjectMeshes>},
    {IStateProcessor::MeshOpacities, "MeshOpacities", &Make<MeshOpacities>},
    {IStateProcessor::SpinData, "SpinData", &Make<RecordValue<bool, O::SpinData>>},
    {IStateProcessor::CutplaneAngleOffset, "CutplaneAngleOffset",
     &Make<UserRecordValue<float, O::CutplaneAngleOffset>>},
    {IStateProcessor::HardwareType, "HardwareType",
     &Make<UserRecordValue<uint8_t, O::HardwareType>>},
    {IStateProcessor::UseHighestTagOpacity, "UseHighestTagOpacity",
     &Make<RecordValue<bool, O::UseHighestTagOpacity>>},
    {IStateProcessor::MenuPanelVisibility, "MenuPanelVisibility",
     &Make<RecordValue<uint32_t, O::MenuPanelVisibility>>},
    {IStateProcessor::IsPassthroughModeEnabled, "IsPassthroughModeEnabled",
     &Make<RecordValue<bool, O::IsPassthroughModeEnabled>>},
    {IStateProcessor::CutplaneChannels, "CutplaneChannels", &Make<CutplaneChannels>},
};

// An exclusive bound: the flat array has slots for identifiers 0 to kIdentifierLimit - 1.
constexpr uint32_t kIdentifierLimit = StateProcessorRegister::kIdentifierLimit;

// The map owns the processors; the array borrows the same pointers for lookup by index and holds
// null where no state has that identifier.
struct Registry {
  std::map<uint32_t, std::unique_ptr<IStateProcessor>> processors;
  std::array<IStateProcessor*, kIdentifierLimit> byIdentifier{};
  std::string names;
  std::string hash;
  WorldState scratch;  // receives diverted global updates; never read
};

// Made on the first call, but still empty until Register has run. Readers therefore go through
// Registered, and only the register's constructor and Registered itself call this directly.
Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

// Runs once for every StateProcessorRegister constructed. A further run makes new processors and
// destroys the old ones, so pointers taken from Find before it no longer hold.
void Register(Registry& registry) {
  // Cleared so that a further run does not append the names a second time and change the hash.
  registry.names.clear();
  // Names are joined in table order, whereas the map sorts by identifier. Moving a row thus
  // changes the hash without changing how any record is decoded.
  for (const Row& row : kRows) {
    registry.processors[row.type].reset(row.make());
    registry.names += row.name;
  }
  // The suffix is part of the hashed text, so changing it gives a new hash even when the table
  // stays the same.
  registry.names += "12";
  registry.byIdentifier.fill(nullptr);
  for (const auto& [type, processor] : registry.processors) {
    // Tested before the write below, which would otherwise run past the array.
    if (type >= kIdentifierLimit) throw std::logic_error("a state identifier past the table");
    registry.byIdentifier[type] = processor.get();
  }
  // Walks over records in memory decode these without asking the table, so
  // the table must hold those very classes for them.
  namespace F = StateSync::FixedForm;
  // The second argument is a null pointer that only carries the class to test for. An identifier
  // with no processor fails as well, since a dynamic_cast of null yields null.
  const auto holds = [&registry](IStateProcessor::Types type, auto* kind) {
    return dynamic_cast<decltype(kind)>(registry.byIdentifier[type]) != nullptr;
  };
  // The rows name these classes by their template arguments, the header by aliases; both are one
  // type only while value type and offset agree. Changing either on one side ends here with an
  // exception, not in two decoders that write differently.
  if (!holds(IStateProcessor::HeadTransform, static_cast<F::HeadTransform*>(nullptr)) ||
      !holds(IStateProcessor::HandleTransforms, static_cast<F::HandleTransforms*>(nullptr)) ||
      !holds(IStateProcessor::UserAudioBufferMeans,
             static_cast<F::UserAudioBufferMeans*>(nullptr)) ||
      !holds(IStateProcessor::ProjectTransformation,
             static_cast<F::ProjectTransformation*>(nullptr)))
    throw std::logic_error("a state decoded in place is registered with another processor");
  // Comes after the suffix has been added, so the hash covers the names, their order and the
  // suffix.
  registry.hash = ::sha256(registry.names);
  registry.scratch.Reset();
}

// The register every caller reaches: made on first use, so that it exists
// before any session starts whatever the order of static initialisation.
Registry& Registered() {
  // Its constructor fills the registry, once even if several threads arrive together. Should it
  // throw, the static counts as not yet made and the next call tries again.
  static const StateProcessorRegister once;
  return TheRegistry();
}

}  // namespace

// Uses TheRegistry and not Registered: the latter constructs an object of this class in its
// static, and would re-enter that initialisation.
StateProcessorRegister::StateProcessorRegister() { Register(TheRegistry()); }

// Takes a record positioned at its identifier. The reader here and the one the processor makes
// share the handle's position, so the processor starts right behind the four identifier bytes.
void StateProcessorRegister::ProcessState(WorldState* state, SB::FileHandle record,
                                          bool divertGlobal) {
  Registry& registry = Registered();
  SB::StreamReader s(record);
  // A negative identifier becomes a large unsigned number, finds no processor and takes the
  // unknown-type path.
  const uint32_t type = static_cast<uint32_t>(Read<int32_t>(s));
  const auto it = registry.processors.find(type);
  if (it == registry.processors.end()) {
    // Only the identifier has been consumed at this point. The state and its new-state mark stay
    // as they were, and the rest of the payload is left unread.
    AssertMessage("StateSync/IStateProcessor", 167, "it != m_processors.end()",
                  "Unknown state processor type");
    return;
  }
  // The record is still decoded in full, so its errors and the final position are those of a
  // normal update, but the writes go to the scratch state and the caller's state is not marked as
  // new.
  if (divertGlobal && it->second->IsGlobalState()) {
    it->second->UpdateState(&registry.scratch, record);
    return;
  }
  // The mark is set only once the processor has returned, so a payload that throws does not
  // announce a new state. A record the processor ignored, for instance for an invalid slot, does
  // set it.
  it->second->UpdateState(state, record);
  state->SetIsNewState(true);
}

// Two registers give the same hash only if their names, the order of their rows and the suffix
// agree.
std::string StateProcessorRegister::GetProcessorHash() { return Registered().hash; }

std::string StateProcessorRegister::GetProcessorNames() { return Registered().names; }

// Null both for identifiers at or above the limit and for gaps in the table. The processor stays
// the registry's, so callers must not delete it.
IStateProcessor* StateProcessorRegister::Find(uint32_t type) {
  const Registry& registry = Registered();
  return type < kIdentifierLimit ? registry.byIdentifier[type] : nullptr;
}

// For callers that index by themselves: they have to keep the identifier below kIdentifierLimit
// and test the entry for null, as Find does for them.
IStateProcessor* const* StateProcessorRegister::GetTable() {
  return Registered().byIdentifier.data();
}

// The path for processors that read only from a file, such as the section ones; those built on
// Decoder override it and need no file object per record. The payload starts after the identifier
// and must stay valid until the call returns. The result is how far the processor read, taken from
// the handle's position.
size_t IStateProcessor::UpdateStateFromBytes(WorldState* state, const char* payload,
                                             size_t size) {
  SB::FileHandle record(new SB::MemoryFileNoCopy(payload, size), "record");
  UpdateState(state, record);
  return record.Tell();
}
