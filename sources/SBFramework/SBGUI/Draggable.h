#pragma once
// Widgets a pointer drags. A Draggable is a handle drawn and hit at a free
// position in GUI space that follows the pointer while it is held, and
// reports the end of the drag (the colour menus' switch and transfer
// function states). A DraggableWindow stays where its anchors put it and
// reports a drag as a stream of GUIAction records with the pointer
// position, one stream per pointer, so that its owner can move a window or
// a value.
//
// Engine thread only.

#include <string>

#include <glm/vec2.hpp>

#include "SBEvents/EventListener.h"
#include "SBFramework/SBGUI/GUIWidget.h"

class Draggable : public GUIWidget,
                  public SB::EventListener<GUIPointerMove>,
                  public SB::EventListener<GUIPointerButton> {
 public:
  Draggable() = default;
  ~Draggable() override;

  void AttachEvents(SB::EventManager* manager, std::uint64_t mask) override;
  void DetachEvents() override;
  // The widget's own rectangle from its anchors, centred at the position;
  // its children are not laid out by it.
  void Layout(const LayoutContext& ctx, float dt, bool recursive) override;
  void SetInteractive(bool interactive) override;
  GUIWidget* CloneNode() override;

  void OnEvent(const GUIPointerMove& event) override;
  // A press it takes is marked consumed, so listeners after it in the same
  // dispatch leave it alone.
  void OnEvent(const GUIPointerButton& event) override;

  glm::vec2 GetPosition() const { return m_position; }
  void SetPosition(const glm::vec2& position) { m_position = position; }
  bool IsDragging() const { return m_dragging; }
  void StopDragging() { m_dragging = false; }

  void SetAction(const std::string& action) { m_action = action; }
  void SetArgument(const std::string& argument) { m_argument = argument; }
  const std::string& GetAction() const { return m_action; }
  bool IsInteractive() const { return m_interactive; }
  const glm::vec2& GetLastPointer() const { return m_lastPointer; }

 private:
  bool m_interactive = true;
  bool m_dragging = false;
  std::string m_action;
  std::string m_argument;
  glm::vec2 m_position{0.0f};
  glm::vec2 m_lastPointer{0.0f};
  SB::EventManager* m_eventManager = nullptr;
};

class DraggableWindow : public GUIWidget,
                        public SB::EventListener<GUIPointerMove>,
                        public SB::EventListener<GUIPointerButton> {
 public:
  DraggableWindow() = default;
  ~DraggableWindow() override;

  void AttachEvents(SB::EventManager* manager, std::uint64_t mask) override;
  void DetachEvents() override;
  void SetInteractive(bool interactive) override;
  GUIWidget* CloneNode() override;

  void OnEvent(const GUIPointerMove& event) override;
  void OnEvent(const GUIPointerButton& event) override;

  void SetAction(const std::string& action) { m_action = action; }
  void SetArgument(const std::string& argument) { m_argument = argument; }
  const std::string& GetAction() const { return m_action; }
  bool IsDragging(int pointer) const { return m_dragging[pointer ? 1 : 0]; }
  bool IsInteractive() const { return m_interactive; }

 private:
  void PublishDrag(float x, float y, bool active, int pointer) const;

  bool m_interactive = true;
  bool m_dragging[2] = {false, false};
  std::string m_action;
  std::string m_argument;
  SB::EventManager* m_eventManager = nullptr;
  float m_pointerX[2] = {0.0f, 0.0f};
  float m_pointerY[2] = {0.0f, 0.0f};
};
