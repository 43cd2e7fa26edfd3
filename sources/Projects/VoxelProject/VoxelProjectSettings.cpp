// Stored view settings of a volume project (shader presets, colour ids,
// frame rate, cut planes) and the settings it shares with the session.
//
// Keys (experiment-scoped; P is the shader preset, 0..9):
//   "colorSwitch::" without its first P characters   int32 count, int32 colour ids
//   "playbackHz" without its first P characters      4 raw bytes, little-endian int32
//   "cutPlaneList", "cutPlaneChannels", "cutPlanesColorList" (see StoredCutPlanes.h)
//   "mvdAxisIndex"                                   four little-endian int32: scatter-plot axes
//   "colorMatrix", "olorMatrix", "lorMatrix"        colour ids of older versions,
//                                                    moved to the keys above when opened
// Stored projects and the shader-setting library read exactly these keys.

#include <cmath>
#include <cstring>
#include <exception>
#include <memory>

#include <json/json.h>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/LineageTrackingManager/LineageTrackingManager.h"
#include "Foundation/MultivariateData/Visualization.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/CutPlanes/CutPlaneManager.h"
#include "Foundation/Voxels/CutPlanes/StoredCutPlanes.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "MenuStates/DenseVoxelActionMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/WristMenu.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "Projects/WorldStateSettings.h"
#include "SBFramework/SBAssert.h"
#include "StateSync/WorldState.h"

namespace {

// The key of preset P: the text without its first P characters. Presets
// outside 0 .. length - 1 have no key ("").
std::string PresetKey(const char* text, int preset) {
  // "playbackHz" has ten characters, just enough for presets 0 to 9: preset 0 gives the whole text
  // and preset 9 gives "z". A shorter text would leave the highest presets without a key. The
  // length is made an int so that a negative preset compares correctly.
  const int length = static_cast<int>(std::strlen(text));
  if (preset < 0 || preset >= length) return {};
  return std::string(text + preset);
}

// GetValue and PutValue are given this full key, for example "E::playbackHz" in an experiment "E".
// The calls with Experiment in their name are given the bare key instead.
std::string ScopedKey(const ProjectIO::DBAccessor& accessor, const std::string& key) {
  return accessor.GetCurrentExperiment() + "::" + key;
}

// The operation's name goes into the warning, so the log shows which call was refused.
bool ValidPreset(int preset, const char* operation) {
  if (preset >= 0 && preset < VoxelProject::kPresetCount) return true;
  Print(LOG_WARNING, "%s: shader preset %d refused; presets are 0 to %d", operation, preset,
        VoxelProject::kPresetCount - 1);
  return false;
}

// The colour ids under an experiment key; empty when absent, and also (after
// a warning naming the key) when the value cannot be read, holds an id that
// is no colour, or holds fewer than four ids. A longer list is cut to four.
std::vector<int32_t> ReadColorIds(const ProjectIO::DBAccessor& accessor, const std::string& key) {
  std::vector<int32_t> ids;
  try {
    // The list is empty or holds exactly four ids from 0 to 9 when this function returns, and
    // callers rely on that when they index it.
    ids = accessor.GetExperimentValue(key.c_str(), std::vector<int32_t>());
  } catch (const std::exception& error) {
    Print(LOG_WARNING, "The stored colours under \"%s\" cannot be read (%s); defaults are used",
          key.c_str(), error.what());
    return {};
  }
  if (ids.empty()) return ids;
  // The ids are checked before the list is cut, so a bad fifth id refuses the whole list: 1, 2, 3,
  // 4, 99 gives no colours at all.
  for (int32_t id : ids) {
    if (id < 0 || id > 9) {
      Print(LOG_WARNING,
            "The stored colours under \"%s\" hold the colour id %d, which is no colour (0 to 9); "
            "defaults are used",
            key.c_str(), id);
      return {};
    }
  }
  if (ids.size() < 4) {
    Print(LOG_WARNING,
          "The stored colours under \"%s\" hold %zu colour ids instead of 4; defaults are used",
          key.c_str(), ids.size());
    return {};
  }
  if (ids.size() > 4) {
    Print(LOG_WARNING, "The stored colours under \"%s\" hold %zu colour ids; the first 4 are used",
          key.c_str(), ids.size());
    ids.resize(4);
  }
  return ids;
}

}  // namespace

// ---- Channel colours ----

void VoxelProject::SetColorForChannel(int channel, const glm::vec3& rgb) {
  // The test after the assertion keeps a wrong channel from writing outside the matrix if the
  // assertion does not stop the program.
  VLASSERT(channel >= 0 && channel < 4, "i < this->length()");
  if (channel < 0 || channel >= 4) return;
  // The matrix keeps one column per channel with the chosen colour, even for a channel that is
  // switched off. Renderer and octree get the displayed matrix instead, so setting a colour does
  // not make a hidden channel visible.
  m_colorMatrix[channel] = glm::vec4(rgb, 1.0f);
  const glm::mat4 shown = GetDisplayedColorMatrix();
  if (m_dvr) m_dvr->SetColorMatrix(shown);
  if (m_octree) m_octree->SetColorMatrix(shown);
}

// A disabled channel's column is multiplied by 0 in a copy. The chosen colour stays in
// m_colorMatrix and is back as soon as the channel is enabled.
glm::mat4 VoxelProject::GetDisplayedColorMatrix() const {
  glm::mat4 shown = m_colorMatrix;
  for (int i = 0; i < 4; ++i) shown[i] *= m_channelEnabled[static_cast<size_t>(i)] ? 1.0f : 0.0f;
  return shown;
}

// A missing core or narration player counts as not playing.
bool VoxelProject::NarrationPlays() const {
  const Core* core = GetCore();
  const NarrationPlayer* narration = core ? core->GetNarrationPlayer() : nullptr;
  return narration != nullptr && narration->GetState() == NarrationPlayer::Playing;
}

void VoxelProject::FlagNarratorMenu() const {
  const Core* core = GetCore();
  if (MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr)
    menus->SetShouldRegenerateNarratorMenu();
}

void VoxelProject::RefreshMenus() const {
  const Core* core = GetCore();
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  if (menus == nullptr) return;
  menus->SetShouldRegenerateNarratorMenu();
  // The volume menu is updated only if it is the front state of the base project menu. Any other
  // front state makes the cast give null and is left alone.
  if (menus->IsProjectBaseState())
    if (auto* volume = dynamic_cast<DenseVoxelActionMenuState*>(menus->GetFrontState()))
      volume->UpdateFromProject();
}

// The path for a local colour choice: it stores the id, recolours the channel, tells the session
// and refreshes the wrist menu. Code that loads or receives colours writes m_colorIds and calls
// SetColorForChannel itself, which avoids publishing them again and the stop during a narration.
void VoxelProject::SetColorIdForChannel(int channel, Colors id) {
  if (NarrationPlays()) return;
  if (channel < 0 || channel > 3) {
    Print(LOG_WARNING, "SetColorIdForChannel: channel %d refused; channels are 0 to 3", channel);
    return;
  }
  if (id < 0 || id > 9) {
    Print(LOG_WARNING,
          "SetColorIdForChannel: colour id %d is no colour (0 to 9); channel %d keeps its colour",
          static_cast<int>(id), channel);
    return;
  }
  m_colorIds[static_cast<size_t>(channel)] = id;
  SetColorForChannel(channel, GetColorRGB(id));
  // All four ids are sent even when one changed, because the session keeps them as one value.
  Json::Value ids(Json::arrayValue);
  for (Colors c : m_colorIds) ids.append(static_cast<int>(c));
  Publish("UpdateColorMatrix", "UpdateAttachedColorMatrix", ids);
  const Core* core = GetCore();
  MenuStateMachine* menus = core ? core->GetMenuStateMachine() : nullptr;
  if (WristMenu* wrist = menus ? menus->GetWristMenu() : nullptr) wrist->RefreshChannels();
}

// A project with one channel keeps its colour. Two channels become violet and yellow, a third
// light blue and a fourth blue. Each change goes through SetColorIdForChannel, so it is also
// published, and refused while a narration plays.
void VoxelProject::SetColorBlindMode() {
  if (!ConfigManager::GetBoolVariable("useColorBlindMode")) return;
  const int n = GetChannelCount();
  if (n > 1) {
    SetColorIdForChannel(0, VIOLET);
    SetColorIdForChannel(1, YELLOW);
  }
  if (n > 2) SetColorIdForChannel(2, LIGHT_BLUE);
  if (n > 3) SetColorIdForChannel(3, BLUE);
}

void VoxelProject::LoadSavedColorMatrix(bool migrate) {
  ProjectIO::DBAccessor accessor = m_project.GetDBAccessor();
  if (!accessor.IsOpen()) return;
  if (migrate) {
    // Presets 0, 1 and 2 had the old keys "colorMatrix", "olorMatrix" and "lorMatrix". Their ids
    // move to "colorSwitch::", "olorSwitch::" and "lorSwitch::".
    for (int k = 0; k < 3; ++k) {
      const std::string oldKey = PresetKey("colorMatrix", k);
      std::string stored;
      // The raw lookup tells a missing key from an unreadable one, since ReadColorIds answers both
      // with an empty list. A missing key has nothing to delete.
      if (!accessor.GetValue(ScopedKey(accessor, oldKey).c_str(), stored)) continue;
      std::vector<int32_t> ids = ReadColorIds(accessor, oldKey);
      // The old key goes even when its ids were refused, so the same warning does not return at
      // each opening.
      accessor.DeleteExperimentKey(oldKey.c_str());
      if (ids.empty()) continue;
      // With a single channel the stored first colour is replaced by white. The index is valid
      // because a list that is not empty holds four ids.
      if (GetChannelCount() == 1) ids[0] = WHITE;
      accessor.PutExperimentValue(PresetKey("colorSwitch::", k).c_str(), ids);
    }
  }
  const std::string key = PresetKey("colorSwitch::", m_shaderPreset);
  if (key.empty()) return;
  const std::vector<int32_t> ids = ReadColorIds(accessor, key);
  // Colour-blind mode takes precedence over stored colours, so the ids are read but not applied.
  if (ids.empty() || ConfigManager::GetBoolVariable("useColorBlindMode")) return;
  // The colours are set directly, so loading does not publish them one by one; SetShaderPreset
  // shares the whole state afterwards.
  for (size_t i = 0; i < ids.size() && i < 4; ++i) {
    m_colorIds[i] = static_cast<Colors>(ids[i]);
    SetColorForChannel(static_cast<int>(i), GetColorRGB(ids[i]));
  }
}

// Uses the key of the current m_shaderPreset. A missing value leaves the frame rate unchanged
// without a warning; a value of the wrong length does so with one.
void VoxelProject::ReadFrameRate(ProjectIO::DBAccessor& accessor) {
  const std::string key = PresetKey("playbackHz", m_shaderPreset);
  if (key.empty()) return;
  const std::string scoped = ScopedKey(accessor, key);
  std::string raw;
  if (!accessor.GetValue(scoped.c_str(), raw)) return;
  if (raw.size() != 4) {
    Print(LOG_WARNING,
          "The stored frame rate under \"%s\" is %zu bytes long instead of 4; the frame rate "
          "stays at index %d",
          scoped.c_str(), raw.size(), m_playback.GetFrameHzIndex());
    return;
  }
  // Reading through unsigned char keeps a byte of 0x80 or more from being sign-extended into the
  // higher bytes. The bytes 05 00 00 00 give 5 on any machine, and FF FF FF FF gives -1.
  const auto* b = reinterpret_cast<const unsigned char*>(raw.data());
  const int32_t index = static_cast<int32_t>(
      static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
      (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24));
  // An index outside the table is brought into it rather than read outside.
  m_playback.SetFrameHzIndex(index, false);
}

// ---- Shader presets ----

void VoxelProject::SetShaderPresetIndex(int preset) {
  if (!ValidPreset(preset, "SetShaderPresetIndex")) return;
  // From here on loading and saving of colours and frame rate use this preset's keys, while the
  // current look stays.
  m_shaderPreset = preset;
}

bool VoxelProject::HasShaderPreset(int preset) const {
  if (preset < 0 || preset >= kPresetCount) return false;
  const ProjectIO::DBAccessor accessor = m_project.GetDBAccessor();
  if (!accessor.IsOpen()) return false;
  // Preset 0 has no number in its key. Preset 3 is looked up as "activeRenderer3_v2" and then
  // "activeRenderer3", preset 0 as "activeRenderer_v2" and then "activeRenderer".
  const std::string suffix = preset > 0 ? std::to_string(preset) : std::string();
  std::string value;
  for (const std::string& key : {"activeRenderer" + suffix + "_v2", "activeRenderer" + suffix}) {
    // An entry that exists but is empty does not count as a stored preset.
    if (accessor.GetValue(ScopedKey(accessor, key).c_str(), value) && !value.empty()) return true;
  }
  return false;
}

void VoxelProject::SetShaderPreset(int preset) {
  if (!ValidPreset(preset, "SetShaderPreset")) return;
  // The index has to change first, because ReadFrameRate and LoadSavedColorMatrix build their keys
  // from it. A preset that was never stored still becomes current: the present look stays, and the
  // next save writes it there.
  m_shaderPreset = preset;
  if (HasShaderPreset(preset)) {
    if (m_renderSchemes) m_renderSchemes->LoadShaderSettings(m_project, preset);
    ProjectIO::DBAccessor accessor = m_project.GetDBAccessor();
    ReadFrameRate(accessor);
    // No migration here; this call only reads the colours of the chosen preset.
    LoadSavedColorMatrix(false);
    ShareShaderSettings();
  }
  if (m_renderSchemes) m_saveV2Preset = m_renderSchemes->ShouldSaveV2Preset(m_project);
}

// The render settings, colour ids and frame rate are written under the current preset.
// LoadSavedColorMatrix and ReadFrameRate read the last two back, so the formats must change
// together.
void VoxelProject::SaveShaderSettings() {
  ProjectIO::DBAccessor accessor = m_project.GetDBAccessor();
  if (!accessor.IsOpen()) {
    Print(LOG_ERROR, "The settings of preset %d were not saved: no project is open",
          m_shaderPreset);
    return;
  }
  if (m_renderSchemes) {
    m_saveV2Preset = m_renderSchemes->ShouldSaveV2Preset(m_project);
    m_renderSchemes->SaveShaderSettings(m_project, m_shaderPreset);
  }
  std::vector<int32_t> ids;
  for (Colors c : m_colorIds) ids.push_back(static_cast<int32_t>(c));
  const std::string colourKey = PresetKey("colorSwitch::", m_shaderPreset);
  const std::string rateKey = PresetKey("playbackHz", m_shaderPreset);
  bool ok = accessor.PutExperimentValue(colourKey.c_str(), ids);
  // The index is split into bytes by hand, lowest first, so the stored form does not depend on the
  // machine. Index 5 becomes 05 00 00 00 and 260 becomes 04 01 00 00.
  const uint32_t index = static_cast<uint32_t>(m_playback.GetFrameHzIndex());
  const char raw[4] = {static_cast<char>(index & 0xFF), static_cast<char>((index >> 8) & 0xFF),
                       static_cast<char>((index >> 16) & 0xFF),
                       static_cast<char>((index >> 24) & 0xFF)};
  // The length is passed because the value contains zero bytes, at which a plain C string would
  // end. The write stands to the left of "&& ok", so it is tried even when the colours failed.
  ok = accessor.PutValue(ScopedKey(accessor, rateKey).c_str(), std::string_view(raw, 4)) && ok;
  if (!ok)
    Print(LOG_ERROR, "The colours or frame rate of preset %d were not saved (\"%s\", \"%s\")",
          m_shaderPreset, colourKey.c_str(), rateKey.c_str());
  // (The library entry's thumbnail is captured here once the volume library
  // and the capture manager exist.)
}

void VoxelProject::SaveCutPlanes() {
  if (!m_octree) return;
  ProjectIO::DBAccessor accessor = m_project.GetDBAccessor();
  if (!accessor.IsOpen()) return;
  // Planes and their channels are gathered into one object and saved together, as each channel
  // entry belongs to the plane at the same position.
  const StoredCutPlanes stored =
      MakeStoredCutPlanes(m_octree->GetCutPlaneList(), m_octree->GetCutPlaneChannelsList());
  if (!SaveStoredCutPlanes(accessor, stored))
    Print(LOG_ERROR, "The cut planes were not saved (\"cutPlaneList\", \"cutPlaneChannels\")");
}

void VoxelProject::SaveCutPlanesColorList() {
  std::shared_ptr<CutPlaneManager> manager = GetCutPlaneManager();
  ProjectIO::DBAccessor accessor = m_project.GetDBAccessor();
  if (!manager || !accessor.IsOpen()) return;
  // The leading :: selects the free function. Without it the name would mean this method, which
  // takes no arguments.
  if (!::SaveCutPlanesColorList(accessor, *manager))
    Print(LOG_ERROR, "The cut-plane colours were not saved (\"cutPlanesColorList\")");
}

// Each part opens its own accessor and reports its own failure, so one failed write does not hold
// up the others.
void VoxelProject::SaveSettings() {
  SaveShaderSettings();
  SaveCutPlanes();
  SaveCutPlanesColorList();
  // The axis choice of the annotation scatter plot, only while it shows.
  if (GetCurrentMultivariateDataSource() == MVD::ANNOTATION) SaveAnnotationMVDAxisIndex();
}

void VoxelProject::SaveAnnotationMVDAxisIndex() {
  const std::shared_ptr<MVD::Visualization>& plot = m_multivariateDataMap[MVD::ANNOTATION];
  if (!plot) return;
  ProjectIO::DBAccessor accessor = m_project.GetDBAccessor();
  if (!accessor.IsOpen()) return;
  // Four little-endian int32: the columns on x, y, z and colour.
  const glm::ivec4 axes = plot->GetAxisIndices();
  char raw[16];
  for (int i = 0; i < 4; ++i) {
    // Going through uint32_t makes the shifts well defined for negative values, so an axis of -1
    // is stored as four FF bytes. Axis i takes the bytes 4 * i to 4 * i + 3; axis 2 has 8 to 11.
    const uint32_t v = static_cast<uint32_t>(axes[i]);
    for (int b = 0; b < 4; ++b) raw[4 * i + b] = static_cast<char>((v >> (8 * b)) & 0xFF);
  }
  if (!accessor.PutValue(ScopedKey(accessor, "mvdAxisIndex").c_str(), std::string_view(raw, 16)))
    Print(LOG_ERROR, "The scatter plot's axes were not saved (\"mvdAxisIndex\")");
}

// ---- The session ----

void VoxelProject::Publish(const char* setter, const char* attachedSetter,
                           Json::Value value) const {
  // The Share and Publish methods send through here, so a project without a session publisher
  // sends nothing. The setter is chosen by whether this project is attached, which keeps its state
  // apart from the main project's.
  if (!m_sessionPublisher) return;
  m_sessionPublisher(SessionUpdate{GetIsAttached() ? attachedSetter : setter, std::move(value)});
}

void VoxelProject::PublishCutPlanes() const {
  // Both names are the same on purpose of the call: attached or not, the planes go to one setter.
  if (!m_octree) return;
  Publish("UpdateCutplanes", "UpdateCutplanes",
          EncodeCutPlanes(m_octree->GetCutPlaneList(), m_octree->GetCutPlaneChannelsList()));
}

void VoxelProject::ShareShaderVariant() const {
  if (!m_sessionPublisher || !m_renderSchemes) return;
  const RenderSchemes::Render* render = m_renderSchemes->GetCurrentRender();
  if (render == nullptr) return;
  Publish("UpdateShaderVariant", "UpdateAttachedShaderVariant", render->GetActiveVariant());
}

void VoxelProject::ShareRenderChoice() const {
  // While a narration plays, the render on display is the narration's and not a choice of the
  // user, so it is not sent.
  if (!m_sessionPublisher || !m_renderSchemes || NarrationPlays()) return;
  const RenderSchemes::Render* render = m_renderSchemes->GetCurrentRender();
  if (render == nullptr) return;
  int id = m_renderSchemes->GetCurrentRenderID();
  // Render 0 with the V2-preset flag travels as 100. ReceiveSharedProjectSettings undoes this with
  // id % 100 and sets its own flag when the id is 100.
  if (id == 0 && m_saveV2Preset) id = 100;
  Publish("UpdateShaderVariant", "UpdateAttachedShaderVariant", render->GetActiveVariant());
  Publish("UpdateShaderRenderID", "UpdateAttachedShaderRenderID", id);
}

// Colours and opacities are sent as two updates, so a change to either one sends both.
void VoxelProject::ShareTransferFunction() const {
  if (!m_sessionPublisher || !m_renderSchemes) return;
  TransferFunction* tf = m_renderSchemes->GetTransferFunction();
  Publish("UpdateTransferFunctionColors", "UpdateTransferFunctionColors",
          EncodeTransferColors(tf->GetColors()));
  Publish("UpdateTransferFunctionOpacity", "UpdateTransferFunctionOpacity",
          EncodeTransferOpacities(tf->GetOpacities()));
}

// Sends the render, variant, uniforms, colours and palette in one go. It does not test for a
// narration itself; ShareProjectSettings does that before calling it.
void VoxelProject::ShareShaderSettings() const {
  if (!m_sessionPublisher || !m_renderSchemes) return;
  RenderSchemes::Render* render = m_renderSchemes->GetCurrentRender();
  if (render == nullptr) return;
  int id = m_renderSchemes->GetCurrentRenderID();
  if (id == 0 && m_saveV2Preset) id = 100;
  Publish("UpdateShaderRenderID", "UpdateAttachedShaderRenderID", id);
  Publish("UpdateShaderVariant", "UpdateAttachedShaderVariant", render->GetActiveVariant());
  // The uniforms travel as compact JSON text. The receiver compares that text with its own
  // serialised render to see whether anything changed, so both sides must use CompactJson.
  Publish("UpdateShaderUniforms", "UpdateAttachedShaderUniforms", CompactJson(render->Serialize()));
  Json::Value ids(Json::arrayValue);
  for (Colors c : m_colorIds) ids.append(static_cast<int>(c));
  Publish("UpdateColorMatrix", "UpdateAttachedColorMatrix", ids);
  Publish("UpdateNewColorPalette", "UpdateNewAttachedColorPalette",
          m_renderSchemes->GetCurrentPaletteID());
  // The empty attached name is not used, because Publish picks the first name for a project that
  // is not attached.
  if (!GetIsAttached())
    Publish("UpdateRasterPalette", "", EncodeRaster(m_renderSchemes->GetRaster()));
}

void VoxelProject::SharePalette() const {
  if (!m_sessionPublisher || !m_renderSchemes || NarrationPlays()) return;
  Publish("UpdateNewColorPalette", "UpdateNewAttachedColorPalette",
          m_renderSchemes->GetCurrentPaletteID());
  // The raster goes out with the palette's name, so a receiver that does not know the name can add
  // the palette from it.
  Publish(GetIsAttached() ? "UpdateAttachedRasterPalette" : "UpdateRasterPalette",
          "UpdateAttachedRasterPalette", EncodeRaster(m_renderSchemes->GetRaster()));
}

void VoxelProject::ShareShaderUniforms() const {
  if (!m_sessionPublisher || !m_renderSchemes || NarrationPlays()) return;
  if (RenderSchemes::Render* render = m_renderSchemes->GetCurrentRender())
    Publish("UpdateShaderUniforms", "UpdateAttachedShaderUniforms",
            CompactJson(render->Serialize()));
}

// Sends the values that ReceiveSharedProjectSettings takes as unset. Empty uniforms, variant -1
// and four colour ids of -1 change nothing there, while palette index -1 with an empty name leads
// to its fallback palette.
void VoxelProject::ShareClosedProject() const {
  if (!m_sessionPublisher) return;
  Publish("UpdateShaderUniforms", "UpdateAttachedShaderUniforms", "");
  Publish("UpdateShaderVariant", "UpdateAttachedShaderVariant", -1);
  Json::Value unset(Json::arrayValue);
  for (int i = 0; i < 4; ++i) unset.append(-1);
  Publish("UpdateColorMatrix", "UpdateAttachedColorMatrix", unset);
  Publish("UpdateColorPalette", "UpdateAttachedColorPalette", -1);
  Publish("UpdateNewColorPalette", "UpdateNewAttachedColorPalette", "");
}

void VoxelProject::StartInMaximumProjection() {
  RenderSchemes* schemes = GetRenderSchemes();
  RenderSchemes::Render* render = schemes ? schemes->GetCurrentRender() : nullptr;
  // Applies to render 0 alone; any other render keeps the options it started with.
  if (render == nullptr || schemes->GetCurrentRenderID() != 0) return;
  // Settings the user saved are a choice, the mean along the rays included.
  if (HasShaderPreset(m_shaderPreset)) return;
  for (const char* model : {"MAXPROJECTION", "EMISSION", "IMPROVED_EMISSION_MODEL"})
    if (render->IsOptionEnabled(model)) return;
  // Reached only when none of the three listed models is enabled, so an earlier choice of model is
  // not overridden.
  render->EnableOption("MAXPROJECTION", true, true);
}

void VoxelProject::ShareProjectSettings() {
  // A narration puts back its own recorded settings.
  if (NarrationPlays()) return;
  ShareShaderSettings();
  PublishCutPlanes();
  // The mesh view is fetched once, so the opacities and transforms sent below describe the same
  // moment.
  const MeshView meshes = m_meshView ? m_meshView() : MeshView();
  if (m_meshView) PublishMeshOpacities(meshes);
  if (m_renderSchemes) {
    TransferFunction* tf = m_renderSchemes->GetTransferFunction();
    Publish("UpdateTransferFunctionColors", "UpdateTransferFunctionColors",
            EncodeTransferColors(tf->GetColors()));
    Publish("UpdateTransferFunctionOpacity", "UpdateTransferFunctionOpacity",
            EncodeTransferOpacities(tf->GetOpacities()));
  }
  if (m_meshView) PublishMeshTransforms(meshes);
  GetLineageTrackingManager()->UpdateWorldState();
}

namespace {

// Column by column, as the session keeps matrices.
Json::Value EncodeMatrix(const glm::mat4& m) {
  // The result has 16 numbers, and entry 4 * c + r is column c, row r. A translation by (-2.5, 0,
  // 0.5) therefore ends up in entries 12, 13 and 14.
  Json::Value matrix(Json::arrayValue);
  for (int c = 0; c < 4; ++c)
    for (int r = 0; r < 4; ++r) matrix.append(m[c][r]);
  return matrix;
}

}  // namespace

// The tags become an array of [tag, opacity] pairs. An empty list is still published, so it
// replaces the pairs sent earlier.
void VoxelProject::PublishMeshOpacities(const MeshView& view) const {
  Json::Value tags(Json::arrayValue);
  for (const auto& [tag, opacity] : view.tagOpacities) {
    Json::Value pair(Json::arrayValue);
    pair.append(tag);
    pair.append(opacity);
    tags.append(pair);
  }
  Publish("UpdateSurfaceTagOpacities", "UpdateSurfaceTagOpacities", tags);
  Publish("UpdateSurfaceGlobalOpacity", "UpdateSurfaceGlobalOpacity", view.globalOpacity);
}

void VoxelProject::PublishMeshTransforms(const MeshView& view) const {
  Publish("UpdateMeshTransform", "UpdateAttachedMeshTransform", EncodeMatrix(view.transform));
  // Each mesh's own placement is shared for the main project only.
  if (GetIsAttached()) return;
  // One update is sent per mesh, as [name, 16 numbers], so the receiving setter can store each
  // mesh by its name.
  for (const auto& [name, transform] : view.meshTransforms) {
    Json::Value mesh(Json::arrayValue);
    mesh.append(name);
    mesh.append(EncodeMatrix(transform));
    Publish("UpdateMeshTransforms", "UpdateMeshTransforms", mesh);
  }
}

void VoxelProject::ReceiveSharedProjectSettings() {
  const Core* core = GetCore();
  const StateSync::WorldState* state = core ? core->GetWorldState() : nullptr;
  // Without a world state nothing has been shared, and the local settings stay untouched.
  if (!state) return;
  const bool attached = GetIsAttached();
  ReceiveSharedProjectSettings(
      DecodeSharedProjectSettings(SharedSettingsOfWorldState(*state, attached), attached));
}

// Applies the shared values in a fixed order: the render first, then its variant, then its
// uniforms, since each step acts on the result of the one before. Most values are compared with
// the local ones first, so a repeated state does not rebuild menus.
void VoxelProject::ReceiveSharedProjectSettings(const SharedProjectSettings& shared) {
  m_multivariateDataSource = shared.multivariateDataSource;
  // 1. Cut planes, slot by slot without the slab flag; the current slot
  // index is restored.
  if (m_octree) {
    const int index = m_octree->GetCutplaneIndex();
    m_slab = false;
    m_octree->ResetCutplane(false);
    while (m_octree->GetCutplaneIndex() != 0) m_octree->NextCutplane();
    for (size_t i = 0; i < shared.planes.size(); ++i) {
      // An all-zero plane means an empty slot. It is skipped without moving on, so the planes
      // close up: A, zero, B puts A in slot 0 and B in slot 1. The channels are still taken at the
      // plane's original position i.
      if (shared.planes[i] == glm::vec4(0.0f)) continue;
      SetCutPlaneObject(shared.planes[i], shared.planeChannels[i], false);
      m_octree->NextCutplane();
    }
    for (int step = 0; step < 10 && m_octree->GetCutplaneIndex() != index; ++step)
      m_octree->NextCutplane();
  }
  if (!m_renderSchemes) return;
  // 2. Render: 100 is render 0 with the V2-preset flag.
  const int m = shared.renderId;
  m_saveV2Preset = m == 100;
  // 100 gives 0 and 3 stays 3. The remainder of a negative number is negative in C++, so -1 stays
  // -1 and still means that no render was shared.
  const int renderIndex = m % 100;
  if (renderIndex != -1 && renderIndex != m_renderSchemes->GetCurrentRenderID()) {
    if (renderIndex < 0 || renderIndex >= m_renderSchemes->GetRenderCount()) {
      // A refused id keeps the current render, and the remaining steps are then applied to that
      // one.
      Print(LOG_WARNING, "Shared render id %d refused: there are %d renders", m,
            m_renderSchemes->GetRenderCount());
    } else {
      m_renderSchemes->ActivateRender(renderIndex, false);
      RefreshMenus();
    }
  }
  // Fetched after the switch above, because ActivateRender can change which render is current.
  RenderSchemes::Render* render = m_renderSchemes->GetCurrentRender();
  if (render == nullptr) return;
  // 3. Variant; one this render does not take is answered with our render id.
  if (shared.variant != -1 && shared.variant != render->GetActiveVariant()) {
    // The render may refuse the variant, so the active one is read back below to find out whether
    // it was taken.
    render->SetActiveVariant(shared.variant);
    if (render->GetActiveVariant() != shared.variant)
      Publish("UpdateShaderRenderID", "UpdateAttachedShaderRenderID", m_saveV2Preset ? 100 : 0);
    RefreshMenus();
    // The variant's options replaced the region overlay's switch.
    const std::shared_ptr<ROIManager> regions = GetROIManager();
    render->EnableOption("ROI", regions && regions->GetIsRoiDrawn(), true);
  }
  // 4. Uniforms, unless the local user is moving sliders.
  if (!m_isAdjustingUniforms && !shared.uniforms.empty() &&
      shared.uniforms != CompactJson(render->Serialize())) {
    // Reached only when the text differs from this render's own serialised form. The session
    // returning our own settings therefore changes nothing.
    FlagNarratorMenu();
    Json::CharReaderBuilder builder;
    builder["stackLimit"] = 32;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value parsed;
    std::string errors;
    const char* text = shared.uniforms.data();
    bool parses = false;
    try {
      // Parsing goes into a local value, so broken text does not reach the render. Text that is
      // valid JSON but no object, such as [1], is refused by the test below.
      parses = reader->parse(text, text + shared.uniforms.size(), &parsed, &errors);
    } catch (const std::exception&) {  // nesting past the stack limit throws
    }
    if (parses && parsed.isObject())
      render->Deserialize(parsed);
    else
      Print(LOG_WARNING,
            "Shared render uniforms ignored: the text does not parse as a JSON object");
  }
  // 5. Key-frame capture at the highest quality.
  const Core* core = GetCore();
  const KeyFrameManager* keyFrames = core ? core->GetKeyFrameManager() : nullptr;
  if (keyFrames != nullptr && keyFrames->GetIsCapturing() &&
      ConfigManager::GetBoolVariable("useHighDataQuality")) {
    // Has to follow the uniforms, as a shared quality value applied later would undo the maximum.
    // The slider is taken by reference; a copy would leave the render unchanged.
    for (auto& slider : render->GetFloatVect())
      if (slider.name == "quality") slider.value = slider.max;
  }
  // 6. Colour ids.
  const std::array<int32_t, 4> unset{-1, -1, -1, -1};
  if (shared.colorIds != unset) {
    // The four ids are taken together or not at all. With 2, -1, 3, 4 the second id is no colour,
    // so all four are ignored.
    bool valid = true;
    bool differs = false;
    for (size_t i = 0; i < 4; ++i) {
      valid = valid && shared.colorIds[i] >= 0 && shared.colorIds[i] <= 9;
      differs = differs || shared.colorIds[i] != m_colorIds[i];
    }
    if (!valid) {
      Print(LOG_WARNING, "Shared colour ids ignored: an id is outside 0 to 9");
    } else if (differs) {
      FlagNarratorMenu();
      for (size_t i = 0; i < 4; ++i) {
        m_colorIds[i] = static_cast<Colors>(shared.colorIds[i]);
        // SetColorIdForChannel would publish each colour back to the session and stop during a
        // narration, so the colour is set directly.
        SetColorForChannel(static_cast<int>(i), GetColorRGB(shared.colorIds[i]));
      }
    }
  }
  // 7. Palette index.
  if (shared.paletteIndex != -1 &&
      shared.paletteIndex != m_renderSchemes->GetCurrentPaletteIDint()) {
    FlagNarratorMenu();
    m_renderSchemes->SetCurrentPalette(shared.paletteIndex);
  }
  // 8. Palette name, or the fallback to palette 0.
  if (!shared.paletteName.empty()) {
    // The name is handled after the index, so it decides if both are shared. A known name is
    // selected, an unknown one is added from its raster, and without a valid raster the current
    // palette stays.
    if (shared.paletteName != m_renderSchemes->GetCurrentPaletteID()) {
      FlagNarratorMenu();
      if (m_renderSchemes->HasPalette(shared.paletteName))
        m_renderSchemes->SetCurrentPalette(shared.paletteName);
      else if (shared.paletteRaster.Valid())
        m_renderSchemes->AddPalette(shared.paletteName, shared.paletteRaster);
    }
  } else if (shared.paletteIndex == -1 && m_renderSchemes->GetCurrentPaletteIDint() != 1) {
    // Happens only when neither an index nor a name is shared. A current palette 3 falls back to
    // 0, while palette 1 is left in place.
    m_renderSchemes->SetCurrentPalette(0);
  }
  // 9. Transfer function (ignored by the function while it is being edited).
  m_renderSchemes->GetTransferFunction()->SetPoints(shared.transferColors,
                                                    shared.transferOpacities);
}
