#pragma once
// The shared state of a multi-user session: what the participants see alike
// and what a narration recording replays. It is the world record (the fixed
// 8,220-byte block, WorldRecord.h), the per-user voice area, the supplemental
// image with its name, and the 35 sections of the slot table, plus the
// changed flag that tells the scene to take the state over.
//
// Copies share buffers: the copy constructor shares the record, the voice
// area and the image (the slot table gets its own bytes); assignment shares
// all of them, the table's file included. DeepCopy makes an independent copy.
// A world state has no lock: it must not be written while another one that
// shares its buffers is used on another thread.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <glm/vec3.hpp>

#include "SBFramework/SBFileSystem/SBFileHandle.h"
#include "StateSync/StateSlotTable.h"
#include "StateSync/WorldRecord.h"
#include "serialisation/SBRecords.h"
#include "serialisation/SBSerialisation.h"

namespace StateSync {

class WorldState {
 public:
  // The per-user voice area: 32 blocks, each 1,354 16-bit samples with the
  // timestamp at byte 2,712, then one int32 and 4 bytes of padding.
  static constexpr size_t kAudioBlockSize = 2720;
  static constexpr size_t kAudioSampleBytes = 2712;
  static constexpr size_t kAudioAreaSize = 32 * kAudioBlockSize + 8;

  // Starts reset, so that every accessor has buffers to work on.
  WorldState() { Reset(); }
  WorldState(const WorldState& other);
  WorldState& operator=(const WorldState& other);

  // New buffers with every default: the default record, a zero voice area, a
  // default slot table, no supplemental image, not changed.
  void Reset();
  // Makes `target` an independent copy: its own record bytes and slot table,
  // the same name, the image shared; its voice area stays zero.
  void DeepCopy(WorldState& target) const;

  // The changed flag: set when a state was applied that the scene does not
  // show yet; the application's frame update clears it.
  bool GetIsNewState() const { return m_changed; }
  void SetIsNewState(bool changed) { m_changed = changed; }

  // ---- The record, in place ----
  // The record's bytes, which never move: its file has a fixed size.
  char* GetRecordData() { return m_recordBytes; }
  const char* GetRecordData() const { return m_recordBytes; }
  const SB::FileHandle& GetRecordFile() const { return m_record; }
  template <class T>
  T GetRecordValue(size_t offset) const {
    return WorldRecord::Get<T>(GetRecordData(), offset);
  }
  template <class T>
  void SetRecordValue(size_t offset, const T& value) {
    WorldRecord::Set(GetRecordData(), offset, value);
  }

  // "ROI": the shared box, first corner then second, in project space.
  std::pair<glm::vec3, glm::vec3> GetROI() const;
  void SetROI(const std::pair<glm::vec3, glm::vec3>& box);
  // "RoiLocked": the box belongs to a saved region.
  bool GetRoiLocked() const { return GetRecordValue<bool>(RecordOffset::RoiLocked); }
  void SetRoiLocked(bool locked) { SetRecordValue(RecordOffset::RoiLocked, locked); }
  // "OverlapMasks": the box was saved as an overlap region.
  bool GetOverlapMasks() const { return GetRecordValue<bool>(RecordOffset::OverlapMasks); }
  void SetOverlapMasks(bool overlap) { SetRecordValue(RecordOffset::OverlapMasks, overlap); }
  // "SkyboxID" as the session shares it (-1: none chosen).
  int32_t GetSharedSkyboxID() const { return GetRecordValue<int32_t>(RecordOffset::SkyboxID); }
  // The room as the session shares it: "IsRoomOn", "RoomBrightness",
  // "UseAutoBrightness", "FurnitureSettingID" (the table mode), "ChairCount",
  // and the cut-surface distance "MeshCutDistance".
  bool GetSharedIsRoomOn() const { return GetRecordValue<bool>(RecordOffset::IsRoomOn); }
  float GetSharedRoomBrightness() const {
    return GetRecordValue<float>(RecordOffset::RoomBrightness);
  }
  bool GetSharedUseAutoBrightness() const {
    return GetRecordValue<bool>(RecordOffset::UseAutoBrightness);
  }
  uint8_t GetSharedFurnitureSettingID() const {
    return GetRecordValue<uint8_t>(RecordOffset::FurnitureSettingID);
  }
  uint8_t GetSharedChairCount() const { return GetRecordValue<uint8_t>(RecordOffset::ChairCount); }
  float GetSharedMeshCutDistance() const {
    return GetRecordValue<float>(RecordOffset::MeshCutDistance);
  }
  // "IsMirrorModeEnabled".
  bool GetIsMirrorModeEnabled() const {
    return GetRecordValue<bool>(RecordOffset::IsMirrorModeEnabled);
  }
  void SetIsMirrorModeEnabled(bool enabled) {
    SetRecordValue(RecordOffset::IsMirrorModeEnabled, enabled);
  }
  // "ShouldClearWhiteboard": a participant asked to wipe the tablet's board.
  // "IsShowingMasks": the mask display, in the bit form (bit 2 set; bit 3
  // masked voxels, bit 4 unmasked voxels, bit 5 mask colours) or the older
  // four-way form 0 ... 3.
  int32_t GetIsShowingMasks() const {
    return GetRecordValue<int32_t>(RecordOffset::IsShowingMasks);
  }
  void SetIsShowingMasks(int32_t value) { SetRecordValue(RecordOffset::IsShowingMasks, value); }
  bool GetShouldClearWhiteboard() const {
    return GetRecordValue<bool>(RecordOffset::ShouldClearWhiteboard);
  }
  void SetShouldClearWhiteboard(bool clear) {
    SetRecordValue(RecordOffset::ShouldClearWhiteboard, clear);
  }

  // ---- Sections ----
  // "ShaderUniforms" and "AttachedShaderUniforms" (sections 2 and 3): the
  // serialised render of the main and of the attached project, empty: none.
  std::string GetShaderUniforms() const;
  void SetShaderUniforms(const std::string& text) { m_slots.SetSection(2, text); }
  std::string GetAttachedShaderUniforms() const;
  void SetAttachedShaderUniforms(const std::string& text) { m_slots.SetSection(3, text); }
  // "WhiteboardStrokes" (section 13): the board's segments in arrival order
  // (empty for a damaged section). Outside data: the board clips and bounds
  // them before drawing.
  std::vector<SB::Records::WhiteboardStroke> GetWhiteboardStrokes() const;
  void AddWhiteboardStroke(const SB::Records::WhiteboardStroke& stroke);

  // "MaskStrokes" (section 17): the peers' mask strokes not yet applied,
  // std::vector<SB::Records::MaskStroke>. "MaskIdTexelPairs" (section 30):
  // mask colours not yet applied, std::vector<std::pair<uint16_t, uint32_t>>
  // (id, RGBA). The region manager empties both once it has applied them.
  static constexpr size_t kMaskStrokesSection = 17;
  static constexpr size_t kMaskTexelsSection = 30;

  template <class T>
  bool GetSection(size_t index, T& out) const {
    return m_slots.GetSection(index, out);
  }
  template <class T>
  void SetSection(size_t index, const T& value, bool insert = false) {
    m_slots.SetSection(index, value, insert);
  }
  StateSlotTable& GetSlots() { return m_slots; }
  const StateSlotTable& GetSlots() const { return m_slots; }

  // ---- Voice area and supplemental image ----
  SB::FileHandle& GetUserAudio() { return m_userAudio; }
  const SB::FileHandle& GetUserAudio() const { return m_userAudio; }
  const std::string& GetSupplementalImageName() const { return m_imageName; }
  const SB::FileHandle& GetSupplementalImage() const { return m_image; }
  // Keeps the given handle (the caller's file is shared, not copied).
  void SetSupplementalImage(const std::string& name, SB::FileHandle image) {
    m_imageName = name;
    m_image = std::move(image);
  }

 private:
  friend void Serialize(SB::StreamReader& s, WorldState& state);

  SB::FileHandle m_record;
  // m_record's bytes, kept so that the many small reads and writes of a
  // replay make no call through the file.
  char* m_recordBytes = nullptr;
  SB::FileHandle m_userAudio;
  std::string m_imageName;
  SB::FileHandle m_image;
  StateSlotTable m_slots;
  bool m_changed = false;
};

// The stream form: the record's stream form, the section table, and from
// record version 31 on the image name and the image. The voice area and the
// changed flag do not travel. A reader takes the state over only once it was
// read whole; a state that fails to read leaves the target as it was.
void Serialize(SB::StreamWriter& s, const WorldState& state);
void Serialize(SB::StreamReader& s, WorldState& state);

}  // namespace StateSync
