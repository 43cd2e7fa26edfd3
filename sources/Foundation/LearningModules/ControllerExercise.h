#pragma once
// Asks for a combination of controller buttons held together. Records only
// here: the events, the JSON form and the binary body.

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

 private:
  int32_t m_version = 1;
  std::vector<ButtonEvent> m_events;
};
