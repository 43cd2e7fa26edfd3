#pragma once
// The DVID slice tool: a square grey-level slice of the DVID volume the
// open project names, fetched and drawn by the project's DVIDGrabber, lies in
// the controller's horizontal plane. The trigger places it at the tip (and
// keeps placing it while held) and cuts the volume along a plane near it;
// afterwards the slice steps along its normal with the controller's motion or,
// while dial stepping is on, with a six-position touchpad dial. A touchpad
// hold of more than a second hides it. Three components, built by the tool
// chain from Toolchain.xml:
// - DVIDSliceToolLogic: trigger and touchpad, per-frame stepping, placement,
//   the hint label when the project has no DVID source;
// - DVIDSliceToolScene: the dial;
// - DVIDSliceToolMenuHandler: "DvidSliceToolMenu.xml", this hand's slice
//   size ("sliceSizeR"/"sliceSizeL", voxels) and cut-plane distance
//   ("sliceDistR"/"sliceDistL", hundredths of a world unit).
//
// The server is shared: a slice is asked for only when its plane or size
// changed, or, when the last one asked for has not arrived (a failed fetch),
// again at most once a second. A still controller costs no network work.
//
// Engine thread only (the grabber fetches on its own worker).

#include <cstdint>
#include <memory>

#include <glm/vec3.hpp>

#include "Online/DVIDGrabber.h"
#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/Components/TouchpadDial.h"
#include "Toolchain/ToolScene.h"

class BaseProject;
class Core;
class GUIWidget;

class DVIDSliceToolLogic : public ToolComponent {
 public:
  // Seconds between two requests of a slice that has not arrived.
  static constexpr float kRetrySeconds = 1.0f;
  // Seconds of touchpad hold that hide the slice.
  static constexpr float kHideHoldSeconds = 1.0f;

  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit DVIDSliceToolLogic(Tool* owner) : ToolComponent(owner) {}

  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node&) override {}
  void Update(float dt) override;
  // A project is open and names no DVID source.
  bool IsRestricted() const override;

  // The slice at the controller tip, the cut plane beside it; the project
  // is open.
  void PlaceSlice();
  // The slice last received moved by n voxels along its normal, asked for
  // under the rule above (0 asks only for an overdue slice again).
  void MoveSlice(int steps);
  // Asks the grabber for the slice unless it is the one asked for last and
  // that one arrived or was asked for less than a second ago.
  void RequestSlice(const DVIDSliceRequest& request);

  // The request placement composes for the controller (no grabber call).
  DVIDSliceRequest ComposeSlice(glm::vec4& plane) const;
  const DVIDSliceRequest& GetLastRequest() const { return m_lastRequest; }
  int GetRequestCount() const { return m_requestCount; }
  bool GetTriggerHeld() const { return m_triggerHeld; }
  bool GetTouchpadHeld() const { return m_touchpadHeld; }
  float GetHoldTime() const { return m_holdTime; }

 private:
  Core* CoreOf() const;
  BaseProject* Project() const;
  std::shared_ptr<DVIDGrabber> Grabber() const;
  bool IsPrimaryHand() const;
  void DrawHint();

  glm::vec3 m_lastPointer{0.0f};
  bool m_triggerHeld = false;
  bool m_touchpadHeld = false;
  float m_holdTime = 0.0f;
  // The last slice handed to the grabber and the seconds since.
  DVIDSliceRequest m_lastRequest;
  bool m_hasRequested = false;
  float m_sinceRequest = 0.0f;
  int m_requestCount = 0;
};

class DVIDSliceToolScene : public ToolScene {
 public:
  static constexpr int kDialPositions = 6;

  explicit DVIDSliceToolScene(Tool* owner);

  bool OnButtonTouch(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUntouch(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  void Initialize(const pugi::xml_node& element) override;
  void Update(float dt) override;

  TouchpadDial& GetDial() { return m_dial; }
  int GetLastDialIndex() const { return m_lastDialIndex; }

 private:
  TouchpadDial m_dial;
  int m_lastDialIndex = 0;
};

class DVIDSliceToolMenuHandler : public ToolMenuHandler {
 public:
  explicit DVIDSliceToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  GUIWidget* BuildMenu() override;
  void OnEvent(const SB::BasicEvents::GUIAction& event) override;
  void Initialize(const pugi::xml_node&) override {}
  void Update(float) override {}

 private:
  // This hand's setting: "R" for the primary controller, "L" otherwise;
  // empty without a controller.
  std::string SettingName(const char* stem) const;
  void ShowValue(const char* widget, int value, bool styled) const;
};
