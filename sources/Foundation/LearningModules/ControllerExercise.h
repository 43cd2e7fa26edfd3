#pragma once
// Asks for a combination of controller buttons held together. Records only
// here: the events, the JSON form and the binary body.

#include <string>
#include <vector>

#include "Foundation/LearningModules/IExercise.h"

class ControllerExercise : public IExercise {
 public:
  struct ButtonEvent {
    ButtonEvent() = default;
    explicit ButtonEvent(int32_t b) : button(b) {}
    int32_t version = k_controllerButtonExerciseVersion;
    int32_t button = 0;
    bool isTouched = false;
    bool operator==(const ButtonEvent&) const = default;
  };

  ControllerExercise() { m_possiblePoints = 100; }
  ControllerExercise(Core* core, std::string prompt, std::string explanation, int possiblePoints,
                     std::vector<ButtonEvent> events);

  void Init(Core* core) override;
  Types GetExerciseType() const override { return IExercise::ControllerExercise; }
  Json::Value GetAsJson() const override;
  bool LoadFromJson(const Json::Value& json) override;
  void WriteBody(SB::StreamWriter& s) const override;
  void ReadBody(SB::StreamReader& s) override;
  int32_t GetVersion() const override { return m_version; }

  std::vector<ButtonEvent> GetButtonEvents() const { return m_events; }

  // ---- Asking ----
  // "Menu", "A/X", "Grip", "Touchpad", "Trigger"; empty for other values.
  static std::string GetButtonName(int button);
  // The name button 1 has in the prompt: "A/X" on the Oculus headset,
  // "B/Y" on a first-generation Windows Mixed Reality controller, else
  // "Grip" (the button it is held as).
  static std::string GetPromptButtonName(int button, bool oculus, bool windowsMR);
  // Whether that controller model string is a first-generation Windows
  // Mixed Reality controller.
  static bool IsWindowsMRModel(const std::string& model);
  // Builds the prompt ("Press Trigger + Grip") for the controller in use.
  void Start() override;
  void Update(float dt) override;
  // Checks the pressing controller and then the other one; the press goes
  // on to the tool either way.
  bool OnPress(const ControllerPtr& controller, const ControllerPtr& other,
               uint32_t button) override;
  // Completes with full points when every button is held on that
  // controller.
  void CheckController(const ControllerPtr& controller);

 private:
  int32_t m_version = 1;
  std::vector<ButtonEvent> m_events;
};
