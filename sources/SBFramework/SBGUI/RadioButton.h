#pragma once
// A group of mutually exclusive options laid out in a grid (document class
// "RadioButton"). Each option is a copy of the first widget of
// "CheckBoxTemplate.xml": a check box "CheckBox" and a label
// "CheckBoxLabel". Clicking an option's box selects it and leaves exactly
// that box checked; the boxes publish the group's action as GUIAction with
// the option index as argument.
//
// The group's own listeners must run after its boxes' (it reads what the
// boxes did with the same event), so whenever options are made while the
// group is attached, the group re-attaches itself behind them.
//
// Engine thread only.

#include <string>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "SBEvents/EventListener.h"
#include "SBFramework/SBGUI/GUIWidget.h"

class CheckBox;
class Label;

class RadioButton : public GUIWidget,
                    public SB::EventListener<GUIPointerMove>,
                    public SB::EventListener<GUIPointerButton> {
 public:
  static constexpr const char* kTemplate = "CheckBoxTemplate.xml";

  RadioButton(const std::string& action, const std::string& name);
  ~RadioButton() override;

  // grid = (rows, columns), each at least 1 (otherwise refused with a
  // warning and nothing changes). Option i sits at left (i / rows) * 100 /
  // columns %, top (i mod rows) * 100 / rows %; its box is checked exactly
  // for i = selected, its label shows items[i]. The colour (-1, -1, -1, -1)
  // stands for the colour variable "AccentDark". Options are made anew only
  // when the number of items changes; texts, colours and places are updated
  // either way.
  void SetItems(const glm::ivec2& grid, int selected, const std::vector<std::string>& items,
                const glm::vec4& colour);
  // Option i takes colours[i] (missing entries: "AccentDark").
  void SetItems(const glm::ivec2& grid, int selected, const std::vector<std::string>& items,
                const std::vector<glm::vec4>& colours);
  // Moves the check mark; publishes nothing. An index naming no option is
  // refused with a warning.
  void SetSelectedIndex(int index);
  int GetSelectedIndex() const { return m_selectedIndex; }
  // Hides and disables the last n options (0 shows all).
  void HideLastOptions(int n);
  // Disables the boxes of the last n options and enables the others; every
  // option stays visible (0 enables all).
  void SetDisabledCount(int n);
  // Where the labels sit beside their boxes: 1 left, 4 top, 5 bottom,
  // anything else right.
  void SetLabelSide(int side);

  const std::string& GetAction() const { return m_action; }
  // The action the options publish from the next SetItems on.
  void SetAction(const std::string& action) { m_action = action; }
  const glm::ivec2& GetGrid() const { return m_grid; }
  int GetCount() const { return m_count; }
  bool IsInteractive() const { return m_interactive; }
  CheckBox* GetOptionBox(int index) const;
  Label* GetOptionLabel(int index) const;

  void AttachEvents(SB::EventManager* manager, std::uint64_t mask) override;
  void DetachEvents() override;
  void SetInteractive(bool interactive) override;
  GUIWidget* CloneNode() override;

  void OnEvent(const GUIPointerMove& event) override;
  void OnEvent(const GUIPointerButton& event) override;

 private:
  void Fill(const glm::ivec2& grid, int selected, const std::vector<std::string>& items,
            const std::vector<glm::vec4>& colours, bool minusOneMeansAccent);
  void RemoveOwnListeners();

  bool m_interactive = true;
  std::string m_action;
  SB::EventManager* m_eventManager = nullptr;
  glm::ivec2 m_grid{0, 0};
  int m_selectedIndex = 0;
  int m_count = 0;
  bool m_attached = false;
};
