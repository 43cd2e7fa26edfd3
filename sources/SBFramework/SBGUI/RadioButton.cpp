/*
 * Makes a grid of check boxes cloned from a template act as one choice. Both SetItems overloads
 * end in Fill, which rebuilds the options when their number changes and then refreshes each of
 * them. Pointer moves record, per pointer, whether a box is hovered; a press over a box sets a
 * flag, and the release reads which box got checked and settles the choice. That reading depends
 * on listener order, so AttachEvents and Fill keep the group's listeners behind those of its
 * boxes.
 */
#include "SBFramework/SBGUI/RadioButton.h"

#include <memory>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBMaterials/SBMaterial.h"

namespace {

// Fill refuses a template that lacks either name or has it on another widget class; the lookups
// below use the same names on the clones.
constexpr const char* kBoxName = "CheckBox";
constexpr const char* kLabelName = "CheckBoxLabel";

// A widget copy shares its material instance with the original, and the
// checked state lives in that instance: every widget of a new option gets an
// instance of its own, starting from the template's values.
void OwnMaterials(GUIWidget* widget) {
  SB::RenderProxy& proxy = widget->GetRenderProxy();
  if (const auto shared = proxy.GetMaterial()) {
    auto own = shared->GetMaterial()->CreateInstance(shared->GetName());
    // The copied values and textures keep the clone looking like the template until Fill sets its
    // own colour and state.
    own->GetValueBlock() = shared->GetValueBlock();
    own->GetTextures() = shared->GetTextures();
    proxy.SetMaterial(own);
  }
  for (GUIWidget* child : widget->GetChildren()) OwnMaterials(child);
}

bool AllMinusOne(const glm::vec4& colour) {
  return colour.x == -1.0f && colour.y == -1.0f && colour.z == -1.0f && colour.w == -1.0f;
}

}  // namespace

RadioButton::RadioButton(const std::string& action, const std::string& name) : m_action(action) {
  SetNameAndActor(name, nullptr);
}

RadioButton::~RadioButton() { RemoveOwnListeners(); }

// Asks each listener base for its manager instead of using m_eventManager, which a clone carries
// without having been attached.
void RadioButton::RemoveOwnListeners() {
  if (SB::EventManager* manager = SB::EventListener<GUIPointerMove>::GetEventManager())
    manager->RemoveListener<GUIPointerMove>(this);
  if (SB::EventManager* manager = SB::EventListener<GUIPointerButton>::GetEventManager())
    manager->RemoveListener<GUIPointerButton>(this);
}

// Null for an index out of range or an option without such a box. Callers rely on this and pass
// m_selectedIndex unchecked, since it may name no option.
CheckBox* RadioButton::GetOptionBox(int index) const {
  if (index < 0 || index >= static_cast<int>(m_children.size())) return nullptr;
  return dynamic_cast<CheckBox*>(m_children[static_cast<size_t>(index)]->FindChild(kBoxName));
}

Label* RadioButton::GetOptionLabel(int index) const {
  if (index < 0 || index >= static_cast<int>(m_children.size())) return nullptr;
  return dynamic_cast<Label*>(m_children[static_cast<size_t>(index)]->FindChild(kLabelName));
}

void RadioButton::SetItems(const glm::ivec2& grid, int selected,
                           const std::vector<std::string>& items, const glm::vec4& colour) {
  Fill(grid, selected, items, std::vector<glm::vec4>(items.size(), colour), true);
}

void RadioButton::SetItems(const glm::ivec2& grid, int selected,
                           const std::vector<std::string>& items,
                           const std::vector<glm::vec4>& colours) {
  std::vector<glm::vec4> perItem(colours);
  // Fill reads one colour per item without a bounds check, so a short list is filled up here: 2
  // colours for 5 items leave items 2 to 4 with "AccentDark". Surplus colours are not read.
  if (perItem.size() < items.size())
    perItem.resize(items.size(), GUILoader::GetInstance().GetColorVariable("AccentDark"));
  // Here (-1, -1, -1, -1) is passed on as an ordinary colour; the other overload has it replaced.
  Fill(grid, selected, items, perItem, false);
}

void RadioButton::Fill(const glm::ivec2& grid, int selected, const std::vector<std::string>& items,
                       const std::vector<glm::vec4>& colours, bool minusOneMeansAccent) {
  // The grid divides the option positions.
  if (grid.x < 1 || grid.y < 1) {
    Print(LOG_WARNING,
          "Radio group '%s': grid (%d, %d) refused; rows and columns must be 1 or more.",
          m_name.c_str(), grid.x, grid.y);
    return;
  }
  m_grid = grid;
  // Taken as given: a value outside the items, such as -1, leaves every box unchecked.
  m_selectedIndex = selected;
  const int count = static_cast<int>(items.size());

  if (static_cast<int>(m_children.size()) != count) {
    // New boxes must register before the group's listeners.
    SB::EventManager* manager = m_attached ? m_eventManager : nullptr;
    // Manager and mask are saved before detaching, because DetachEvents clears m_attached and the
    // group must come back with the same mask. A detached group stays detached.
    const std::uint64_t mask = m_eventMask;
    if (manager) DetachEvents();
    DeleteChildren();
    if (count > 0) {
      // The loaded document owns the prototype and is destroyed at the end of this block, so only
      // clones may go into the group.
      std::unique_ptr<GUIWidget> document(GUILoader::GetInstance().LoadDOC(kTemplate));
      GUIWidget* prototype =
          document && !document->GetChildren().empty() ? document->GetChildren()[0] : nullptr;
      if (!prototype || !dynamic_cast<CheckBox*>(prototype->FindChild(kBoxName)) ||
          !dynamic_cast<Label*>(prototype->FindChild(kLabelName))) {
        VLERROR(
            "Radio group '%s': %s gives no option with a check box '%s' and a label '%s'; "
            "no options made.",
            m_name.c_str(), kTemplate, kBoxName, kLabelName);
        // The old options are already gone, so the count has to say zero. The listeners are put
        // back even on this failure; otherwise the group would stay detached.
        m_count = 0;
        if (manager) AttachEvents(manager, mask);
        return;
      }
      for (int i = 0; i < count; ++i) {
        GUIWidget* option = prototype->Clone();
        OwnMaterials(option);
        // Both anchors start at 0 %; the loop at the end of Fill sets the real place.
        option->AddAnchor(AnchorTerm::LEFT, AnchorTerm::REL, 0.0f);
        option->AddAnchor(AnchorTerm::TOP, AnchorTerm::REL, 0.0f);
        AddChild(option);
      }
    }
    if (manager) AttachEvents(manager, mask);
  }
  m_count = count;

  // Every option shows its item, colour and place, whether it is new or kept.
  const int rows = grid.x, columns = grid.y;
  for (int i = 0; i < count; ++i) {
    GUIWidget* option = m_children[static_cast<size_t>(i)];
    glm::vec4 colour = colours[static_cast<size_t>(i)];
    if (minusOneMeansAccent && AllMinusOne(colour))
      colour = GUILoader::GetInstance().GetColorVariable("AccentDark");
    if (CheckBox* box = GetOptionBox(i)) {
      box->SetChecked(i == m_selectedIndex);
      box->GetRenderProxy().SetColor(colour);
      box->SetAction(m_action);
      box->SetArgument(std::to_string(i));
    }
    if (Label* label = GetOptionLabel(i)) label->SetText(items[static_cast<size_t>(i)]);
    // The integer division fills the grid column by column. With grid (2, 3), option 3 gets column
    // 3 / 2 = 1, so left is 33.3 %, and row 3 % 2 = 1, so top is 50 %. Items beyond rows * columns
    // land at 100 % or further left to right.
    option->SetAnchor(AnchorTerm::LEFT, AnchorTerm::REL,
                      static_cast<float>(i / rows) * 100.0f / static_cast<float>(columns));
    option->SetAnchor(AnchorTerm::TOP, AnchorTerm::REL,
                      static_cast<float>(i % rows) * 100.0f / static_cast<float>(rows));
  }
}

void RadioButton::SetSelectedIndex(int index) {
  // Runs before the range check, so repeating the current index is silent even when it names no
  // option.
  if (index == m_selectedIndex) return;
  if (index < 0 || index >= static_cast<int>(m_children.size())) {
    Print(LOG_WARNING, "Radio group '%s': option %d does not exist (%zu options); not selected.",
          m_name.c_str(), index, m_children.size());
    return;
  }
  if (CheckBox* previous = GetOptionBox(m_selectedIndex)) previous->SetChecked(false);
  m_selectedIndex = index;
  if (CheckBox* box = GetOptionBox(index)) box->SetChecked(true);
}

void RadioButton::HideLastOptions(int n) {
  for (int i = 0; i < static_cast<int>(m_children.size()); ++i) {
    // With 5 options and n = 2, options 0 to 2 stay shown. Hidden options are also made
    // non-interactive, and a later call with a smaller n brings them back.
    const bool shown = i < m_count - n;
    GUIWidget* option = m_children[static_cast<size_t>(i)];
    option->SetVisible(shown);
    option->SetInteractive(shown);
  }
}

void RadioButton::SetDisabledCount(int n) {
  for (int i = 0; i < m_count; ++i)
    if (CheckBox* box = GetOptionBox(i)) box->SetEnabled(i < m_count - n);
}

// Moves the labels of the options present now. Options made by a later Fill start again from the
// template's label place, so call this after SetItems.
void RadioButton::SetLabelSide(int side) {
  float left = 75.0f, top = 0.0f;
  switch (side) {
    case AnchorTerm::LEFT: left = -75.0f; break;
    case AnchorTerm::TOP: left = 0.0f, top = -60.0f; break;
    case AnchorTerm::BOTTOM: left = 0.0f, top = 60.0f; break;
    default: break;
  }
  for (int i = 0; i < static_cast<int>(m_children.size()); ++i) {
    if (Label* label = GetOptionLabel(i)) {
      label->SetAnchor(AnchorTerm::LEFT, AnchorTerm::PT, left);
      label->SetAnchor(AnchorTerm::TOP, AnchorTerm::PT, top);
    }
  }
}

void RadioButton::AttachEvents(SB::EventManager* manager, std::uint64_t mask) {
  // The base call comes first so that the boxes are registered ahead of the group.
  GUIWidget::AttachEvents(manager, mask);
  manager->AddListener<GUIPointerMove>(this, mask);
  manager->AddListener<GUIPointerButton>(this, mask);
  m_eventManager = manager;
  m_eventMask = mask;
  m_attached = true;
}

void RadioButton::DetachEvents() {
  GUIWidget::DetachEvents();
  // m_eventManager keeps its value after a detach, so this flag is what tells Fill whether to
  // attach again.
  m_attached = false;
  if (!m_eventManager) return;
  m_eventManager->RemoveListener<GUIPointerMove>(this);
  m_eventManager->RemoveListener<GUIPointerButton>(this);
}

void RadioButton::SetInteractive(bool interactive) {
  GUIWidget::SetInteractive(interactive);
  m_interactive = interactive;
}

GUIWidget* RadioButton::CloneNode() {
  RadioButton* copy = new RadioButton(m_action, m_name);
  CopyNodeTo(copy);
  // m_attached is not copied: the clone knows the manager but counts as detached until its own
  // AttachEvents.
  copy->m_eventManager = m_eventManager;
  copy->m_grid = m_grid;
  copy->m_selectedIndex = m_selectedIndex;
  copy->m_count = m_count;
  copy->m_interactive = m_interactive;
  return copy;
}

void RadioButton::OnEvent(const GUIPointerMove& event) {
  const int p = event.pointer ? 1 : 0;
  // Hover is worked out anew on every move, from boxes that have already seen the same move.
  m_hovered[p] = false;
  if (!m_interactive) return;
  for (int i = 0; i < static_cast<int>(m_children.size()); ++i)
    if (CheckBox* box = GetOptionBox(i)) m_hovered[p] = m_hovered[p] || box->IsHovered(p);
}

void RadioButton::OnEvent(const GUIPointerButton& event) {
  const int p = event.pointer ? 1 : 0;
  if (!m_hovered[p] || !m_interactive) {
    // A press or release away from the boxes drops a pending press, so dragging off a box and
    // letting go chooses nothing. One flag serves both pointers.
    m_pressed[0] = false;
    return;
  }
  if (event.down) {
    m_pressed[0] = true;
    return;
  }
  if (m_pressed[0]) {
    // The boxes have already handled this release: a newly checked box other
    // than the selected one is the new choice.
    int chosen = m_selectedIndex;
    for (int i = 0; i < static_cast<int>(m_children.size()); ++i) {
      CheckBox* box = GetOptionBox(i);
      if (!box) continue;
      // Each box is read before it is cleared. With option 1 selected and box 3 just checked,
      // chosen becomes 3. If the selected box was clicked and unchecked itself, nothing else is
      // checked, chosen stays 1, and the box is checked again below.
      if (i != m_selectedIndex && box->GetChecked()) chosen = i;
      box->SetChecked(false);
    }
    m_selectedIndex = chosen;
    if (CheckBox* box = GetOptionBox(chosen)) box->SetChecked(true);
  }
  m_pressed[0] = false;
}
