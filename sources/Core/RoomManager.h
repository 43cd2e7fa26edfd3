#pragma once
// The virtual room around the data: the office room model with its screens,
// the conference and round tables with chairs placed by a seating mode, the
// walkable area, automatic dimming while a project is open, the progress bar
// relay to the host, and on stereo displays the display box's walls and
// clipping planes.
//
// Owned by the core (Core::GetRoom); updated once per frame by the
// application. Engine thread only: every member may touch the GL context.

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "DataLibraries/ProgressOwner.h"
#include "Foundation/Voxels/Raster.h"

namespace SB {
class FBO;
class Model;
class RenderProxy;
class SceneNode;
}  // namespace SB
class Core;
class CSharpCallback;
class ITransformation;

class RoomManager : public ProgressOwner {
 public:
  // Items of the shared world state the room follows in shared mode (a
  // connected session, or a narration playing or paused). The skybox value
  // carries the keep-floor-and-screens flag as an exclusive or with 8.
  struct SharedItems {
    bool roomOn = true;
    int32_t skyboxId = -1;
    bool autoBrightness = true;
    float brightness = 1.0f;
    uint8_t furniture = 0;
    uint8_t chairCount = 0;
    bool passthrough = false;
  };

  // Chair instances prepared by Init; a larger chair count is capped to it.
  static constexpr int kPreparedChairs = 13;
  // The room model's nodes without which there is no room.
  static const std::vector<std::string>& RequiredNodes();

  RoomManager();
  ~RoomManager();
  RoomManager(const RoomManager&) = delete;
  RoomManager& operator=(const RoomManager&) = delete;

  // Loads the models and prepares the room. A missing or damaged model, or
  // one without the required nodes, is reported by name; the engine then
  // runs without the room (GetNode answers null) and Init answers false.
  // The room model is a path among the resources.
  bool Init(Core* core, const std::string& roomModel = "models/room/room_0_windows.bdae");
  bool HasRoom() const { return m_room != nullptr; }

  // Brightness, screen content, seating, floating screen; dt in seconds.
  void Update(float dt);
  // The room model to draw this frame, or null.
  SB::SceneNode* GetNode();
  // The world transform of the room model's node of that name; false when
  // there is no room or no such node.
  bool GetNodeTransform(const std::string& name, glm::mat4& transform) const;
  // Draws the chairs of the seating layout (and the highlighted ones).
  void RenderNodes(SB::Model& model);

  void SetRoomVisibleState(bool visible);
  bool GetRoomVisibilityState() const { return m_roomVisible; }
  void KeepFloorAndTV(bool keep);
  bool GetKeepTVandFloor() const { return m_keepTVandFloor; }
  void HideWindows(bool hide);
  void SetBrightness(float brightness);
  float GetBrightness() const { return m_brightness; }
  int GetBrightnessState() const { return m_brightnessState; }

  void SetTableSeating(uint8_t mode);
  uint8_t GetTableMode() const { return m_tableMode; }
  int GetChairCount() const { return m_chairCount; }
  void SetChairCount(int count);
  std::vector<glm::mat4> GetChairTransforms() const { return m_chairTransforms; }
  void SetHighlightedChair(bool on, const glm::mat4& transform);
  void SetSelectedChairTransform(const glm::mat4& transform);
  void MoveTransformToFrontOfChair(ITransformation* transformation);
  glm::vec3 GetMinWalkingArea() const { return m_walkMin; }
  glm::vec3 GetMaxWalkingArea() const { return m_walkMax; }
  SB::SceneNode* GetTable() const { return m_conferenceTable; }
  SB::SceneNode* GetRoundTable() const { return m_roundTable; }
  SB::SceneNode* GetChair() const { return m_chair; }
  const std::vector<SB::SceneNode*>& GetScreens() const { return m_screens; }

  // Shared mode inputs, as the session or the narration delivers them. Out
  // of range values are clamped (brightness to 0..1, chair count to the
  // prepared chairs) or ignored (a furniture mode above 3, a skybox id below
  // -2 once the flag is taken off).
  void SetSharedItems(const SharedItems& items);

  // --- Screens -------------------------------------------------------------

  // Formats into a buffer of 1024 bytes (longer text is cut) and appends a
  // line feed and the text to this frame's lines. Outside text (names,
  // captions) goes in as an argument of "%s", never as the format.
  void PushTextline(const char* format, ...) __attribute__((format(printf, 2, 3)));
  const std::string& GetTextLines() const { return m_textLines; }
  // Renders the lines into the screen target and puts it on the screens.
  void UpdateDisplayContent();
  void ClearFrameBuffer();
  // R8 (as grey), RGB8 and RGBA8 are shown, centred on a black canvas of
  // the screens' 3:2 shape; other types are refused with a line naming the
  // type, and false.
  bool DisplayRaster(Raster raster, bool keepCopy);
  // The picture last kept by DisplayRaster (empty when none was).
  const Raster& GetKeptRaster() const { return m_keptRaster; }
  // The canvas of a picture of that size: (width, height, x, y of the
  // picture on it); zero for an empty picture.
  static glm::ivec4 ScreenCanvas(int width, int height);
  void DisplaySlideRaster();
  void DisplayOffscreenCapture(Raster raster, float progress);
  void SetDisplayState(int state);
  int GetDisplayState() const { return m_displayState; }
  SB::FBO* GetScreenTarget() const { return m_screenTarget.get(); }

  // --- Progress bar relayed to the host --------------------------------------

  void SetProgressBarCallback(CSharpCallback* callback) { m_openCallback = callback; }
  void SetUpdateProgressBarCallback(CSharpCallback* callback) { m_updateCallback = callback; }
  void SetCloseProgressBarCallback(CSharpCallback* callback) { m_closeCallback = callback; }
  void SetSetOnProgressCancelCallback(CSharpCallback* callback) { m_cancelCallback = callback; }
  void OpenProgressBar(std::string caption) override;
  // f in [0, 1): the host receives f x 100; 1 or more, NaN and infinities
  // are not forwarded.
  void UpdateProgressBar(float fraction) override;
  void CloseProgressBar() override;
  void SetProgressBarCancelAction(int action);
  bool HasProgressBar() const { return m_progressBarShown; }

  // --- Stereo display frame ----------------------------------------------------

  // One wall quad of the display box: three corners relative to the box
  // origin and a colour triple.
  struct WallQuad {
    glm::vec3 corners[3];
    glm::vec3 colour;
  };
  // The walls of VR selector state 5 or 6 for a box of width, height, depth
  // (none for other states).
  static std::vector<WallQuad> DisplayWalls(int state, float width, float height, float depth,
                                            bool wallMount);
  // The clipping planes (normal into the box, d) handed to the current
  // project this frame; filled by the display-frame step.
  const std::vector<glm::vec4>& GetLastClipPlanes() const { return m_lastClipPlanes; }

 private:
  bool SharedMode() const;
  int Skybox() const;
  void LayoutSeating();
  void UpdateBrightness(bool automatic);
  // Hides the screens while a project is open and they show only text;
  // shows them again afterwards.
  void PutScreensAwayBehindProject();
  void DrawDisplayFrame();
  void ApplyScreenTexture(bool fullyLit);
  SB::SceneNode* LoadModel(const std::string& path, int flag);

  SB::SceneNode* m_room = nullptr;
  SB::SceneNode* m_conferenceTable = nullptr;
  SB::SceneNode* m_roundTable = nullptr;
  SB::SceneNode* m_chair = nullptr;
  Core* m_core = nullptr;
  std::vector<SB::SceneNode*> m_screens;
  std::vector<glm::mat4> m_chairTransforms;
  std::vector<glm::mat4> m_highlightedChairs;
  glm::mat4 m_selectedChair{1.0f};
  glm::vec4 m_screenClearColour{0.0f, 0.0f, 0.0f, 1.0f};
  glm::vec3 m_walkMin{0.0f};
  glm::vec3 m_walkMax{0.0f};
  bool m_roomVisible = true;
  bool m_keepTVandFloor = false;
  bool m_screensAway = false;
  bool m_manualBrightness = false;
  bool m_highlightOn = false;
  bool m_selectedChairSet = false;
  uint8_t m_tableMode = 0;
  int32_t m_chairCount = 0;

  int32_t m_screenFontStyle = 0;
  int32_t m_screenWidth = 640;
  int32_t m_screenHeight = 420;
  Raster m_keptRaster;
  std::string m_textLines;
  std::unique_ptr<SB::FBO> m_screenTarget;
  int32_t m_displayState = 0;

  float m_brightnessTimer = 0.0f;
  float m_brightness = 1.0f;
  // The room parts' own colours (as the model gives them, display values),
  // which the brightness tints; taken before the first tint.
  std::vector<std::pair<SB::RenderProxy*, glm::vec4>> m_partColours;
  int32_t m_brightnessState = 0;

  CSharpCallback* m_openCallback = nullptr;
  CSharpCallback* m_updateCallback = nullptr;
  CSharpCallback* m_closeCallback = nullptr;
  CSharpCallback* m_cancelCallback = nullptr;
  bool m_progressBarShown = false;

  SharedItems m_shared;
  std::vector<glm::vec4> m_lastClipPlanes;
};
