#pragma once
// Waits for a sequence of menu actions. Records only here: the events, the
// JSON form and the binary body; following the menus comes with the
// exercises' own behaviour.

#include <string>
#include <vector>

#include "Foundation/LearningModules/IExercise.h"

class MenuExercise : public IExercise {
 public:
  struct MenuEvent {
    std::string action;    // empty matches any
    std::string argument;  // empty matches any
    std::string checked;   // "", "true" or "false"
    std::string pressed;   // "", "true" or "false"
    std::string prompt;    // shown while the event is awaited
    bool operator==(const MenuEvent&) const = default;
  };

  MenuExercise() { m_possiblePoints = 1; }

  void Init(Core* core) override;
  Types GetExerciseType() const override { return IExercise::MenuExercise; }
  Json::Value GetAsJson() const override;
  bool LoadFromJson(const Json::Value& json) override;
  void WriteBody(SB::StreamWriter& s) const override;
  void ReadBody(SB::StreamReader& s) override;
  int32_t GetVersion() const override { return m_version; }

  std::vector<MenuEvent> GetEvents() const { return m_events; }
  void SetEvents(std::vector<MenuEvent> events) { m_events = std::move(events); }

 private:
  int32_t m_version = 1;
  std::vector<MenuEvent> m_events;
  size_t m_current = 0;
};
