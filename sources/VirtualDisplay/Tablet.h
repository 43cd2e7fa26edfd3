#pragma once
// The hand-held tablet of VR: a grabbable slate whose screen shows a small
// GUI with three tabs, the histogram of the current project with its average
// intensities and porosity, the colocalised share of two channels, and a
// whiteboard shared with the session. The GUI is rendered into an off-screen
// frame buffer every frame and shown on the model's "Screen" node; pointer
// input arrives through the same intersection and cursor scheme as the
// virtual display's, under the tablet's own event-mask bit.
//
// The board is drawn on the GPU: every segment is one compute dispatch over
// the board's texture. In a session a segment is sent instead of drawn and
// comes back through the world state's stroke list; strokes from the list are
// outside data, so they are clipped to the board and their radius and colour
// limited to what this UI produces before they are drawn, and only a bounded
// number of them is drawn per frame (the rest wait, in order).
//
// Engine thread only (GL context).

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "Foundation/Voxels/Raster.h"
#include "InteractiveObject/InteractiveCuboid.h"
#include "SBEvents/BasicEvents.h"
#include "SBEvents/EventListener.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "SBFramework/SBVR/IVR.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "serialisation/SBRecords.h"

class Core;
class GUIWidget;
namespace SB {
class FBO;
class SceneNode;
class Shader;
class Shape;
}  // namespace SB

class Tablet : public SB::EventListener<SB::BasicEvents::GUIAction> {
 public:
  // The GUI event-mask bit of the tablet's widgets.
  static constexpr std::uint64_t kEventMask = 64;
  // The pick result's view number.
  static constexpr int kView = 15;
  // Height of the tab row at the top of the GUI, in pixels.
  static constexpr int kTabRowPixels = 75;
  static constexpr glm::ivec2 kWhiteboardSize{1024, 576};
  // Session strokes drawn per frame, at most, and no more than one board's
  // worth of texels after the first; the rest wait for the next frames.
  static constexpr int kStrokesPerFrame = 32;

  explicit Tablet(Core* core);
  ~Tablet() override;
  Tablet(const Tablet&) = delete;
  Tablet& operator=(const Tablet&) = delete;

  // Loads the model, the GUI document and the board. False (with a message)
  // when the document cannot be used: the tablet then stays hidden. A board
  // that cannot be drawn (no compute programs) only disables its tab.
  bool Init(const glm::ivec2& size, const glm::ivec2& dpi);
  bool IsUsable() const { return m_menu != nullptr; }
  bool IsWhiteboardUsable() const { return m_whiteboardProgram != nullptr; }

  void Update(float dt);
  void PreDrawGUI();
  void Draw();
  void OnEvent(const SB::BasicEvents::GUIAction& action) override;

  MenuViewIntersection GetIntersection(const SB::VR::IControllerPtr& controller) const;
  // The pick of a ray in world space (the controller form's work).
  MenuViewIntersection GetIntersection(const glm::vec3& origin, const glm::vec3& direction,
                                       int id) const;
  void CursorDown(const MenuViewIntersection& hit);
  void CursorUp(const MenuViewIntersection& hit);
  void CursorMove(const MenuViewIntersection& hit);

  bool GetIsVisible() const { return m_visible; }
  void SetIsVisible(bool visible);
  void SetTransform(const glm::mat4& transform);
  glm::mat4 GetTransform() const;

  void SetHistogram(const std::vector<glm::vec4>& values, const glm::mat4& colours);
  void SetAverageIntensities(const glm::vec4& averages, const glm::mat4& colours);
  void SetPorosity(const float& fraction);
  void SetColocalization(const glm::vec2& fractions);

  void ClearWhiteboard();

  const std::string& GetActiveTabName() const { return m_activeTabName; }
  int GetActiveTabIndex() const { return m_activeTabIndex; }
  GUIWidget* GetMenu() const { return m_menu.get(); }
  SB::FBO* GetFrameBuffer() const { return m_frameBuffer.get(); }
  const InteractiveCuboidPtr& GetHandle() const { return m_handle; }
  SB::SceneNode* GetModelRoot() const { return m_modelRoot.get(); }
  glm::vec2 GetCursor(int pointer) const;
  // The board's texture and its CPU copy (refreshed by Update on the board's
  // tab).
  const SB::TexturePtr& GetWhiteboardTexture() const { return m_whiteboardTexture; }
  const Raster& GetWhiteboardRaster() const { return m_boardRaster; }
  // Session strokes waiting to be drawn.
  size_t GetPendingStrokeCount() const;
  // Makes the board's texture anew at that size (empty).
  bool CreateWhiteboard(const glm::ivec2& size);

  // The segment of a session stroke that can touch the board, with the
  // radius and colour this UI produces; false when the stroke cannot touch
  // the board at all.
  static bool SanitiseStroke(SB::Records::WhiteboardStroke& stroke, const glm::ivec2& boardSize);
  // The texels a segment can colour: its bounding box grown by the radius
  // (the whole board for a radius that is not a finite, modest number),
  // within the board; false when that is empty.
  static bool StrokeBox(const SB::Records::WhiteboardStroke& stroke, const glm::ivec2& boardSize,
                        glm::ivec2& origin, glm::ivec2& extent);

 private:
  void SelectTab(const std::string& name);
  void ResetTabs();
  void DrawCursors();
  // Looks a named widget up; a missing one is reported once per name.
  GUIWidget* Find(const std::string& name);
  template <class T>
  T* FindAs(const std::string& name);
  void SetLabel(const std::string& name, const std::string& text);
  void SetWidgetColor(GUIWidget* widget, const std::string& variable);
  void AfterStatisticsTab();
  void SelectColocChannel(int group, const std::string& value);
  // One segment pass, or a clear, over the whole board.
  void DispatchWhiteboard(const SB::Records::WhiteboardStroke* stroke);
  void WhiteboardStep(const MenuViewIntersection& hit);
  void WhiteboardUpdate();
  int ClientState() const;

  Core* m_core;
  std::unique_ptr<SB::FBO> m_frameBuffer;
  std::int32_t m_savedFramebuffer = 0;
  std::unique_ptr<SB::SceneNode> m_modelRoot;
  SB::Model m_model;
  std::unique_ptr<GUIWidget> m_menu;
  std::array<glm::vec2, 2> m_cursors{glm::vec2(-1.0f), glm::vec2(-1.0f)};
  SB::Shader* m_spriteShader = nullptr;
  std::unique_ptr<SB::Shape> m_quad;
  SB::TexturePtr m_laserTexture;
  InteractiveCuboidPtr m_handle;
  std::string m_activeTabName;
  glm::ivec2 m_dpi{0, 0};
  std::int32_t m_activeTabIndex = 0;
  bool m_visible = false;

  // Whiteboard.
  std::int32_t m_drawingPointer = -1;
  glm::ivec2 m_previousPoint{INT32_MAX, INT32_MAX};
  Raster m_boardRaster;
  SB::Shader* m_whiteboardProgram = nullptr;
  SB::TexturePtr m_whiteboardTexture;
  glm::ivec2 m_whiteboardSize{0, 0};
  // Session strokes of the world state's list already drawn (or wiped by a
  // clear).
  size_t m_strokesDrawn = 0;
  std::vector<std::string> m_reportedMissing;
};
