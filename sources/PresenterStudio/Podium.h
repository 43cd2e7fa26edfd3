#pragma once
// The presenter's desk in the headset: a half ring floating in front of the
// presenter at waist height, carrying eighteen push buttons (narration
// recording and playback, teleprompter, studio camera, slide previews) and
// three grab handles that move the podium, the teleprompter and the studio
// camera. It follows the head and the view direction every frame, colours
// its buttons after the narration player's state and feeds the image arc.
//
// Recorder mode (1) has the slide preview installed in Core, viewer mode (0)
// the podium's own scene preview; exactly one of the two is installed at any
// time, Core deletes the installed one and the podium the other.
//
// Buttons are pressed through their handles' press callback (the drag-start
// callback of the object scene's drivers). Engine thread only; construction,
// Update and Draw need the GL context.

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

#include "SBFramework/SBTexture/SBTexture.h"

class Core;
class InteractiveObject;
class InteractivePoint;
class Preview;
namespace SB {
class Camera;
class Model;
class SceneNode;
}  // namespace SB

class PodiumButton {
 public:
  // Adds one instance slot to the model's "Sphere", "Cylinder" and
  // "Cylinder.001".
  PodiumButton(Core* core, SB::SceneNode* buttonModel);

  // Renders the text in the font style into the label texture (cached by
  // the label factory; the same text and style again renders nothing).
  void SetLabel(const std::string& text, const std::string& style);
  // Installs the press callback of the handle.
  void SetCallback(std::function<void()> callback);
  const std::shared_ptr<InteractivePoint>& GetHandle() const { return m_handle; }
  // Places the handle and draws the button around the podium centre; a
  // hidden button does neither. The index is unused.
  void Update(const glm::vec3& centre, int index);

  void SetColor(const glm::vec4& colour) { m_color = colour; }
  void SetPlacement(const glm::vec3& placement) { m_placement = placement; }
  void SetFrame(const glm::mat4& frame) { m_frame = frame; }
  void SetShowLabel(bool show) { m_showLabel = show; }
  void SetVisible(bool visible) { m_visible = visible; }
  void SetAbsolute(bool absolute) { m_absolute = absolute; }
  void SetUseModel(bool useModel) { m_useModel = useModel; }
  void SetPointSize(float size) { m_pointSize = size; }
  // Visible and its handle pickable, or neither.
  void Show(bool on);

  const glm::vec4& GetColor() const { return m_color; }
  const glm::vec3& GetPlacement() const { return m_placement; }
  const glm::mat4& GetFrame() const { return m_frame; }
  bool GetShowLabel() const { return m_showLabel; }
  bool GetVisible() const { return m_visible; }
  bool GetAbsolute() const { return m_absolute; }
  bool GetUseModel() const { return m_useModel; }
  float GetPointSize() const { return m_pointSize; }
  const std::string& GetLabelText() const { return m_labelText; }
  const std::string& GetLabelStyle() const { return m_labelStyle; }
  const SB::TexturePtr& GetLabelTexture() const { return m_labelTexture; }
  const glm::ivec2& GetLabelSize() const { return m_labelSize; }

  // The label texture and its size for a text, as SetLabel renders it.
  static std::pair<SB::TexturePtr, glm::ivec2> RenderLabel(Core* core, const std::string& text,
                                                           const std::string& style);

 private:
  Core* m_core;
  std::shared_ptr<InteractivePoint> m_handle;
  SB::TexturePtr m_labelTexture;
  glm::ivec2 m_labelSize{0};
  glm::vec4 m_color{1.0f, 0.0f, 0.0f, 1.0f};
  glm::vec3 m_placement{0.0f};
  glm::mat4 m_frame{1.0f};
  bool m_showLabel = false;
  bool m_visible = false;
  bool m_absolute = false;
  bool m_useModel = true;
  SB::SceneNode* m_buttonModel;
  float m_pointSize = 0.03f;
  std::string m_labelText;
  std::string m_labelStyle;
};

class Podium {
 public:
  static constexpr int kViewerMode = 0;
  static constexpr int kRecorderMode = 1;
  static constexpr const char* kTorusModel = "models/Podium/HalfSquareTorus.bdae";
  static constexpr const char* kButtonModel = "models/Podium/Button.bdae";
  static constexpr const char* kPreviousIcon = "previous_icon.pvr";
  static constexpr const char* kNextIcon = "next_icon.pvr";

  // The podium's asset files (resource paths); the shipped ones by default.
  struct Files {
    std::string torusModel = kTorusModel;
    std::string buttonModel = kButtonModel;
    std::string previousIcon = kPreviousIcon;
    std::string nextIcon = kNextIcon;
  };

  // Loads the models and icons, builds the buttons and handles, registers
  // them with the object scene and makes the viewer preview. A missing or
  // damaged model or icon is logged as an error naming the file and leaves
  // GetIsLoaded false: Core then runs without a podium.
  explicit Podium(Core* core);
  Podium(Core* core, const Files& files);
  // Writes the offset back to "podiumOffset", takes the handles out of the
  // object scene and deletes the preview that is not installed in Core.
  ~Podium();
  Podium(const Podium&) = delete;
  Podium& operator=(const Podium&) = delete;

  bool GetIsLoaded() const { return m_loaded; }

  void Update(float dt);
  // Adds the ring and the buttons collected by this frame's Update to the
  // eye's drawing.
  void Draw(SB::Model& renderList, SB::Camera* camera);
  void HideAll();

  bool GetVisible() const { return m_visible; }
  void SetVisible(bool visible) { m_visible = visible; }
  int GetMode() const { return m_mode; }
  // 1: recorder (slides), 0: viewer (scenes); other values are only stored.
  void SetMode(int mode);

  void DrawIcon(const SB::TexturePtr& texture, float angle, float radius);
  void DrawLabel(const std::pair<SB::TexturePtr, glm::ivec2>& label, float angle, float radius,
                 float height = 0.05f);

  void SetFirstHandPosition(const glm::vec3& position) { m_firstHandPosition = position; }
  void SetSecondHandPosition(const glm::vec3& position) { m_secondHandPosition = position; }
  void SetFirstHandMatrix(const glm::mat4& matrix) { m_firstHandMatrix = matrix; }
  void SetSecondHandMatrix(const glm::mat4& matrix) { m_secondHandMatrix = matrix; }
  const glm::vec3& GetFirstHandPosition() const { return m_firstHandPosition; }
  const glm::vec3& GetSecondHandPosition() const { return m_secondHandPosition; }
  const glm::mat4& GetFirstHandMatrix() const { return m_firstHandMatrix; }
  const glm::mat4& GetSecondHandMatrix() const { return m_secondHandMatrix; }

  // Null for an unknown identifier.
  PodiumButton* GetButton(const std::string& id) const;
  const std::shared_ptr<InteractivePoint>& GetPodiumHandle() const { return m_podiumHandle; }
  const std::shared_ptr<InteractivePoint>& GetTeleprompterHandle() const {
    return m_teleprompterHandle;
  }
  const std::shared_ptr<InteractivePoint>& GetStudioCameraHandle() const {
    return m_studioCameraHandle;
  }
  const glm::vec3& GetForward() const { return m_forward; }
  const glm::vec3& GetRight() const { return m_right; }
  const glm::vec3& GetPosition() const { return m_position; }
  const glm::vec2& GetPodiumOffset() const { return m_podiumOffset; }
  bool GetShowPreview() const { return m_showPreview; }
  Preview* GetRecorderPreview() const { return m_recorderPreview; }
  Preview* GetViewerPreview() const { return m_viewerPreview; }
  SB::SceneNode* GetTorusModel() const { return m_torusModel.get(); }
  SB::SceneNode* GetButtonModel() const { return m_buttonModel.get(); }

  // A script or project name as a recording's name: one plain file name in
  // the narration folder. Separators, drive colons and control characters
  // become "_", leading dots and spaces go (no "..", no hidden file); empty
  // when nothing is left.
  static std::string RecordingName(const std::string& name);

  // The button identifiers in the order they are made.
  static const std::array<const char*, 18>& ButtonIds();

 private:
  enum Label { kScripts, kSlides, kMoveTeleprompter, kMoveStudioCamera, kMovePodium, kLabelCount };

  PodiumButton& Button(const char* id) { return *m_buttons.at(id); }
  void ConfigureButtons();
  void InstallCallbacks();
  // The frame of the icons and labels: the podium's own axes, or the
  // handle's rotation in fixed-location mode.
  glm::mat3 IconFrame() const;
  glm::vec3 HeadPosition() const;
  // Rest point and drag of a joystick handle (teleprompter, studio camera).
  void UpdateJoystick(InteractivePoint& handle, float restAngle, const glm::vec3& base,
                      const glm::mat4& frame, float dt, glm::vec3 position,
                      const std::function<void(const glm::vec3&)>& move);
  void ClearButtonInstances();

  void OnPrevScript();
  void OnNextScript();
  void OnRecord();
  void OnMinimize();
  void OnShowPreview();
  void OnStateSwitch();
  void OnTogglePlay();
  void OnStop();

  std::unique_ptr<SB::SceneNode> m_buttonModel;
  Core* m_core;
  std::unordered_map<std::string, std::unique_ptr<PodiumButton>> m_buttons;
  std::shared_ptr<InteractivePoint> m_podiumHandle;
  std::shared_ptr<InteractivePoint> m_teleprompterHandle;
  std::shared_ptr<InteractivePoint> m_studioCameraHandle;
  glm::vec3 m_forward{0.0f};
  glm::vec3 m_right{0.0f};
  glm::vec3 m_position{0.0f};
  glm::vec3 m_secondHandPosition{0.0f};
  glm::mat4 m_secondHandMatrix{1.0f};
  glm::vec3 m_firstHandPosition{0.0f};
  glm::mat4 m_firstHandMatrix{1.0f};
  std::array<std::pair<SB::TexturePtr, glm::ivec2>, kLabelCount> m_labels;
  SB::TexturePtr m_previousIcon;
  SB::TexturePtr m_nextIcon;
  bool m_showPreview = false;
  std::unique_ptr<SB::SceneNode> m_torusModel;
  glm::vec2 m_podiumOffset{0.0f};
  int m_mode = kRecorderMode;
  Preview* m_recorderPreview = nullptr;
  Preview* m_viewerPreview = nullptr;
  bool m_visible = false;
  bool m_loaded = false;
};
