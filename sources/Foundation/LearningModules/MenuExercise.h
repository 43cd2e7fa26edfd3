#pragma once
// Waits for a sequence of menu actions. Records only here: the events, the
// JSON form and the binary body; following the menus comes with the
// exercises' own behaviour.

#include <string>
#include <vector>

#include "Foundation/LearningModules/IExercise.h"
#include "SBEvents/EventListener.h"
#include "SBEvents/GUIEvents.h"

class MenuExercise : public IExercise, public SB::EventListener<SB::BasicEvents::GUIAction> {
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
  // A copy has the events and the position, and listens to nothing.
  MenuExercise(const MenuExercise& other)
      : IExercise(other),
        SB::EventListener<SB::BasicEvents::GUIAction>(),
        m_version(other.m_version),
        m_events(other.m_events),
        m_current(other.m_current) {}

  void Init(Core* core) override;
  Types GetExerciseType() const override { return IExercise::MenuExercise; }
  Json::Value GetAsJson() const override;
  bool LoadFromJson(const Json::Value& json) override;
  void WriteBody(SB::StreamWriter& s) const override;
  void ReadBody(SB::StreamReader& s) override;
  int32_t GetVersion() const override { return m_version; }

  std::vector<MenuEvent> GetEvents() const { return m_events; }
  void SetEvents(std::vector<MenuEvent> events) { m_events = std::move(events); }

  // ---- Following the menus ----
  // Complete (full points) once every event has happened, in order;
  // otherwise the awaited event's prompt.
  void Update(float dt) override;
  void Complete() override;
  void Stop() override;
  // A GUI action: the awaited event is passed when it matches.
  void OnEvent(const SB::BasicEvents::GUIAction& action) override;
  // Whether the action matches the event (empty texts match anything).
  static bool Matches(const MenuEvent& event, const SB::BasicEvents::GUIAction& action);
  size_t GetCurrentEvent() const { return m_current; }

 private:
  int32_t m_version = 1;
  std::vector<MenuEvent> m_events;
  size_t m_current = 0;
};
