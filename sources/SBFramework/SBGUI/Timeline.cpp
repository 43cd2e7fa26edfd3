/*
 * Builds a time axis whose second marks are child widgets, and turns pointer moves and presses
 * over it into times in milliseconds. Changes of duration, base width or zoom go through Rebuild,
 * which picks a spacing and replaces the ticks when the spacing or the duration changed. Draw
 * fills in the shader values of the children before the base class draws them. A move stores a
 * hover time per pointer; a press reads that stored time, so a move must come first, and starts a
 * selection during which further moves reach the callback.
 */
#include "SBFramework/SBGUI/Timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "SBFramework/SBScene/SBShape.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"

namespace {

constexpr const char* kTickMark = "tickMark";

// The name is the sole mark of a tick. A child added by the owner with this text anywhere in its
// name would be deleted by the next rebuild.
bool IsTick(const GUIWidget* widget) {
  return widget->GetName().find(kTickMark) != std::string::npos;
}

// A proxy's instance colour is linear; this is the colour as given to it.
glm::vec4 DisplayForm(const glm::vec4& linear) {
  // Negative channels are raised to 0 because pow is undefined for them. Linear 0.5 becomes about
  // 0.73; alpha is passed through unchanged.
  return glm::vec4(glm::pow(glm::max(glm::vec3(linear), glm::vec3(0.0f)), glm::vec3(1.0f / 2.2f)),
                   linear.a);
}

}  // namespace

Timeline::~Timeline() {
  if (SB::EventManager* manager = SB::EventListener<GUIPointerMove>::GetEventManager())
    manager->RemoveListener<GUIPointerMove>(this);
  if (SB::EventManager* manager = SB::EventListener<GUIPointerButton>::GetEventManager())
    manager->RemoveListener<GUIPointerButton>(this);
}

void Timeline::SetDuration(int32_t milliseconds) {
  const bool changed = milliseconds != m_durationMs;
  m_durationMs = milliseconds;
  // A new duration forces the rebuild even at an equal interval, since tick positions are
  // percentages of the duration: second 20 lies at 33.3 % of 60 s but at 32.3 % of 62 s.
  Rebuild(changed);
}

void Timeline::SetBaseWidth(float width) {
  m_baseWidth = width;
  Rebuild(false);
}

void Timeline::SetZoom(float zoom) {
  m_zoom = zoom;
  Rebuild(false);
  // The width term keeps its unit; a timeline without one gets none.
  for (const AnchorTerm& term : m_anchors) {
    if (term.kind != AnchorTerm::WIDTH) continue;
    SetAnchor(AnchorTerm::WIDTH, term.unit, zoom * m_baseWidth);
    break;
  }
}

void Timeline::RemoveTicks() {
  // Iterates over a copy of the list, because children are removed from m_children inside the
  // loop.
  for (GUIWidget* child : std::vector<GUIWidget*>(m_children)) {
    if (!IsTick(child)) continue;
    RemoveChild(child);
    delete child;
  }
}

void Timeline::Rebuild(bool force) {
  // Written as negated comparisons so that NaN is refused along with negative numbers; the
  // existing ticks then stay.
  if (!(m_baseWidth >= 0.0f) || !(m_zoom >= 0.0f)) return;
  if (m_durationMs <= 0) {
    // No axis to divide: no ticks (a zero duration would divide by zero,
    // and ticks of an earlier duration would stand in the wrong places).
    if (m_tickInterval != 0 || force) {
      m_ticksRebuilt = true;
      RemoveTicks();
      // Interval 0 stands for no axis. Computed intervals are at least 1, so the next positive
      // duration always differs from it and builds ticks.
      m_tickInterval = 0;
    }
    return;
  }
  const float seconds = static_cast<float>(m_durationMs) * 0.001f;
  float density = m_baseWidth / seconds * m_zoom;
  if (!(density >= 0.0f)) density = 0.0f;  // 0 x infinity
  // 30 s for a sparse axis, 5 % less for every further world unit per
  // second; never below one second (a very dense axis would reach 0).
  const float shrink = std::pow(0.95f, std::trunc(std::min(density, 1.0e6f)));
  // For 60 s, base width 600 and zoom 1 the density is 10, the factor 0.599 and the step 18. That
  // gives count 3 and interval 20, with ticks at 20 and 40.
  const int step = std::max(1, static_cast<int>(std::ceil(30.0f * shrink)));
  const int whole = static_cast<int>(std::trunc(seconds));
  // An axis shorter than the step gets count 1 and an interval of its whole length, so the loop
  // below adds no tick.
  const int count = std::max(1, whole / step);
  const int interval = std::max(1, whole / count);
  int first = interval;
  if (whole % count != 0)
    first = static_cast<int>(std::ceil(static_cast<float>(whole % count + interval) / 2.0f));

  // Relative positions stay valid when just the width or zoom changes, so an equal interval keeps
  // the present widgets.
  if (interval == m_tickInterval && !force) return;
  m_ticksRebuilt = true;
  RemoveTicks();
  m_tickInterval = interval;
  for (int s = first; s < whole; s += interval) AddTick(s);
}

void Timeline::AddTick(int seconds) {
  const std::string tickName = m_name + "_tickMark_" + std::to_string(seconds);

  SB::RenderProxy proxy;
  auto quad = std::make_shared<SB::QuadShape>();
  SB::Shape::Rebuild(*quad, glm::vec2(0.0f), glm::vec2(1.0f));
  proxy.SetMesh(quad);
  SB::Shader* program = SB::ShaderManager::GetInstance().GetShader("Sprite.vs", "Sprite.fs");
  std::shared_ptr<SB::Material> material =
      SB::MaterialManager::GetInstance().CreateMaterial(tickName + "_material", program);
  proxy.SetMaterial(material->CreateInstance(tickName + "_material"));
  // The timeline's own instance colour (SetColor takes it in display form).
  proxy.SetColor(DisplayForm(m_renderProxy.GetInstanceColor()));

  GUIWidget* tick = new GUIWidget();
  // The width is in points, so zooming spreads the ticks without widening them.
  tick->AddAnchor(AnchorTerm::WIDTH, AnchorTerm::PT, 3.0f);
  tick->AddAnchor(AnchorTerm::HEIGHT, AnchorTerm::REL, 30.0f);
  tick->AddAnchor(AnchorTerm::TOP, AnchorTerm::REL, 35.0f);
  // Percentage of the duration: 100 times 1000 ms per second, so second 20 of 60000 ms gives 33.3.
  tick->AddAnchor(AnchorTerm::LEFT, AnchorTerm::REL,
                  100000.0f / static_cast<float>(m_durationMs) * static_cast<float>(seconds));
  tick->SetRenderProxy(proxy);
  tick->SetNameAndActor(tickName, nullptr);

  Label* label = new Label();
  char text[32];
  std::snprintf(text, sizeof text, " %d ", seconds);
  label->SetText(text);
  label->SetFontStyle(TextEngine::GetInstance().GetFontStyleIndex("Minimum"));
  label->SetAlignment(Label::BOTTOM);
  label->AddAnchor(AnchorTerm::LEFT, AnchorTerm::PT, -7.5f);
  label->AddAnchor(AnchorTerm::TOP, AnchorTerm::PT, -7.5f);
  label->AddAnchor(AnchorTerm::WIDTH, AnchorTerm::ABS, 0.0f);
  label->AddAnchor(AnchorTerm::HEIGHT, AnchorTerm::ABS, 0.0f);
  label->SetNameAndActor(tickName + "_label", nullptr);

  tick->AddChild(label);
  AddChild(tick);
}

void Timeline::Draw(const SB::RenderState& renderState, bool recursive) {
  // The sprite program places its quad by u_model and u_view and paints
  // u_spriteColor as given: the ticks, and whatever else the owner put on
  // the axis with that program (key-frame markers, a cursor), hand it their
  // place and their colour in display form.
  if (m_visible && recursive) {
    for (GUIWidget* child : m_children) {
      const auto& material = child->GetRenderProxy().GetMaterial();
      if (!material) continue;
      const SB::Material& definition = *material->GetMaterial();
      // Ticks pass without the lookup because AddTick gave them the sprite program; other children
      // must have the parameter.
      if (!IsTick(child) && !definition.GetParameter("u_spriteColor")) continue;
      // Must precede the reading of GetTransform below, so that u_model gets the current
      // placement.
      child->UpdateTransform();
      material->SetVec4("u_spriteColor", DisplayForm(child->GetRenderProxy().GetInstanceColor()));
      void* block = material->GetValueBlock().data();
      if (const SBParameter* model = definition.GetParameter("u_model"))
        model->SetMat3(block, &child->GetTransform());
      if (const SBParameter* view = definition.GetParameter("u_view"))
        view->SetMat4(block, &renderState.projection);
    }
  }
  GUIWidget::Draw(renderState, recursive);
}

void Timeline::AttachEvents(SB::EventManager* manager, std::uint64_t mask) {
  GUIWidget::AttachEvents(manager, mask);
  manager->AddListener<GUIPointerMove>(this, mask);
  manager->AddListener<GUIPointerButton>(this, mask);
  m_eventManager = manager;
  m_eventMask = mask;
}

void Timeline::DetachEvents() {
  GUIWidget::DetachEvents();
  if (!m_eventManager) return;
  m_eventManager->RemoveListener<GUIPointerMove>(this);
  m_eventManager->RemoveListener<GUIPointerButton>(this);
}

// OnEvent uses just the x range of this rectangle; the vertical test uses the widget's own extent.
void Timeline::SetViewRect(const glm::vec2& topLeft, const glm::vec2& bottomRight) {
  m_viewTopLeft = topLeft;
  m_viewBottomRight = bottomRight;
}

GUIWidget* Timeline::CloneNode() {
  Timeline* copy = new Timeline();
  CopyNodeTo(copy);
  copy->m_eventManager = m_eventManager;
  copy->m_durationMs = m_durationMs;
  // With the interval copied, a later unforced Rebuild at the same spacing adds no ticks to the
  // copy.
  copy->m_tickInterval = m_tickInterval;
  copy->m_baseWidth = m_baseWidth;
  copy->m_zoom = m_zoom;
  copy->m_viewTopLeft = m_viewTopLeft;
  copy->m_viewBottomRight = m_viewBottomRight;
  copy->m_selecting = m_selecting;
  copy->m_selectingPointer = m_selectingPointer;
  std::copy_n(m_hoverTimeMs, 2, copy->m_hoverTimeMs);
  copy->m_timeCallback = m_timeCallback;
  copy->m_ticksRebuilt = m_ticksRebuilt;
  return copy;
}

void Timeline::OnEvent(const GUIPointerMove& event) {
  const int p = event.pointer ? 1 : 0;
  const float cx = m_centre.x, cy = m_centre.y, hx = m_halfSize.x, hy = m_halfSize.y;
  // A strip of no width has no time along it.
  if (hx > 0.0f && cy - hy < event.y && event.y < cy + hy && m_viewTopLeft.x < event.x &&
      event.x < m_viewBottomRight.x) {
    // Maps the left edge to 0 and the right edge to the duration: with centre 0, hx 2 and 60000
    // ms, x = 1 gives 45000. The x test above uses the view rectangle, so times below 0 or past
    // the duration can occur; the clamp keeps the cast within int32_t.
    const double ms =
        std::trunc((static_cast<double>(event.x) - cx + hx) * m_durationMs * 0.5 / hx);
    m_hoverTimeMs[p] = static_cast<int32_t>(std::clamp(ms, -2147483648.0, 2147483647.0));
    if (m_selecting && p == m_selectingPointer && m_timeCallback) m_timeCallback(m_hoverTimeMs[p]);
    return;
  }
  // Leaving the strip marks the time as -1 but does not end a selection, so callbacks resume when
  // the pointer returns.
  m_hoverTimeMs[p] = -1;
}

void Timeline::OnEvent(const GUIPointerButton& event) {
  const int p = event.pointer ? 1 : 0;
  // Times of 0 or less, including the -1 of a pointer outside, start no selection. Such a press,
  // or a release by either pointer, ends the current one.
  if (event.down && m_hoverTimeMs[p] > 0) {
    m_selecting = true;
    m_selectingPointer = p;
    if (m_timeCallback) m_timeCallback(m_hoverTimeMs[p]);
    return;
  }
  m_selecting = false;
}
