#pragma once
// The region-of-interest tool: with one controller the user places a box in
// the current volume project (a default cell of the bounding box, or one
// drawn corner to corner), reshapes it by its corners and edges, locks it,
// and then paints, erases, selects, merges, deletes and dilates masks inside
// it. The box, the current mask and the edit mode are the project's
// ROIManager's; the painting and the picks are the project's
// DenseVoxelRenderer's, which its octree driver's mask pass carries out.
//
// - RoiToolLogic: the buttons, the per-frame brush, picks and box editing,
//   the lower-resolution warning, locking, the radial menu and the hint icon
//   beside the controller tip;
// - RoiToolScene: the controller model with its small screen (the current
//   mask, or what a merge will do) and the brush-size dial;
// - RoiToolMenuHandler: the in-world menu.
// A tool acts only on Core::GetCurrentProject and does nothing without one.
//
// Engine thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "SBFramework/SBTexture/SBTexture.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/Components/TouchpadDial.h"
#include "Toolchain/ToolScene.h"

class GUIWidget;
class Raster;
class ROIManager;
class VoxelProject;
class DenseVoxelRenderer;
class OctreeDriver;
class RoiToolScene;
namespace SB {
class FBO;
class Shader;
class SceneNode;
}  // namespace SB

// What the trigger does, from the two flags of the region manager.
enum class RoiToolState : int32_t {
  MaskEditing = 0,  // locked, not resizable: the trigger acts on masks
  BoxEditing = 1,   // locked and resizable: the box can be reshaped
  NoRoi = 2,        // not locked: the trigger makes or draws a box
};

// The region manager's edit modes.
enum class MaskEditMode : int32_t { Paint = 0, Select = 1, Merge = 2, Delete = 3, Dilate = 4 };

// The icon beside the controller tip, chosen afresh every frame.
enum class RoiHintIcon : int32_t {
  None = 0,
  NewRoi = 1,
  Resize = 2,
  Drag = 3,
  Paint = 4,
  Merge = 5,
  Select = 6,
  Delete = 7,
  Erase = 8,
};

class RoiToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  // World size of one brush step in VR and on the stereo display.
  static constexpr float kBrushUnitVR = 0.004f;
  static constexpr float kBrushUnitStereo = 0.002f;
  // The lower-resolution warning and the messages of locking and new masks.
  static const char* const kLowResolutionWarning;
  static const char* const kSavingBlocksMessage;
  static const char* const kNoUnusedMaskMessage;
  static const char* const kDeleteModeMessage;
  // The radial-menu icons in the order they are loaded.
  static const std::array<const char*, 8> kIconFiles;

  explicit RoiToolLogic(Tool* owner);
  ~RoiToolLogic() override;

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;

  // ---- Radial-menu and menu actions ----
  // Lock: the box is fixed for mask editing (refused with a message while
  // mask blocks are being saved). Unlock: every pending mask block is saved
  // and the box becomes editable.
  void LockRoi(bool lock);
  // The next unused mask id becomes current (also on a bound project).
  void NewMask();
  // No region selected; the mask-octree display is switched off.
  void DeactivateRoi();
  void RefreshMaskVolume(bool propagate, bool selectMode);
  void ResetState();
  void ShowSurfacePrompt(bool show);
  static bool IsCreatingSurfaces();
  static void BeginSurfaceCreation();

  // ---- Brush ----
  void SetBrushSize(int steps) { m_brushRadius = static_cast<float>(steps) * m_brushUnit; }
  float GetBrushRadius() const { return m_brushRadius; }
  float GetBrushUnit() const { return m_brushUnit; }

  // ---- Box editing ----
  // The cell of the bounding box, halved as often as the pyramid has
  // levels, that holds p (project space); outside the volume a box of that
  // size centred on the origin.
  void CreateDefaultRoi(glm::vec3 p);
  // Halves [min, max] `count` times towards `point`, per axis keeping the
  // lower half when the point is at or below the middle (or not a number).
  static void HalveTowards(const glm::vec3& point, glm::vec3& min, glm::vec3& max, int count);
  // The index of the point nearest `position` (the first on ties), -1 for
  // an empty list.
  static int FindNearestPoint(const glm::vec3& position, const std::vector<glm::vec3>& points);

  // ---- Radial menu and hint ----
  void UpdateRadialMenu();
  void DrawButtonHint(const ControllerPtr& controller);
  // The label the last menu build gave a direction ("" when cleared), and
  // what selecting it runs (the radial menu calls the same).
  const std::string& GetRadialLabel(int direction) const;
  void SelectRadial(int direction);

  // ---- State (menu handler, scene, tests) ----
  RoiToolState GetState() const;
  RoiHintIcon GetHintIcon() const { return m_hintIcon; }
  // The Max Res label the last hint drew ("" when none).
  const std::string& GetHintLabel() const { return m_hintLabel; }
  // The icon file the last hint drew ("" when none).
  const std::string& GetHintIconFile() const { return m_hintIconFile; }
  bool GetStrokeActive() const { return m_strokeActive; }
  bool GetErase() const { return m_erase; }
  bool GetDrawingBox() const { return m_drawingBox; }
  bool GetDraggingCorner() const { return m_draggingCorner; }
  bool GetDraggingEdge() const { return m_draggingEdge; }
  bool GetHighlighting() const { return m_highlighting; }
  bool GetGestureHidMaskLayer() const { return m_gestureHidMaskLayer; }
  bool GetSurfacePromptShown() const { return m_surfacePromptShown; }
  // The colour of the last corner or edge marker drawn.
  const glm::ivec4& GetLastMarkerColour() const { return m_lastMarkerColour; }
  // The box work of either hand's ROI tool is running.
  bool IsEditingBox() const { return m_draggingCorner || m_draggingEdge || m_drawingBox; }
  void SetHighlighting(bool on) { m_highlighting = on; }
  const std::array<SB::TexturePtr, 8>& GetIcons() const { return m_icons; }

 private:
  bool IsPrimaryHand() const;
  // The other hand's controller as the tool's devices know it.
  ControllerPtr OtherController(const ControllerPtr& controller) const;
  // The other hand's current tool's ROI logic (null when that tool has
  // none).
  RoiToolLogic* OtherHandLogic(const ControllerPtr& other) const;
  RoiToolScene* Scene() const;
  // True when the press was consumed by the lower-resolution warning.
  bool ShowLowResolutionWarning(VoxelProject& project, ROIManager& roi, int mode);
  void Stroke(const ControllerPtr& controller, VoxelProject& project, DenseVoxelRenderer& dvr);
  void DrawBrush(const ControllerPtr& controller, VoxelProject& project, const glm::ivec4& rgba);
  void PickSelect();
  void PickMerge();
  void PickDelete();
  void ClearPick();
  // A pick's project, renderer and tip (false while picks are not allowed).
  bool PickContext(VoxelProject*& project, std::shared_ptr<DenseVoxelRenderer>& dvr) const;
  void RequestPick(int kind);
  void UpdateTwoHandGesture(const ControllerPtr& controller, DenseVoxelRenderer& dvr);
  void DispatchMaskOctreeAction(bool checked) const;
  // The box part of the trigger and of the frame.
  bool PressBox(const ControllerPtr& controller, const ControllerPtr& other, VoxelProject& project,
                ROIManager& roi);
  bool UnpressBox(const ControllerPtr& controller, VoxelProject& project, ROIManager& roi);
  void UpdateBox(const ControllerPtr& controller, VoxelProject& project, ROIManager& roi,
                 bool capturing);
  void KeepSurfaces();
  void DiscardSurfaces();

  glm::vec3 m_anchor{0.0f};
  glm::vec3 m_secondCorner{0.0f};
  bool m_strokeActive = false;
  bool m_drawingBox = false;
  bool m_boxFinished = false;
  bool m_draggingCorner = false;
  bool m_draggingEdge = false;
  bool m_highlighting = false;
  bool m_surfacePromptShown = false;
  bool m_erase = false;
  RoiHintIcon m_hintIcon = RoiHintIcon::None;
  bool m_gestureHidMaskLayer = false;
  bool m_deleteWarningShown = false;
  std::function<void()> m_pickSelect;
  std::function<void()> m_pickMerge;
  std::function<void()> m_clearPick;
  std::function<void()> m_pickDelete;
  float m_brushRadius = 0.02f;
  float m_brushUnit = kBrushUnitVR;
  std::array<SB::TexturePtr, 8> m_icons;
  std::array<std::string, 9> m_radialLabels;
  std::array<std::function<void()>, 9> m_radialCallbacks;
  std::string m_hintLabel;
  std::string m_hintIconFile;
  glm::ivec4 m_lastMarkerColour{0};
};

class RoiToolScene : public ToolScene {
 public:
  static constexpr int kDialItems = 16;
  static constexpr int kTabletWidth = 150;
  static constexpr int kTabletHeight = 75;

  explicit RoiToolScene(Tool* owner);
  ~RoiToolScene() override;

  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  void LoadModel(bool primary) override;
  void Draw(SB::Model* batch, SB::Camera* camera) override;
  bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;

  // Redraw the screen at the next Update, with the mask information or
  // without; `propagate` does the same for the other hand's ROI tool.
  void MarkTabletDirty(bool showMaskInfo, bool propagate);
  void RedrawTabletScreen();

  TouchpadDial& GetDial() { return m_dial; }
  SB::FBO* GetTabletTarget() const { return m_tabletFbo.get(); }
  SB::SceneNode* GetDisplayNode() const { return m_displayNode; }
  bool GetTabletDirty() const { return m_tabletDirty; }
  bool GetShowMaskInfo() const { return m_showMaskInfo; }

 private:
  TouchpadDial m_dial;
  SB::Shader* m_tabletShader = nullptr;
  SB::SceneNode* m_displayNode = nullptr;
  std::unique_ptr<SB::FBO> m_tabletFbo;
  bool m_tabletDirty = true;
  bool m_showMaskInfo = false;
};

class RoiToolMenuHandler : public ToolMenuHandler {
 public:
  // The four tabs, in the order of their buttons.
  enum Tab : int32_t { General = 0, Masks = 1, Meshes = 2, Proof = 3 };
  // Distance between two rows of the region list (points).
  static constexpr float kRowHeight = 90.0f;
  static constexpr const char* kSavingBlocksMessage =
      "Saving mask blocks, please wait and try again later.";

  explicit RoiToolMenuHandler(Tool* owner);
  ~RoiToolMenuHandler() override;
  GUIWidget* BuildMenu() override;
  bool ReceivesSharedActions() const override { return true; }
  bool ReceivesDirectActions() const override { return true; }
  void ResetTool() override;
  void OnEvent(const SB::BasicEvents::GUIAction& event) override;
  void Update(float dt) override;

  void SelectTab(int index);
  void RefreshWidgets();
  void MarkOtherHandMenuDirty();
  int GetCurrentTab() const { return m_currentTab; }
  bool GetRefreshRequested() const { return m_refreshRequested; }

  // ---- Masks ----
  void DeleteMask(const std::string& value);
  void RenameMaskFromKeyboard(VoxelProject* project, uint16_t id);
  void RenameMaskFromVoice(VoxelProject* project, uint16_t id);
  void ResetMaskName(uint16_t id);
  void ApplyPickedColor();
  // What names may hold: they become parts of file names.
  static std::string FilterName(std::string text);
  // The swatch of a mask: its colour word's bytes, or the palette's entry
  // for the id when no colour was set (components 0..1, alpha 1).
  static glm::vec4 SwatchColor(uint16_t id, uint32_t word);

  // ---- Colour prompt ----
  void OpenColorPrompt();
  void OnColorPromptAction(const SB::BasicEvents::GUIAction& event);
  int GetSelectedCustomColor() const { return m_selectedCustomColor; }
  const std::vector<glm::vec3>& GetCustomColors() const { return m_customColors; }
  static glm::vec3 GetPickedColor();
  static glm::vec3 GetHueColor();

  // ---- Meshes ----
  // A smoothness slider value as stored: whole numbers 0..12.
  static float RoundSmoothness(float x);
  // The voxels whose sample of some channel lies strictly inside
  // (low, high) (fractions of the sample range) get 1.
  static Raster ThresholdMask(const Raster& region, int channels, float low, float high);
  static constexpr const char* kNoSupervoxelsMessage =
      "No supervoxels were found in the ROI; nothing was changed.";
  void CreateSurfaces();
  // Reads the locked region at the finest level, keeps the voxels inside
  // the current render's threshold window and clusters them on a worker.
  void StartSupervoxels();
  // The labels become the region's mask preview (engine thread).
  void ApplySupervoxels(VoxelProject* project, const Raster& labels);

  // ---- Proof ----
  void UpdateLoggingButtons(int state);
  void OnDivisionPromptAction(const SB::BasicEvents::GUIAction& event);
  static glm::ivec3 GetProofreadingDivisions();
  // "42s", "1:5", "1:2:5".
  static std::string FormatDuration(int64_t seconds);
  // The mask ids of the project's mask file, 0 without one.
  static uint16_t MaskIdCount(VoxelProject& project);

 private:
  bool IsPrimaryHand() const;
  VoxelProject* Project() const;
  RoiToolLogic* Logic() const;
  GUIWidget* Find(const char* name) const;
  void SetText(const char* widget, const std::string& text);
  void SetChecked(const char* widget, bool checked);
  void SetShown(const char* widget, bool shown);
  void SetButtonState(const char* widget, bool active, const char* on, const char* off);
  void ResetTabs();
  void ShowHud(const std::string& text, int ms) const;
  bool ShowPrompt(const std::string& title, const std::string& text, const std::string& accept,
                  std::function<void()> onAccept);
  void SetBothDirty();
  void RefreshGeneral(VoxelProject* project, bool preview, bool locked, bool rois, bool fixed);
  void RefreshMasks(VoxelProject* project);
  void RefreshMeshes(VoxelProject* project);
  void UpdateMasks(VoxelProject& project);
  void UpdateProof(VoxelProject& project);
  void UpdateMeshJob(VoxelProject& project);
  // Tab actions; each answers whether it knew the name, and sets the flags.
  bool OnGeneral(const SB::BasicEvents::GUIAction& event, bool& refresh, bool& other);
  bool OnMasks(const SB::BasicEvents::GUIAction& event, bool& refresh, bool& other);
  bool OnMeshes(const SB::BasicEvents::GUIAction& event, bool& refresh, bool& other);
  bool OnProof(const SB::BasicEvents::GUIAction& event);
  void SelectRoi(int id);
  void DeselectRoi();
  void SaveMaskBlocks(VoxelProject& project);
  void DispatchMaskOctree(bool on) const;
  void RenameMask(VoxelProject* project, uint16_t id, const std::string& text);
  void SetPromptColor(const std::string& widget, const glm::vec4& colour) const;
  void SetConfigBool(const char* name, bool value) const;

  GUIWidget* m_roiItemTemplate = nullptr;
  GUIWidget* m_maskItemTemplate = nullptr;
  bool m_refreshRequested = false;
  bool m_noProjectShown = false;
  bool m_meshCountShown = false;
  int32_t m_currentTab = General;
  std::vector<glm::vec3> m_customColors;
  int32_t m_selectedCustomColor = 0;
  // Held weakly by the supervoxel job's completion: a handler gone before
  // the job ended is not called.
  std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};
