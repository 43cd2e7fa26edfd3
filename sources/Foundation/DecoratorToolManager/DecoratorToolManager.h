#pragma once
// The arrow and box decorations of one project: three-dimensional pointers
// whose tip marks a spot in the volume, and axis-aligned box outlines, each
// with a colour, a highlight colour and an id.
//
// Spaces: in memory positions are in the project's physical frame (voxels
// times the voxel size); the store keeps voxel units ("voxelSize" is read
// afresh at every write and load). Radii are never converted. The session
// carries both lists as held in memory (sections 9 and 10).
//
// Store layout: docs/formats/metadata-store.md ("arrowDecorations::<id>",
// "boxDecorations::<id>", the four counters, and the older "arrows::" and
// "boxes::" records converted on load). Store writes and single deletions
// are skipped in demo mode and while a session is active; a manager without
// a core always writes.
//
// Ids name store keys: after a load the next id is past every loaded id, so
// a new decoration never overwrites a stored one.
//
// Engine thread only.

#include <cstdint>
#include <vector>

#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "serialisation/SBRecords.h"

class Core;
class BaseProject;
class GeometryRenderer;

class DecoratorToolManager {
 public:
  using Arrow = SB::Records::Arrow;
  using Box = SB::Records::Box;

  DecoratorToolManager() = default;
  DecoratorToolManager(const DecoratorToolManager&) = delete;
  DecoratorToolManager& operator=(const DecoratorToolManager&) = delete;

  // ---- Wiring ----
  void InjectCore(Core* core) { m_core = core; }
  // Takes the store and loads the decorations. A stored value that cannot be
  // decoded throws the stream's error; the lists and counters are then left
  // as they were.
  void InjectDB(ProjectIO::DBAccessor db);

  // ---- Editing ----
  void PushArrow(const glm::vec4& a, const glm::vec4& b, float radius, const glm::ivec4& color);
  void PushBox(const glm::vec4& corner1, const glm::vec4& corner2, float edgeRadius,
               const glm::ivec4& color);
  // Mark every decoration the probe point (physical frame, w ignored) hits;
  // no flag is cleared.
  void SelectArrow(const glm::vec4& point);
  void SelectBox(const glm::vec4& point);
  void UnselectAll();
  void DeleteSelectedArrows();
  void DeleteSelectedBoxes();
  void ClearArrows();
  void ClearBoxes();

  std::vector<Arrow> GetArrowContainer() const { return m_arrows; }
  std::vector<Box> GetBoxContainer() const { return m_boxes; }
  bool GetIsShowingDecorations() const { return m_isShowingDecorations; }
  void SetIsShowingDecorations(bool showing) { m_isShowingDecorations = showing; }
  int GetArrowCount() const { return m_arrow_count; }
  int GetBoxCount() const { return m_box_count; }
  int GetNextArrowId() const { return m_next_arrow_id; }
  int GetNextBoxId() const { return m_next_box_id; }

  // ---- Session and frame ----
  // Takes both lists from sections 9 and 10 of the core's world state; a
  // list that differs anywhere from the local one replaces it. A section
  // that cannot be read whole is logged and changes nothing.
  void ReceiveWorldStateDecorations();
  // Takes received lists while the world state is flagged new, draws the
  // decorations (selected ones in their highlight colour) and clears every
  // selection. dt is not used.
  void Update(GeometryRenderer* renderer, BaseProject* project, float dt);

 private:
  bool IsGated() const;
  glm::vec3 ReadVoxelSize() const;
  bool PutRecord(const char* key, const std::string& bytes);
  void DeleteKey(const char* key);
  void SyncArrows();
  void SyncBoxes();

  Core* m_core = nullptr;
  ProjectIO::DBAccessor m_db;
  std::vector<Arrow> m_arrows;
  std::vector<Box> m_boxes;
  int m_arrow_count = 0;
  int m_box_count = 0;
  int m_next_arrow_id = 0;
  int m_next_box_id = 0;
  bool m_isShowingDecorations = true;
};
