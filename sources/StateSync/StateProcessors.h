#pragma once
// State processors: how a received or replayed update record is applied to a
// world state. A record is an int32 state identifier followed by its payload;
// StateProcessorRegister::ProcessState reads the identifier and hands the
// rest to the processor registered for it, which reads the payload from the
// record's position and writes the value into the world state's record,
// sections, voice area or supplemental image.
//
// The register also gives the processor hash: the SHA-256 of the state names
// in registration order, which peers compare before they share a session.
//
// Everything read from a record comes from another participant: every offset
// and length it carries is checked before anything is written, and a
// processor writes only inside the record's 8,220 bytes, a section or a
// voice block.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "SBFramework/SBFileSystem/SBFileHandle.h"

namespace StateSync {
class WorldState;
}

class IStateProcessor {
 public:
  enum Types : uint32_t {
    ProjectTransformation = 201,
    AttachedProjectTransformation = 202,
    OpenedProject = 500,
    AttachedProject = 501,
    Cutplanes = 203,
    HeadTransform = 204,
    HandleTransforms = 205,
    ToolNames = 504,
    UserGeometry = 505,
    UserAudioBuffer = 400,
    CountingPointUniqueID = 214,
    ROI = 215,
    ShaderVariant = 206,
    ShaderUniforms = 502,
    ShaderRenderID = 208,
    ColorMatrix = 210,
    ColorPalette = 212,
    PaletteHash = 522,
    AttachedShaderVariant = 207,
    AttachedShaderUniforms = 503,
    AttachedShaderRenderID = 209,
    AttachedColorMatrix = 211,
    AttachedColorPalette = 213,
    AttachedPaletteHash = 523,
    PaletteRaster = 520,
    AttachedPaletteRaster = 521,
    CountingPoints = 506,
    CountingPointColorMap = 507,
    ArrowDecorations = 508,
    BoxDecorations = 509,
    UserNames = 510,
    UserAffiliations = 511,
    UserColors = 218,
    MeshTransformation = 216,
    AttachedMeshTransformation = 217,
    WhiteboardStrokes = 512,
    ShouldClearWhiteboard = 219,
    AreMenusOpen = 220,
    SupplementalImage = 700,
    AngleMeasurements = 513,
    LengthMeasurements = 514,
    Labels = 527,
    LeaderLabels = 530,
    SelectedMesh = 528,
    SurfaceTagOpacities = 515,
    SurfaceGlobalOpacity = 221,
    TransferFunctionColors = 517,
    TransferFunctionOpacity = 518,
    UserEmotions = 222,
    ConfettiBuffer = 223,
    IsRoomOn = 224,
    FurnitureSettingID = 251,
    ChairCount = 252,
    SkyboxID = 225,
    NarrationState = 226,
    NarrationMenuState = 231,
    NarrationMenuTransform = 232,
    InactiveUsers = 227,
    MutedUsers = 228,
    PartyMode = 229,
    RoiLocked = 230,
    RoomBrightness = 235,
    UseAutoBrightness = 236,
    MaskStrokes = 516,
    IndependentMeshTransforms = 519,
    NarrationViewerPosition = 233,
    NarrationViewerLookDirection = 234,
    MVDTransformation = 237,
    MVDAxisIndex = 238,
    MVDSource = 258,
    AreLeftRadialMenusOpen = 239,
    AreRightRadialMenusOpen = 240,
    RightRadialMenuSelection = 260,
    LeftRadialMenuSelection = 261,
    OverlapMasks = 241,
    CutMeshes = 242,
    MeshCutDistance = 243,
    TimepointID = 244,
    AttachedTimepointID = 245,
    IsMoviePlaying = 246,
    IsAttachedMoviePlaying = 247,
    FrameHz = 248,
    AttachedFrameHz = 249,
    MultiTrackingSeries = 524,
    MultiTrackingHash = 250,
    LineageTrackingGraph = 533,
    UserAvatarVersions = 253,
    UserAvatarURLs = 525,
    DrawingPoints = 526,
    IsMirrorModeEnabled = 262,
    UserAudioBufferMeans = 254,
    RayCasterTransform = 255,
    IsRayCasterSaved = 256,
    DroneCameraTransform = 257,
    IsShowingMasks = 259,
    MaskIdTexelPairs = 529,
    ProjectMeshes = 531,
    MeshOpacities = 532,
    SpinData = 263,
    CutplaneAngleOffset = 264,
    HardwareType = 265,
    UseHighestTagOpacity = 266,
    MenuPanelVisibility = 267,
    IsPassthroughModeEnabled = 268,
    CutplaneChannels = 269,
  };

  virtual ~IStateProcessor() = default;
  // Reads the payload from the record's position (the identifier is already
  // read) and applies it to the world state. A payload shorter than its
  // encoding throws the stream's read error; what was written stays written.
  virtual void UpdateState(StateSync::WorldState* state, SB::FileHandle record) = 0;
  // The same for a payload already in memory: `payload` holds the `size`
  // bytes from just after the identifier to the end of the update that
  // carries it. Answers how many bytes the payload took, which is more than
  // `size` when the payload claimed bytes that are not there (the reader
  // treats that as damage). The result on the world state and the errors are
  // those of UpdateState. Processors of fixed-form payloads read the bytes
  // in place; the others go through UpdateState on a view of them.
  virtual size_t UpdateStateFromBytes(StateSync::WorldState* state, const char* payload,
                                      size_t size);
  // True for a state of the whole session, false for one of a user.
  virtual bool IsGlobalState() = 0;
};

class IStateProcessorGlobal : public IStateProcessor {
 public:
  bool IsGlobalState() override { return true; }
};

class IStateProcessorUser : public IStateProcessor {
 public:
  bool IsGlobalState() override { return false; }
};

class StateProcessorRegister {
 public:
  // Registers every processor (replacing, and freeing, those of an earlier
  // registration), computes the hash and resets the scratch state.
  StateProcessorRegister();

  // Applies one update record. An unknown identifier is reported as an
  // assertion and nothing is applied; the position then stays just after the
  // identifier. With divertGlobal set, a global state goes to the scratch
  // state and the given state and its changed flag stay untouched; otherwise
  // the state is applied and the changed flag set.
  static void ProcessState(StateSync::WorldState* state, SB::FileHandle record, bool divertGlobal);
  // 64 lower-case hexadecimal digits.
  static std::string GetProcessorHash();
  // The processor of an identifier, or null. The register keeps it. A
  // table lookup: replays call it for every record.
  static IStateProcessor* Find(uint32_t type);
  // Identifiers are below this.
  static constexpr uint32_t kIdentifierLimit = 1024;
  // The table Find reads: kIdentifierLimit entries, null where no processor
  // is registered, for walks over many records. Valid until the next
  // registration.
  static IStateProcessor* const* GetTable();
  // The state names in registration order, then "12".
  static std::string GetProcessorNames();
};
