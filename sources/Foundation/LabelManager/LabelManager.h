#pragma once
// The text labels of one project: the list of label names with the selected
// one, the labels placed on the volume (each with an optional lead line from
// its text to a second anchor), and one rendered picture per label text.
//
// Spaces: anchors are held in the project's physical units (voxels times the
// voxel size); the store keeps voxel units. Store layout (three key
// generations, names): LabelRecords.h and docs/formats/metadata-store.md.
//
// Labels name structures for everyone in a session and outlive many
// versions of the program, so:
// - loading converts the two older key generations to the current one in one
//   write batch per generation (a faulty value stops the load before its
//   generation is touched), and removes labels whose text is no longer a name
//   only when the project has names at all;
// - a names file is checked whole before anything is stored, and never
//   touches placed labels;
// - a text whose keys could not fit the store's key buffer is refused where
//   it enters, never cut.
//
// A manager without a core serves only the store and file operations
// (InjectDB, LoadLabelsFromDB, DumpCSV, IngestCSV), always writes to the
// store and makes no pictures. With a core, changes are published to the
// session and re-recorded into the current key frame; store writes are
// skipped in demo mode, in a session and while a learning module runs or is
// recorded.
//
// Threads: the engine thread only; the pictures need its GL context.

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "serialisation/SBRecords.h"

class Core;
class BaseProject;
class GeometryRenderer;
class GUIWidget;
class ITransformation;
namespace SB {
class FBO;
}

class LabelManager {
 public:
  using PlacedLeaderLabelInfo = SB::Records::PlacedLeaderLabelInfo;
  using PlacedLabelInfo = SB::Records::PlacedLabelInfo;
  // One rendered picture of a label text; the empty record has no texture.
  struct LabelTexture {
    SB::TexturePtr texture;
    glm::ivec2 size{0, 0};
  };

  // The widget document every label picture is drawn from (resources/gui/).
  static constexpr const char* kTemplateFile = "labelTemplate.xml";
  // Nearest-label search radius in world units.
  static constexpr float kPickDistance = 0.04f;

  // With a GL core the template is loaded and the frame buffer made here; a
  // manager without a core (or whose core has no GL) loads neither.
  explicit LabelManager(Core* core);
  ~LabelManager();
  LabelManager(const LabelManager&) = delete;
  LabelManager& operator=(const LabelManager&) = delete;

  // ---- Loading (LabelLoading.cpp) ----
  // Keeps the accessor and loads from it.
  void InjectDB(ProjectIO::DBAccessor db);
  // Names and placed labels from the store, converting older records. A
  // value too short for its record throws the stream's error; the names and
  // the generations converted before it stay, nothing of its generation or
  // later ones is touched.
  void LoadLabelsFromDB();
  // Names and placed labels from the caller (the label-dragging exercise);
  // nothing is stored or published.
  void LoadLabels(const std::vector<std::string>& labels,
                  const std::vector<PlacedLeaderLabelInfo>& placedLabels = {});

  // ---- Names and selection ----
  std::vector<std::string> GetAvailableLabels() const { return m_availableLabels; }
  size_t GetAvailableLabelsSize() const { return m_availableLabels.size(); }
  int GetCurrentLabelIndex() const { return m_currentLabelIndex; }
  // Empty when no picture exists yet or the index is outside the names.
  std::string GetCurrentLabelText() const;
  // The plain picture of the selected name; the empty record as above.
  LabelTexture GetCurrentLabel();
  void SetCurrentLabelIndex(int index);
  void SwitchToNextLabel();
  void SwitchToPreviousLabel();
  std::pair<bool, bool> GetAreMenusDirty() const { return m_menusDirty; }
  void SetAreMenusDirty(std::pair<bool, bool> dirty) { m_menusDirty = dirty; }

  // ---- Placed labels ----
  // Places the selected name. A name whose keys would not fit the store is
  // refused with an error line naming it; nothing changes then.
  void PlaceLabel(glm::vec3 position, float scale);
  void MoveLabel(PlacedLeaderLabelInfo* label, bool secondAnchor, const glm::vec3& position);
  void MoveLabelExercise(PlacedLeaderLabelInfo* label, const glm::vec3& position);
  // Stores a label after a drag; previousPosition is the first anchor it was
  // last stored with.
  void SaveMovedLabel(PlacedLeaderLabelInfo* label, glm::vec3 previousPosition);
  // Removes the first placed label with that first anchor and that text.
  void DeleteLabel(PlacedLeaderLabelInfo label);
  void ClearLabels();
  std::vector<PlacedLeaderLabelInfo> GetPlacedLabels() const { return m_placedLabels; }
  // Points into the list; valid until the list changes. Null when no anchor
  // lies nearer than kPickDistance to the world point.
  PlacedLeaderLabelInfo* GetNearestLabel(glm::vec3 point, ITransformation* transformation);
  bool GetIsNearestSecondAnchor(PlacedLeaderLabelInfo* label, glm::vec3 point,
                                ITransformation* transformation);
  // The first placed label holding exactly these points, text and scale
  // (the tools find a held label again by what it holds); null when none.
  // Valid as GetNearestLabel's answer.
  PlacedLeaderLabelInfo* FindPlacedLabel(const PlacedLeaderLabelInfo& label);

  // ---- Names files (LabelExchange.cpp) ----
  // One name per line, each followed by ","; false when the file could not
  // be written (a partly written file is removed).
  bool DumpCSV(const boost::filesystem::path& path);
  // Adds the names of the file that the project does not have yet. The
  // whole file is checked first: a file that cannot be read, or holds a name
  // that could not be stored as it is, adds nothing and answers false with
  // an error line naming the file (and the name).
  bool IngestCSV(const boost::filesystem::path& path);

  // ---- Per frame (LabelDisplay.cpp) ----
  void Update(BaseProject* project, GeometryRenderer* renderer);

  // The picture of a text measured at that size: at most 400 pixels of text
  // wide plus a 20-pixel margin each side, and twice the text's height plus
  // 60, so the text stands above the anchor at the picture's centre.
  static glm::ivec2 PictureSize(glm::ivec2 measured) {
    return {std::min(std::max(measured.x, 0), 400) + 40, 2 * std::max(measured.y, 0) + 60};
  }
  // Draws the prepared template copy (none: a clear picture) into a new
  // picture of that size through the frame buffer, with the text engine
  // already targeting 72 x 72; the GL state is set back after, and the frame
  // buffer keeps no reference to the picture. Engine thread, GL current.
  static LabelTexture RenderPicture(SB::FBO& frameBuffer, GUIWidget* clone, glm::ivec2 size);

  // ---- For the tests, the menus and the benchmark ----
  const std::map<std::string, LabelTexture>& GetLabelTextures() const { return m_labelTextures; }
  const std::map<std::string, LabelTexture>& GetLeadLabelTextures() const {
    return m_leadLabelTextures;
  }
  // Pictures rendered since construction.
  int GetTextureRenderCount() const { return m_renderCount; }

 private:
  // Store writes allowed: no core, or demo mode off, no session, no learning
  // module running or recorded.
  bool StoreWritesAllowed() const;
  bool InLearningModuleMode() const;
  glm::vec3 ReadVoxelSize() const;
  // The full key of a manager key in the current experiment; empty (logged)
  // when it does not fit.
  std::string FullKey(const std::string& key) const;
  void Publish();
  void UpdateKeyFrame();
  void ClampIndex();
  void CreateLabelTexture(const std::string& text, bool leadLine);
  // Section 28 and 31 of the core's world state replace the placed labels;
  // a section that is not exactly a label list leaves them as they are.
  void TakeOverSharedLabels();

  ProjectIO::DBAccessor m_db;
  Core* m_core;
  std::vector<PlacedLeaderLabelInfo> m_placedLabels;
  std::vector<std::string> m_availableLabels;
  std::map<std::string, LabelTexture> m_labelTextures;
  std::map<std::string, LabelTexture> m_leadLabelTextures;
  std::pair<bool, bool> m_menusDirty{true, true};
  int m_currentLabelIndex = 0;
  std::unique_ptr<GUIWidget> m_labelTemplate;
  std::unique_ptr<SB::FBO> m_labelFrameBuffer;
  int m_renderCount = 0;
  // A refused shared state is logged once, not every frame it is offered.
  bool m_sharedLabelsRefused = false;
};
