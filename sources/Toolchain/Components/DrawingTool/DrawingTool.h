#pragma once
// The drawing tool: free-hand strokes drawn in the open project with the
// trigger, erased whole with the grip held (colour index 7 of the hand is
// the erase mode), their width set by circling on the touchpad, and undo,
// redo, clear, brush swap (or, in a shared session, colour stepping) on the
// radial menu. Strokes, colours and storage belong to the project's
// DrawingManager, which also keeps each hand's colour index and brush type.
//
// Two components:
// - DrawingToolLogic: the controller behaviour, the stroke being drawn, its
//   preview and the brush preview;
// - DrawingToolMenuHandler: the colour and brush radio groups.
// Every operation acts on Core::GetCurrentProject and does nothing without
// one (the trigger still switches the drawing flag).
//
// Engine thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/vec3.hpp>

#include "SBFramework/SBTexture/SBTexture.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/Components/TouchpadDial.h"
#include "serialisation/SBRecords.h"

class DrawingManager;
class GUIWidget;

class DrawingToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  static constexpr int kEraseColor = 7;
  static constexpr int kLastPaletteColor = 6;
  static constexpr int kWidthSteps = 20;
  static constexpr float kWidthStep = 0.005f;
  // A node is taken once the tip moved farther than this (world units).
  static constexpr float kSampleDistance = 0.0025f;

  explicit DrawingToolLogic(Tool* owner) : ToolComponent(owner) {}
  ~DrawingToolLogic() override = default;

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;
  // Only a tool's scene is asked whether it is hidden: the logic keeps the
  // base's answer, and it works with any data (IsRestricted false).

  // The radial menu's selections.
  void Undo();
  void Redo();
  void Clear();
  void SwapBrush();
  void NextColor();
  void PreviousColor();
  // Runs what selecting that direction would run.
  void SelectRadial(int direction);

  using Stroke = std::vector<SB::Records::DrawingNode>;

  const Stroke& GetStroke() const { return m_stroke; }
  uint16_t GetStrokeCounter() const { return m_strokeCounter; }
  float GetWidth() const { return m_width; }
  bool GetDrawing() const { return m_drawing; }
  TouchpadDial& GetDial() { return m_dial; }
  // The radial labels and icon files, Up, Down, Left, Right.
  const std::array<std::string, 4>& GetRadialLabels() const { return m_radialLabels; }
  const std::array<std::string, 4>& GetRadialIcons() const { return m_radialIcons; }

  // "previous_icon.pvr", "next_icon.pvr", "x.pvr", "stopIcon.pvr",
  // "singleVolume.pvr".
  static const std::array<const char*, 5> kIconFiles;

 private:
  bool Hand() const;
  DrawingManager* Manager() const;
  void CommitStroke(DrawingManager& manager);
  // Whether a node of the stroke lies within `reach` of the tip (project
  // coordinates); the stroke's box, kept between frames, rejects most.
  bool StrokeTouched(const Stroke& stroke, const glm::vec3& tip, float reach);
  void PruneBounds();
  void SetRadial(int direction, const char* icon, const char* label, std::function<void()> action);
  void SetSharedButtons(bool shared);

  glm::vec3 m_lastSamplePosition{0.0f};
  Stroke m_stroke;
  uint16_t m_strokeCounter = 0;
  TouchpadDial m_dial;
  int32_t m_previousDialStep = 0;
  float m_width = 0.02f;
  int32_t m_shownBrushType = 0;
  // -1 until the Left and Right buttons were first set for a mode.
  int m_shownShared = -1;
  std::array<SB::TexturePtr, 5> m_icons;
  std::array<std::string, 4> m_radialLabels;
  std::array<std::string, 4> m_radialIcons;
  std::array<std::function<void()>, 4> m_radialCallbacks;
  bool m_drawing = false;
  struct StrokeBounds {
    size_t size = 0;
    glm::vec3 first{0.0f}, last{0.0f}, low{0.0f}, high{0.0f};
    uint64_t generation = 0;
  };
  // By the stroke's node storage; generation 0 marks a new entry.
  std::unordered_map<const void*, StrokeBounds> m_bounds;
  uint64_t m_boundsGeneration = 1;
};

class DrawingToolMenuHandler : public ToolMenuHandler {
 public:
  explicit DrawingToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override;
  void OnEvent(const SB::BasicEvents::GUIAction& event) override;
  void Update(float dt) override;
  int GetShownBrushType() const { return m_shownBrushType; }

 private:
  GUIWidget* Find(const char* name) const;
  DrawingManager* Manager() const;
  bool Hand() const;

  int32_t m_shownBrushType = 0;
};
