// The state setters of the session client: every shared state's way out of
// this participant (see MultiplayerClient.h for what a setter does in which
// client state). The local write applies the same record the server would
// relay, through the state's processor, so a local change and a received one
// can never differ; the few states whose local write differs from what a
// received record does are written directly.

#include <algorithm>
#include <cstring>
#include <vector>

#include "Foundation/Voxels/RasterSerialisation.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/Network/PacketManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBFileSystem/SBScrambler.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldState.h"
#include "serialisation/SBSerialisation.h"

namespace {

namespace O = StateSync::RecordOffset;
namespace R = SB::Records;
using T = IStateProcessor;

// A record in place must fit an empty packet after its 34-byte prefix.
constexpr size_t kMaxInPlace = Network::kSendBufferSize - Network::kPrefixSize;
// The most samples one voice block carries, and also the fixed divisor of the voice level in
// UpdateAudioBuffer, so changing it changes both.
constexpr size_t kChunkSamples = 1354;
constexpr size_t kChunkBytes = 2 * kChunkSamples;
// The largest piece UpdateSupplementalImage hands to the TCP manager at once.
constexpr size_t kTCPPiece = 32768;

SB::FileHandle NewMemoryFile(const char* name) {
  return SB::FileHandle(new SB::MemoryFileAppenable(), name);
}

// Builds a record: the id, then the values in the order given. The static type of each argument
// picks its Serialize overload, so the casts at the call sites are part of the format; passing an
// int where a uint8_t stood would change the bytes the processors read.
template <class... V>
SB::FileHandle MakeRecord(uint32_t id, const V&... values) {
  SB::FileHandle file = NewMemoryFile("Record");
  SB::StreamWriter writer(file);
  using SB::Serialize;
  // ApplyLocally reads the id back as int32_t, so the two must change together.
  Serialize(writer, int32_t(id));
  (Serialize(writer, values), ...);
  return file;
}

// Argument types with commas, for the setter macros below.
using SeriesMap = std::map<int32_t, R::OnionPointSeries>;
using OpacityMap = std::map<std::string, float>;
using ColorList = std::vector<std::pair<float, glm::vec3>>;
using OpacityList = std::vector<std::pair<float, float>>;
using NamedOpacity = std::pair<std::string, float>;
using IntMap = std::map<int32_t, int32_t>;
using TexelPairs = std::vector<std::pair<uint16_t, uint32_t>>;

// Covers both ends of 0 to 31 with one comparison: -1 becomes 4294967295 as an unsigned number and
// fails it.
bool ValidUser(int32_t user) { return uint32_t(user) < 32; }

}  // namespace

// No key is built in: without the setting, voice travels in clear.
std::string MultiplayerClient::s_audioEncryptionKey;

// Works in place on the bytes it is given, so UpdateAudioBuffer passes its own copy and not the
// caller's samples. The key goes on as a C string and so ends at its first NUL.
void MultiplayerClient::ScrambleVoice(void* samples, size_t byteCount) {
  ScrambleWithKeyUnlessEmpty(samples, byteCount, s_audioEncryptionKey.c_str());
}

// ---------------------------------------------------------------- helpers

bool MultiplayerClient::Guarded(Guard guard) const {
  // True means the setter must do nothing. Outside a playing narration nothing is held back, and
  // Guard::None is not held back even during one. Guard::Narration blocks in every client state;
  // the remaining guard lets changes through only while the client is Connected or Recording.
  if (!m_narrationPlaying || guard == Guard::None) return false;
  if (guard == Guard::Narration) return true;
  return !(m_state == Connected || m_state == Recording);
}

// Tells whether a setter may write this participant's own world state. True implies that
// m_worldState is set, and the setters dereference it on the strength of this answer. Initialised
// and Connected are in neither list, so in those states a change is sent but not written here.
bool MultiplayerClient::WritesLocally(Local local) const {
  if (!m_worldState) return false;
  switch (local) {
    case Local::Never: return false;
    case Local::RecordingOnly: return m_state == Recording;
    case Local::OursRecordingPaused:
      return m_state == Offline || m_state == Recording || m_state == Paused;
  }
  // Reached when no case matched; such a value writes nothing.
  return false;
}

// Recording is in this list and also in those of WritesLocally, so a recorded change is both
// written and sent. Offline and Paused are not, so there a change stays in the local state.
bool MultiplayerClient::SendsRecords() const {
  return m_state == Initialised || m_state == Connected || m_state == Recording;
}

// Setters with records of variable length call this before their local write, so a refused record
// changes neither the local state nor the others'. The set of setter names limits the warning to
// one for each setter, however often it is refused.
bool MultiplayerClient::FitsInPlace(const char* setter, size_t bytes) {
  if (bytes <= kMaxInPlace) return true;
  if (m_oversizeWarned.insert(setter).second)
    Print(LOG_WARNING, "%s: a record of %zu bytes does not fit a packet (at most %zu); not sent",
          setter, bytes, kMaxInPlace);
  return false;
}

// Replays a finished record as if it had been received. Writing left the position at the end,
// hence the rewind; after the id has been read the position is at the payload, where the processor
// starts. An id without a processor is ignored. The caller must have made sure that m_worldState
// is set. Moving the position does not disturb a later Send, which takes the bytes by pointer and
// size.
void MultiplayerClient::ApplyLocally(SB::FileHandle record) {
  record.Seek(0);
  SB::StreamReader reader(record);
  int32_t id = 0;
  SB::Serialize(reader, id);
  // The processor itself: a local write does not mark the state as new.
  if (IStateProcessor* processor = StateProcessorRegister::Find(uint32_t(id)))
    processor->UpdateState(m_worldState, record);
}

// Path::Packet appends the record to the pending packet, where small changes share one packet.
// Path::Fragments is for records that may be larger than a packet. It does not ask whether the
// client state sends at all; its callers test SendsRecords first.
void MultiplayerClient::Send(const char* setter, Path path, const SB::FileHandle& record) {
  const size_t size = record.GetSize();
  if (path == Path::Packet) {
    if (!FitsInPlace(setter, size)) return;
    // Room has to be asked for before the write, since the record must land whole in one packet.
    CheckUpdatePacketSize(size);
    if (!m_pendingPacket.Write(record.GetPointerConst(), size))
      SB::Detail::ThrowStreamError("Write", __LINE__);
    return;
  }
  // One byte more than the whole buffer is a size that no pending packet has room for, whatever it
  // holds so far.
  CheckUpdatePacketSize(Network::kSendBufferSize + 1);
  SB::FileHandle fragments = NewMemoryFile("Fragments");
  // The bytes already written to the send buffer go in front of the record. They are copied after
  // the size check above, because that call may change both the buffer and the write position.
  fragments.Write(reinterpret_cast<const char*>(m_sendBuffer.data()), m_pendingPacket.Tell());
  fragments.Write(record.GetPointerConst(), size);
  WritePendingPacketFragments(fragments, false);
}

// The common way of a state that belongs to the whole session. The order matters: guard first,
// then the size test, then the local write, then sending, so that a record refused for its size is
// not applied here while the others miss it. The size test is skipped when nothing is sent, so an
// Offline client still applies a record too large for a packet.
template <class... V>
void MultiplayerClient::Publish(const char* setter, uint32_t id, Guard guard, Local local,
                                Path path, const V&... payload) {
  if (Guarded(guard)) return;
  const SB::FileHandle record = MakeRecord(id, payload...);
  const bool sends = SendsRecords();
  if (sends && path == Path::Packet && !FitsInPlace(setter, record.GetSize())) return;
  if (WritesLocally(local)) ApplyLocally(record);
  if (sends) Send(setter, path, record);
}

// As Publish, with the user id between the record id and the payload. The sent record carries
// m_userId in every case, while the local write may go to entry 0 instead: with userZero set and
// m_userId 5, entry 0 changes here and the record sent names user 5.
template <class... V>
void MultiplayerClient::PublishForUser(const char* setter, uint32_t id, Guard guard, Local local,
                                       bool userZero, Path path, const V&... payload) {
  if (Guarded(guard)) return;
  const SB::FileHandle record = MakeRecord(id, m_userId, payload...);
  const bool sends = SendsRecords();
  if (sends && path == Path::Packet && !FitsInPlace(setter, record.GetSize())) return;
  if (WritesLocally(local)) {
    // Entry 0 exists whatever m_userId is, so only the write under our own id needs the range
    // check.
    if (userZero)
      ApplyLocally(MakeRecord(id, int32_t(0), payload...));
    else if (ValidUser(m_userId))
      ApplyLocally(record);
  }
  if (sends) Send(setter, path, record);
}

// ---------------------------------------------------------------- values

#define VELMORA_GLOBAL(Setter, Type, Id, G, L, P)                \
  void MultiplayerClient::Setter(Type value) {                   \
    Publish(#Setter, T::Id, Guard::G, Local::L, Path::P, value); \
  }

// Each use defines one setter that only calls Publish; the last three arguments are its guard, its
// local write and its path. UpdateChairCount is RecordingOnly, so an Offline call has no effect,
// while the same call when Recording is written and sent. States whose data can grow large, such
// as point lists and meshes' labels, use Fragments; one that may grow but uses Packet, such as
// UpdateCountingPointColorMap, is refused once it no longer fits.
VELMORA_GLOBAL(UpdateAngleMeasurements, const std::vector<R::AngleAnchor>&, AngleMeasurements,
               Narration, OursRecordingPaused, Fragments)
VELMORA_GLOBAL(UpdateArrowDecorations, const std::vector<R::Arrow>&, ArrowDecorations, Narration,
               OursRecordingPaused, Fragments)
VELMORA_GLOBAL(UpdateAttachedColorMatrix, const glm::ivec4&, AttachedColorMatrix, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateAttachedColorPalette, int32_t, AttachedColorPalette, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateAttachedFrameHz, uint8_t, AttachedFrameHz, Narration, OursRecordingPaused,
               Packet)
VELMORA_GLOBAL(UpdateAttachedMeshTransform, const glm::mat4&, AttachedMeshTransformation, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateAttachedShaderRenderID, int32_t, AttachedShaderRenderID, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateAttachedShaderUniforms, const std::string&, AttachedShaderUniforms, Narration,
               OursRecordingPaused, Fragments)
VELMORA_GLOBAL(UpdateAttachedShaderVariant, int32_t, AttachedShaderVariant, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateAttachedTimepointID, uint32_t, AttachedTimepointID, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateAutoBrightness, const bool&, UseAutoBrightness, Narration, OursRecordingPaused,
               Packet)
VELMORA_GLOBAL(UpdateBoxDecorations, const std::vector<R::Box>&, BoxDecorations, Narration,
               OursRecordingPaused, Fragments)
VELMORA_GLOBAL(UpdateChairCount, uint8_t, ChairCount, Narration, RecordingOnly, Packet)
VELMORA_GLOBAL(UpdateColorMatrix, const glm::ivec4&, ColorMatrix, Narration, OursRecordingPaused,
               Packet)
VELMORA_GLOBAL(UpdateColorPalette, int32_t, ColorPalette, Narration, OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateConferenceTableID, uint8_t, FurnitureSettingID, Narration, RecordingOnly,
               Packet)
VELMORA_GLOBAL(UpdateCountingPointColorMap, const IntMap&, CountingPointColorMap, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateCountingPointUniqueID, int32_t, CountingPointUniqueID, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateCountingPoints, const std::vector<R::ColorPoint>&, CountingPoints, Narration,
               OursRecordingPaused, Fragments)
VELMORA_GLOBAL(UpdateCutMeshes, bool, CutMeshes, Narration, OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateDroneCameraTransform, const glm::mat4&, DroneCameraTransform, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateFrameHz, uint8_t, FrameHz, Narration, OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateIsAttachedMoviePlaying, bool, IsAttachedMoviePlaying, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateIsMirrorModeEnabled, bool, IsMirrorModeEnabled, Narration, OursRecordingPaused,
               Packet)
VELMORA_GLOBAL(UpdateIsMoviePlaying, bool, IsMoviePlaying, Narration, OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateIsPassthroughModeEnabled, bool, IsPassthroughModeEnabled, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateIsRayCasterSaved, bool, IsRayCasterSaved, Narration, OursRecordingPaused,
               Packet)
VELMORA_GLOBAL(UpdateIsRoomOn, bool, IsRoomOn, Narration, RecordingOnly, Packet)
VELMORA_GLOBAL(UpdateLabels, const std::vector<R::PlacedLeaderLabelInfo>&, LeaderLabels, Narration,
               OursRecordingPaused, Fragments)
VELMORA_GLOBAL(UpdateLengthMeasurements, const std::vector<std::vector<R::MeasuringAnchor>>&,
               LengthMeasurements, Narration, OursRecordingPaused, Fragments)
VELMORA_GLOBAL(UpdateLineageTrackingGraph, const R::TrackingGraph&, LineageTrackingGraph, Narration,
               OursRecordingPaused, Fragments)
VELMORA_GLOBAL(UpdateMVDAxisIndex, const glm::ivec4&, MVDAxisIndex, Narration, OursRecordingPaused,
               Packet)
VELMORA_GLOBAL(UpdateMVDSource, uint8_t, MVDSource, Narration, OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateMVDTransform, const glm::mat4&, MVDTransformation, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateMaskTexelByID, const TexelPairs&, MaskIdTexelPairs, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateMenuPanelVisibility, uint32_t, MenuPanelVisibility, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateMeshCutDistance, float, MeshCutDistance, Narration, OursRecordingPaused,
               Packet)
VELMORA_GLOBAL(UpdateMeshTransform, const glm::mat4&, MeshTransformation, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateMultiTrackingSeries, const SeriesMap&, MultiTrackingSeries, Narration,
               OursRecordingPaused, Fragments)
VELMORA_GLOBAL(UpdateNarrationMenuState, uint16_t, NarrationMenuState, NarrationUnlessLive,
               RecordingOnly, Packet)
VELMORA_GLOBAL(UpdateNarrationMenuTransform, const glm::mat4&, NarrationMenuTransform, Narration,
               RecordingOnly, Packet)
VELMORA_GLOBAL(UpdateNarrationState, uint8_t, NarrationState, NarrationUnlessLive, RecordingOnly,
               Packet)
VELMORA_GLOBAL(UpdateNarrationViewerLookDirection, const glm::vec3&, NarrationViewerLookDirection,
               Narration, RecordingOnly, Packet)
VELMORA_GLOBAL(UpdateNarrationViewerPosition, const glm::vec3&, NarrationViewerPosition, Narration,
               RecordingOnly, Packet)
VELMORA_GLOBAL(UpdateNewAttachedColorPalette, std::string&, AttachedPaletteHash, Narration,
               OursRecordingPaused, Fragments)
VELMORA_GLOBAL(UpdateNewColorPalette, std::string&, PaletteHash, Narration, OursRecordingPaused,
               Fragments)
VELMORA_GLOBAL(UpdatePartyMode, double, PartyMode, NarrationUnlessLive, OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateRayCasterTransform, const glm::mat4&, RayCasterTransform, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateRoiMask, const R::MaskStroke&, MaskStrokes, NarrationUnlessLive, RecordingOnly,
               Packet)
VELMORA_GLOBAL(UpdateRoomBrightnessValue, const float&, RoomBrightness, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateSelectedMesh, const std::string&, SelectedMesh, Narration, RecordingOnly,
               Packet)
VELMORA_GLOBAL(UpdateShaderRenderID, int32_t, ShaderRenderID, Narration, OursRecordingPaused,
               Packet)
VELMORA_GLOBAL(UpdateShaderUniforms, const std::string&, ShaderUniforms, Narration,
               OursRecordingPaused, Fragments)
VELMORA_GLOBAL(UpdateShaderVariant, int32_t, ShaderVariant, Narration, OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateShouldClearWhiteboard, bool, ShouldClearWhiteboard, NarrationUnlessLive,
               RecordingOnly, Packet)
VELMORA_GLOBAL(UpdateShowHideMasks, int32_t, IsShowingMasks, Narration, OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateSkyboxID, int32_t, SkyboxID, Narration, RecordingOnly, Packet)
VELMORA_GLOBAL(UpdateSpinData, bool, SpinData, Narration, OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateSurfaceGlobalOpacity, float, SurfaceGlobalOpacity, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateSurfaceTagOpacities, const OpacityMap&, SurfaceTagOpacities, Narration,
               OursRecordingPaused, Fragments)
VELMORA_GLOBAL(UpdateTimepointID, uint32_t, TimepointID, Narration, OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateTransferFunctionColors, const ColorList&, TransferFunctionColors, Narration,
               OursRecordingPaused, Fragments)
VELMORA_GLOBAL(UpdateTransferFunctionOpacity, const OpacityList&, TransferFunctionOpacity,
               Narration, OursRecordingPaused, Fragments)
VELMORA_GLOBAL(UpdateUseHighestTagOpacity, bool, UseHighestTagOpacity, Narration,
               OursRecordingPaused, Packet)
VELMORA_GLOBAL(UpdateWhiteboardStrokes, const R::WhiteboardStroke&, WhiteboardStrokes,
               NarrationUnlessLive, RecordingOnly, Packet)
VELMORA_GLOBAL(UpdateMeshOpacities, const NamedOpacity&, MeshOpacities, Narration,
               OursRecordingPaused, Packet)

#define VELMORA_USER(Setter, Type, Id, G, L, UserZero)                                 \
  void MultiplayerClient::Setter(Type value) {                                         \
    PublishForUser(#Setter, T::Id, Guard::G, Local::L, UserZero, Path::Packet, value); \
  }

VELMORA_USER(UpdateAvatarEmotion, uint8_t, UserEmotions, NarrationUnlessLive, OursRecordingPaused,
             true)
VELMORA_USER(UpdateCutplaneAngleOffset, float, CutplaneAngleOffset, None, OursRecordingPaused,
             false)
VELMORA_USER(UpdateDrawingPoints, const R::DrawingNode&, DrawingPoints, Narration, RecordingOnly,
             false)
VELMORA_USER(UpdateHardwareType, uint8_t, HardwareType, None, OursRecordingPaused, true)
VELMORA_USER(UpdateHeadTransform, const glm::mat4&, HeadTransform, NarrationUnlessLive,
             OursRecordingPaused, true)
VELMORA_USER(UpdateLeftRadialSelection, uint8_t, LeftRadialMenuSelection, None, OursRecordingPaused,
             false)
VELMORA_USER(UpdateRightRadialSelection, uint8_t, RightRadialMenuSelection, None,
             OursRecordingPaused, false)
VELMORA_USER(UpdateUserAffiliation, const std::string&, UserAffiliations, NarrationUnlessLive,
             RecordingOnly, false)
VELMORA_USER(UpdateUserColor, int32_t, UserColors, NarrationUnlessLive, RecordingOnly, false)
VELMORA_USER(UpdateUserName, const std::string&, UserNames, NarrationUnlessLive, Never, false)

#undef VELMORA_GLOBAL
#undef VELMORA_USER

// ---------------------------------------------------------------- special

void MultiplayerClient::UpdateMeshTransforms(const std::string& name, const glm::mat4& transform) {
  // Unlike UpdateMeshTransform, this one still goes through during a narration while the client is
  // Connected or Recording. The name has no fixed length, and Fragments spares it the packet
  // limit.
  Publish("UpdateMeshTransforms", T::IndependentMeshTransforms, Guard::NarrationUnlessLive,
          Local::OursRecordingPaused, Path::Fragments, name, transform);
}

void MultiplayerClient::UpdateRasterPalette(Raster palette) {
  // The raster travels with its pixels, which can far exceed a packet, hence Fragments.
  Publish("UpdateRasterPalette", T::PaletteRaster, Guard::Narration, Local::OursRecordingPaused,
          Path::Fragments, palette);
}

void MultiplayerClient::UpdateAttachedRasterPalette(Raster palette) {
  Publish("UpdateAttachedRasterPalette", T::AttachedPaletteRaster, Guard::Narration,
          Local::OursRecordingPaused, Path::Fragments, palette);
}

// The project matrices: a received all-zero matrix is ignored, a local one
// is stored as given.
void MultiplayerClient::UpdateProjectTransform(const glm::mat4& transform) {
  // The steps of Publish written out, because the local write goes straight to the record's offset
  // instead of through the processor. The matrix has a fixed size, so no size test is needed
  // before that write.
  if (Guarded(Guard::Narration)) return;
  if (WritesLocally(Local::OursRecordingPaused))
    m_worldState->SetRecordValue(O::ProjectTransformation, transform);
  if (SendsRecords())
    Send("UpdateProjectTransform", Path::Packet, MakeRecord(T::ProjectTransformation, transform));
}

void MultiplayerClient::UpdateAttachedProjectTransform(const glm::mat4& transform) {
  // Same course as UpdateProjectTransform, with its own offset and record id; keep the two alike.
  if (Guarded(Guard::Narration)) return;
  if (WritesLocally(Local::OursRecordingPaused))
    m_worldState->SetRecordValue(O::AttachedProjectTransformation, transform);
  if (SendsRecords())
    Send("UpdateAttachedProjectTransform", Path::Packet,
         MakeRecord(T::AttachedProjectTransformation, transform));
}

// Shared by the opened and the attached project. The name is noted for the recording only after
// the guard and the size test, so m_recordedProjects holds no name whose record was refused here.
// It keeps a repeated name once and leaves "\n" out.
void MultiplayerClient::PublishProject(const char* setter, uint32_t id, const std::string& name) {
  if (Guarded(Guard::Narration)) return;
  const SB::FileHandle record = MakeRecord(id, name);
  const bool sends = SendsRecords();
  if (sends && !FitsInPlace(setter, record.GetSize())) return;
  if (WritesLocally(Local::OursRecordingPaused)) ApplyLocally(record);
  if (m_state == Recording && name != "\n") m_recordedProjects.insert(name);
  if (sends) Send(setter, Path::Packet, record);
}

void MultiplayerClient::UpdateOpenedProject(const std::string& name) {
  // Stored before the guard runs, so the member follows the caller even when a narration or the
  // size limit stops the record.
  m_openedProject = name;
  PublishProject("UpdateOpenedProject", T::OpenedProject, name);
}

void MultiplayerClient::UpdateAttachedProject(const std::string& name) {
  // As for the opened project, the name is kept even if publishing is refused.
  m_attachedProject = name;
  PublishProject("UpdateAttachedProject", T::AttachedProject, name);
}

// Publishes one mesh name at a time. The check for repeats works on the local list, so it applies
// only in the states that write locally; an Initialised or Connected client sends a name each time
// it is given.
void MultiplayerClient::UpdateProjectMeshes(const std::string& name) {
  if (Guarded(Guard::Narration)) return;
  const SB::FileHandle record = MakeRecord(T::ProjectMeshes, name);
  const bool sends = SendsRecords();
  if (sends && !FitsInPlace("UpdateProjectMeshes", record.GetSize())) return;
  if (WritesLocally(Local::OursRecordingPaused)) {
    std::vector<std::string> list;
    // Must be read before ApplyLocally, which could add the name and make it look like a repeat.
    // The name "\t" skips the check, so it is applied and sent each time.
    m_worldState->GetSection(32, list);
    // A name already listed changes nothing and is not sent again.
    if (name != "\t" && std::find(list.begin(), list.end(), name) != list.end()) return;
    ApplyLocally(record);
  }
  if (sends) Send("UpdateProjectMeshes", Path::Packet, record);
}

void MultiplayerClient::UpdateMultiTrackingHash(const std::string& hash) {
  // The state has a fixed width, so the text is copied into a zero-filled array. At most one byte
  // less than the array is taken, which leaves the last byte 0: a longer hash is cut, a shorter
  // one is followed by zeros.
  std::array<uint8_t, StateSync::WorldRecord::kMultiTrackingHashSize> bytes{};
  std::memcpy(bytes.data(), hash.data(), std::min(hash.size(), bytes.size() - 1));
  Publish("UpdateMultiTrackingHash", T::MultiTrackingHash, Guard::Narration,
          Local::OursRecordingPaused, Path::Packet, bytes);
}

void MultiplayerClient::UpdateROI(const std::pair<glm::vec3, glm::vec3>& box, bool locked,
                                  bool overlapMasks) {
  // One call covers three states. Locally they are set directly; to the others they go as three
  // records, each under its own id.
  if (Guarded(Guard::Narration)) return;
  if (WritesLocally(Local::OursRecordingPaused)) {
    m_worldState->SetROI(box);
    m_worldState->SetRoiLocked(locked);
    m_worldState->SetOverlapMasks(overlapMasks);
  }
  if (!SendsRecords()) return;
  // Flattens the box corner after corner: (0, 0, 0) and (1, 2, 3) become 0, 0, 0, 1, 2, 3.
  const std::array<float, 6> corners = {box.first.x,  box.first.y,  box.first.z,
                                        box.second.x, box.second.y, box.second.z};
  Send("UpdateROI", Path::Packet, MakeRecord(T::ROI, corners));
  Send("UpdateROI", Path::Packet, MakeRecord(T::RoiLocked, locked));
  Send("UpdateROI", Path::Packet, MakeRecord(T::OverlapMasks, overlapMasks));
}

void MultiplayerClient::UpdateAreMenusOpen(uint32_t mask, bool open) {
  // Keeping the low five bits holds the shift below 32, the width of the mask. With user 3,
  // opening turns mask 1 into 9 and closing turns 9 back into 1.
  const uint32_t bit = 1u << (uint32_t(m_userId) & 31u);
  const uint32_t result = open ? mask | bit : mask & ~bit;
  // The whole mask is published, not just our bit, so the caller has to pass the current one or
  // the other users' bits are overwritten.
  Publish("UpdateAreMenusOpen", T::AreMenusOpen, Guard::NarrationUnlessLive, Local::RecordingOnly,
          Path::Packet, result);
}

// While recording the recording user is user 0: the set becomes that bit
// alone.
void MultiplayerClient::UpdateAreLeftRadialMenusOpen(const bool& open) {
  // No guard here: a playing narration does not hold this change back. The record sent names the
  // user and the flag, whereas the local write replaces the whole set.
  if (WritesLocally(Local::RecordingOnly))
    m_worldState->SetRecordValue(O::AreLeftRadialMenusOpen, uint32_t(open ? 1 : 0));
  if (SendsRecords())
    Send("UpdateAreLeftRadialMenusOpen", Path::Packet,
         MakeRecord(T::AreLeftRadialMenusOpen, m_userId, open));
}

void MultiplayerClient::UpdateAreRightRadialMenusOpen(const bool& open) {
  // The right-hand counterpart, with the same missing guard, the same whole-set local write and
  // the same form of record.
  if (WritesLocally(Local::RecordingOnly))
    m_worldState->SetRecordValue(O::AreRightRadialMenusOpen, uint32_t(open ? 1 : 0));
  if (SendsRecords())
    Send("UpdateAreRightRadialMenusOpen", Path::Packet,
         MakeRecord(T::AreRightRadialMenusOpen, m_userId, open));
}

void MultiplayerClient::UpdateConfetti(const std::pair<double, bool>& confetti) {
  // The pair is passed as two values, so the record holds the id, the user, the double and the
  // bool in that order.
  PublishForUser("UpdateConfetti", T::ConfettiBuffer, Guard::NarrationUnlessLive,
                 Local::OursRecordingPaused, true, Path::Packet, confetti.first, confetti.second);
}

void MultiplayerClient::UpdateHandleTransforms(const glm::mat4& first, const glm::mat4& second) {
  // Both matrices share one record, so a receiver gets them together; the order of the arguments
  // is the order of the handles.
  PublishForUser("UpdateHandleTransforms", T::HandleTransforms, Guard::NarrationUnlessLive,
                 Local::OursRecordingPaused, true, Path::Packet, first, second);
}

void MultiplayerClient::UpdateIsMuted() {
  // Sends m_muted as it stands, so the member must be changed before the call. A negative id means
  // there is no user to name in the record. Nothing is written locally in any state.
  if (Guarded(Guard::NarrationUnlessLive) || m_userId < 0 || !SendsRecords()) return;
  Send("UpdateIsMuted", Path::Packet, MakeRecord(T::MutedUsers, m_userId, uint8_t(m_muted)));
}

void MultiplayerClient::UpdateCutplanes(std::vector<glm::vec4>& planes,
                                        std::vector<uint8_t> channels) {
  if (Guarded(Guard::Narration)) return;
  constexpr size_t kPlanes = StateSync::WorldRecord::kCutplaneCount;
  if (WritesLocally(Local::OursRecordingPaused)) {
    // Touches only the planes given: later ones keep their stored values, and any beyond kPlanes
    // are dropped. A plane without a channel entry gets 15, the four lowest bits set.
    for (size_t i = 0; i < planes.size() && i < kPlanes; ++i) {
      m_worldState->SetRecordValue(O::Cutplanes + 16 * i, planes[i]);
      m_worldState->SetRecordValue(O::CutplaneChannels + i,
                                   uint8_t(i < channels.size() ? channels[i] : 15));
    }
  }
  if (!SendsRecords()) return;
  // The message has a fixed number of planes, so both lists are padded or cut to it. This must
  // follow the local write, which goes by the sizes as given. The planes vector is the caller's
  // own, so after a send it holds kPlanes entries.
  planes.resize(kPlanes, glm::vec4(0.0f));
  channels.resize(kPlanes, 0);
  // One request for room covers both records, so the two writes below need none of their own and
  // stay together. The 186 bytes depend on the plane count and the record layout and must change
  // with them.
  CheckUpdatePacketSize(186);
  const SB::FileHandle first = MakeRecord(T::Cutplanes, planes);
  const SB::FileHandle second = MakeRecord(T::CutplaneChannels, channels);
  m_pendingPacket.Write(first.GetPointerConst(), first.GetSize());
  m_pendingPacket.Write(second.GetPointerConst(), second.GetSize());
}

// The per-user lists of the local write hold this participant in entry 0
// and nothing else.
void MultiplayerClient::UpdateToolNames(const std::string& first, const std::string& second) {
  // The local write replaces both lists directly, so the size test has to come before it, as in
  // Publish.
  if (Guarded(Guard::NarrationUnlessLive)) return;
  const SB::FileHandle record = MakeRecord(T::ToolNames, m_userId, first, second);
  const bool sends = SendsRecords();
  if (sends && !FitsInPlace("UpdateToolNames", record.GetSize())) return;
  if (WritesLocally(Local::OursRecordingPaused)) {
    // One entry for each of the 32 users. The same vector serves both sections: only entry 0 is
    // overwritten between the two calls, the rest stays empty.
    std::vector<std::string> list(32);
    list[0] = first;
    m_worldState->SetSection(4, list);
    list[0] = second;
    m_worldState->SetSection(5, list);
  }
  if (sends) Send("UpdateToolNames", Path::Packet, record);
}

void MultiplayerClient::UpdateUserGeometry(const std::string& text) {
  // The text may be long, so it goes as fragments and needs no size test before the local write.
  if (Guarded(Guard::NarrationUnlessLive)) return;
  if (WritesLocally(Local::OursRecordingPaused)) {
    std::vector<std::string> list(32);
    list[0] = text;
    m_worldState->SetSection(6, list);
  }
  if (SendsRecords())
    Send("UpdateUserGeometry", Path::Fragments, MakeRecord(T::UserGeometry, m_userId, text));
}

void MultiplayerClient::UpdateUserAvatarInfo(std::string url, uint8_t version, bool asUserZero) {
  if (Guarded(Guard::NarrationUnlessLive)) return;
  // Affects the sent records only; the local write below uses m_userId whether or not asUserZero
  // is set.
  const int32_t user = asUserZero ? 0 : m_userId;
  const SB::FileHandle address = MakeRecord(T::UserAvatarURLs, user, url);
  const bool sends = SendsRecords();
  // Only the address can be too long, as the version record has a fixed size. Returning here drops
  // both, so a version is not sent without its address.
  if (sends && !FitsInPlace("UpdateUserAvatarInfo", address.GetSize())) return;
  if (WritesLocally(Local::RecordingOnly) && ValidUser(m_userId)) {
    ApplyLocally(MakeRecord(T::UserAvatarURLs, m_userId, url));
    ApplyLocally(MakeRecord(T::UserAvatarVersions, m_userId, version));
  }
  if (!sends) return;
  Send("UpdateUserAvatarInfo", Path::Packet, address);
  Send("UpdateUserAvatarInfo", Path::Packet, MakeRecord(T::UserAvatarVersions, user, version));
}

// Kept in the local state and not sent in any client state; the direction and point setters below
// work the same way.
void MultiplayerClient::UpdateRotationCount(int32_t count) {
  if (!Guarded(Guard::Narration) && WritesLocally(Local::OursRecordingPaused))
    m_worldState->SetRecordValue(O::RotationCount, count);
}

void MultiplayerClient::UpdateRotationDirection(const glm::vec3& direction) {
  if (!Guarded(Guard::Narration) && WritesLocally(Local::OursRecordingPaused))
    m_worldState->SetRecordValue(O::RotationDirection, direction);
}

void MultiplayerClient::UpdateRotationPoint(const glm::vec3& point) {
  if (!Guarded(Guard::Narration) && WritesLocally(Local::OursRecordingPaused))
    m_worldState->SetRecordValue(O::RotationPoint, point);
}

// Works in three steps: bring the picture into memory, store it in the local state, then build one
// message that is either recorded or sent over TCP. While Recording, both the state and the
// message get the name without the picture's bytes.
void MultiplayerClient::UpdateSupplementalImage(const std::string& name, SB::FileHandle image) {
  if (Guarded(Guard::Narration)) return;
  // A file on disk has no bytes in memory to send or keep: the state and
  // the message take a memory copy of it. One that cannot be read whole is
  // sent as no picture rather than as part of one.
  if (image.Valid() && image.GetSize() > 0 && !image.GetPointerConst()) {
    SB::FileHandle copy = NewMemoryFile("SupplementalImage");
    std::vector<char> bytes(image.GetSize());
    // The position is put back after the read, so a caller still using this file finds it where it
    // was.
    const size_t at = image.Tell();
    image.Seek(0);
    size_t read = 0;
    // Success alone is not enough: a read that ends early also counts as failed, which turns the
    // picture into an invalid handle below.
    const bool whole = image.Read(bytes.data(), bytes.size(), &read) && read == bytes.size();
    image.Seek(at);
    if (whole) copy.Write(bytes.data(), bytes.size());
    image = whole ? copy : SB::FileHandle();
  }
  const bool valid = image.Valid();
  if (WritesLocally(Local::OursRecordingPaused))
    m_worldState->SetSupplementalImage(
        name, m_state != Recording && valid ? image : NewMemoryFile("SupplementalImage"));
  if (!SendsRecords()) return;
  const bool withBytes = m_state != Recording && valid;
  // The picture's full size, even while Recording leaves the bytes out. It only feeds the length
  // field, which the recorded form drops.
  const uint64_t imageSize = valid ? uint64_t(image.GetSize()) : 0;
  SB::FileHandle message = NewMemoryFile("SupplementalImageMessage");
  {
    SB::StreamWriter writer(message);
    // The length counts itself: 8 bytes here, 4 for the id, 4 for the length of the name and 8 for
    // the picture's size make the 24. A 5-byte name and a 100-byte picture give 129.
    SB::Serialize(writer, uint64_t(imageSize + name.size() + 24));
    SB::Serialize(writer, int32_t(T::SupplementalImage));
    SB::Serialize(writer, name);
    SB::Serialize(writer, uint64_t(withBytes ? image.GetSize() : 0));
    if (withBytes && image.GetSize() && !message.Write(image.GetPointerConst(), image.GetSize()))
      SB::Detail::ThrowStreamError("Write", __LINE__);
  }
  if (m_state == Recording) {
    // The same oversized request as in Send's fragment path, made before this record is stored on
    // its own.
    CheckUpdatePacketSize(Network::kSendBufferSize + 1);
    // Skips the 8 bytes of the length field. TCP has no message boundaries and needs it; a
    // recorded packet is passed with its size.
    RecordPacket(reinterpret_cast<const uint8_t*>(message.GetPointerConst()) + 8,
                 message.GetSize() - 8);
    return;
  }
  if (!m_tcpManager) return;
  // Paused around the whole loop, so that the pieces are handed over as one group; the matching
  // call after the loop must be reached.
  m_tcpManager->SetPaused(true);
  const char* bytes = message.GetPointerConst();
  // A message of 70000 bytes goes as 32768, 32768 and 4464. The pieces carry no numbers, so they
  // must be handed over in order.
  for (size_t at = 0; at < message.GetSize(); at += kTCPPiece) {
    const size_t piece = std::min(kTCPPiece, message.GetSize() - at);
    // Each user has a port of its own, counted from the base: base 5000 and user 3 give 5003.
    m_tcpManager->Send(Network::Packet(bytes + at, piece, m_server.address,
                                       uint16_t(m_endpoints.serverTCPBase + uint32_t(m_userId))));
  }
  m_tcpManager->SetPaused(false);
}

void MultiplayerClient::UpdateAudioBuffer(const int16_t* samples, size_t byteCount, double time) {
  // Splits by client state: Offline and Paused keep the block locally, Initialised and Connected
  // send it scrambled, and Recording keeps only the level. The level and the samples travel as
  // separate records.
  if (Guarded(Guard::NarrationUnlessLive)) return;
  // The level reads at most the samples given; a block holds one chunk.
  const size_t given = samples ? byteCount / 2 : 0;
  int64_t sum = 0;
  // Widening before abs matters for -32768, whose positive value does not fit 16 bits.
  for (size_t i = 0; i < given && i < kChunkSamples; ++i) sum += std::abs(int32_t(samples[i]));
  // Divides by the full chunk and not by the samples given, so a short block reads quieter: 677
  // samples of size 1000 give 677000 / 1354, which is 500.
  const int32_t level = int32_t(sum / int64_t(kChunkSamples));
  const size_t count = std::min(given, kChunkSamples);
  // Starts as silence. When muted or Recording the samples are not copied in, so the block keeps
  // its length but holds zeros.
  std::vector<uint8_t> copy(2 * count, 0);
  if (!m_muted && m_state != Recording && count) std::memcpy(copy.data(), samples, 2 * count);

  if (WritesLocally(Local::OursRecordingPaused))
    ApplyLocally(MakeRecord(T::UserAudioBufferMeans, int32_t(0), level));
  // The block is stored under user 0 in plain form, before any scrambling. These two states send
  // nothing, so returning here skips no record.
  if (m_worldState && (m_state == Offline || m_state == Paused)) {
    SB::FileHandle block = MakeRecord(T::UserAudioBuffer, int32_t(0), time, int32_t(copy.size()));
    // The samples follow the byte count as raw bytes; the count in the header must equal what is
    // appended.
    block.Write(reinterpret_cast<const char*>(copy.data()), copy.size());
    ApplyLocally(block);
    return;
  }
  if (m_state == Initialised || m_state == Connected) {
    // Has to come after the local branch and before the record is built, so that only the bytes
    // that leave this machine are scrambled.
    if (!copy.empty()) ScrambleVoice(copy.data(), copy.size());
    SB::FileHandle record = MakeRecord(T::UserAudioBuffer, m_userId, time, int32_t(copy.size()));
    record.Write(reinterpret_cast<const char*>(copy.data()), copy.size());
    Send("UpdateAudioBuffer", Path::Fragments, record);
  }
  // Also runs while Recording, where no voice block is written. The level goes out under m_userId,
  // though the local write above put it in entry 0.
  if (SendsRecords())
    Send("UpdateAudioBuffer", Path::Packet, MakeRecord(T::UserAudioBufferMeans, m_userId, level));
}
