#pragma once
// The fixed-size half of the shared world state: one packed block of 8,220
// bytes holding every shared value of fixed size. Its byte offsets are part of
// the session's wire format (the server sends the block byte for byte, whole
// or as a delta), so the block is kept as raw bytes and read and written at
// those offsets; nothing here depends on the compiler's struct layout.
//
// Besides the raw form the block has a versioned stream form, used wherever a
// world state is saved into a file: fields are grouped by the record version
// that introduced them, and a stream holds only the groups its version reaches.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "serialisation/SBSerialisation.h"

namespace StateSync {

// Byte offsets of the fields. Per-user fields are arrays of 32 entries, the
// entry of user slot u at the offset plus u times the entry's size.
namespace RecordOffset {
inline constexpr size_t StateVersion = 0;
inline constexpr size_t ProjectTransformation = 4;
inline constexpr size_t AttachedProjectTransformation = 68;
inline constexpr size_t UserCount = 132;
inline constexpr size_t Cutplanes = 136;
inline constexpr size_t HeadTransform = 296;
inline constexpr size_t HandleTransformsFirst = 2344;
inline constexpr size_t HandleTransformsSecond = 4392;
inline constexpr size_t ShaderVariant = 6440;
inline constexpr size_t ShaderRenderID = 6444;
inline constexpr size_t ColorMatrix = 6448;
inline constexpr size_t ColorPalette = 6464;
inline constexpr size_t AttachedShaderVariant = 6468;
inline constexpr size_t AttachedShaderRenderID = 6472;
inline constexpr size_t AttachedColorMatrix = 6476;
inline constexpr size_t AttachedColorPalette = 6492;
inline constexpr size_t CountingPointUniqueID = 6496;
inline constexpr size_t ROI = 6500;
inline constexpr size_t RotationCount = 6524;
inline constexpr size_t RotationDirection = 6528;
inline constexpr size_t RotationPoint = 6540;
inline constexpr size_t RecordVersion = 6552;
inline constexpr size_t MeshTransformation = 6556;
inline constexpr size_t AttachedMeshTransformation = 6620;
inline constexpr size_t UserColors = 6684;
inline constexpr size_t ShouldClearWhiteboard = 6812;
inline constexpr size_t AreMenusOpen = 6813;
inline constexpr size_t SurfaceGlobalOpacity = 6817;
inline constexpr size_t UserEmotions = 6821;
inline constexpr size_t ConfettiBuffer = 6853;  // 16 bytes per user: double, bool, 7 unused
inline constexpr size_t IsRoomOn = 7365;
inline constexpr size_t SkyboxID = 7366;
inline constexpr size_t NarrationState = 7370;
inline constexpr size_t InactiveUsers = 7371;
inline constexpr size_t MutedUsers = 7403;
inline constexpr size_t PartyMode = 7407;
inline constexpr size_t RoiLocked = 7415;
inline constexpr size_t NarrationMenuState = 7416;  // low byte state, high byte owner slot
inline constexpr size_t NarrationMenuOwner = 7417;
inline constexpr size_t NarrationMenuTransform = 7418;
inline constexpr size_t NarrationViewerPosition = 7482;
inline constexpr size_t NarrationViewerLookDirection = 7494;
inline constexpr size_t RoomBrightness = 7506;
inline constexpr size_t UseAutoBrightness = 7510;
inline constexpr size_t MVDSource = 7511;
inline constexpr size_t MVDTransformation = 7512;
inline constexpr size_t MVDAxisIndex = 7576;
inline constexpr size_t AreLeftRadialMenusOpen = 7592;
inline constexpr size_t AreRightRadialMenusOpen = 7596;
inline constexpr size_t OverlapMasks = 7600;
inline constexpr size_t IsShowingMasks = 7601;
inline constexpr size_t CutplaneAngleOffset = 7605;
inline constexpr size_t CutMeshes = 7733;
inline constexpr size_t MeshCutDistance = 7734;
inline constexpr size_t TimepointID = 7738;
inline constexpr size_t AttachedTimepointID = 7742;
inline constexpr size_t IsMoviePlaying = 7746;
inline constexpr size_t IsAttachedMoviePlaying = 7747;
inline constexpr size_t FrameHz = 7748;
inline constexpr size_t AttachedFrameHz = 7749;
inline constexpr size_t MultiTrackingHash = 7750;  // 65 bytes, NUL-padded text
inline constexpr size_t FurnitureSettingID = 7815;
inline constexpr size_t ChairCount = 7816;
inline constexpr size_t UserAvatarVersions = 7817;
inline constexpr size_t IsMirrorModeEnabled = 7849;
inline constexpr size_t UserAudioBufferMeans = 7850;
inline constexpr size_t RayCasterTransform = 7978;
inline constexpr size_t IsRayCasterSaved = 8042;
inline constexpr size_t DroneCameraTransform = 8043;
inline constexpr size_t LeftRadialMenuSelection = 8107;
inline constexpr size_t RightRadialMenuSelection = 8139;
inline constexpr size_t SpinData = 8171;
inline constexpr size_t HardwareType = 8172;
inline constexpr size_t UseHighestTagOpacity = 8204;
inline constexpr size_t MenuPanelVisibility = 8205;
inline constexpr size_t IsPassthroughModeEnabled = 8209;
inline constexpr size_t CutplaneChannels = 8210;
}  // namespace RecordOffset

// The record as a value: what a stream reads before a world state takes it
// over, and what the default record is built from.
struct WorldRecord {
  static constexpr size_t kSize = 8220;
  static constexpr int32_t kCurrentVersion = 32;
  static constexpr size_t kUserCount = 32;
  static constexpr size_t kMultiTrackingHashSize = 65;
  static constexpr size_t kCutplaneCount = 10;

  std::array<char, kSize> bytes;

  // The default record: every field at its default, every other byte 0.
  WorldRecord();

  int32_t Version() const { return Get<int32_t>(bytes.data(), RecordOffset::RecordVersion); }

  // Typed access at an offset of a raw record. An offset whose value would
  // not fit inside the record throws std::out_of_range instead of touching
  // memory outside it.
  template <class T>
  static T Get(const char* record, size_t offset) {
    Check(offset, sizeof(T));
    T value;
    std::memcpy(&value, record + offset, sizeof(T));
    return value;
  }
  template <class T>
  static void Set(char* record, size_t offset, const T& value) {
    Check(offset, sizeof(T));
    std::memcpy(record + offset, &value, sizeof(T));
  }
  // Inline, with the throw out of line: every replayed record passes here.
  static void Check(size_t offset, size_t size) {
    if (offset > kSize || size > kSize - offset) ThrowOutside();
  }
  [[noreturn]] static void ThrowOutside();
};

// The stream form. The reader reads the first group, which holds the stored
// version, then every later group that version reaches; fields of groups it
// does not reach keep what the record held. A stored version above 32 throws
// "Cannot read this WorldState, which is from a newer version of Velmora"
// after the known groups were read.
void Serialize(SB::StreamWriter& s, const WorldRecord& record);
void Serialize(SB::StreamReader& s, WorldRecord& record);
// The version the section snapshot looks at to decide on its trailer.
inline int32_t GlobalRecordVersion(const WorldRecord& record) { return record.Version(); }

}  // namespace StateSync

namespace SBSerialisation {
// The record's stream form under the names the rest of the engine uses.
inline void WriteWorldState(SB::StreamWriter& s, const StateSync::WorldRecord& record) {
  StateSync::Serialize(s, record);
}
inline void ReadWorldState(SB::StreamReader& s, StateSync::WorldRecord& record) {
  StateSync::Serialize(s, record);
}
}  // namespace SBSerialisation
