#pragma once
// The base of every widget: a tree of owned children placed inside their
// parent by anchor terms, drawn as one quad through a render proxy, with an
// optional behaviour object (actor) that may animate it. The base class is
// also the plain quad of the document class "Static" and the invisible
// container of an unknown class.
//
// GUI space: origin at the view's centre, x right, y up; the root area spans
// +-halfHeight*aspect by +-halfHeight.
//
// Engine thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <glm/mat3x3.hpp>
#include <glm/vec2.hpp>
#include <glm/vec4.hpp>

#include "SBEvents/EventManager.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBBlockPool.h"
#include "SBFramework/SBInlineList.h"
#include "SBFramework/SBScene/SBRenderProxy.h"

namespace SB {
class EventManager;
}

struct Rect {
  float left = 0.0f;
  float top = 0.0f;
  float right = 0.0f;
  float bottom = 0.0f;
};

// What the owner of a view hands to the Layout of its root widget.
struct LayoutContext {
  float halfHeight = 1.0f;
  float aspect = 1.0f;
  int widthPixels = 0;
  int heightPixels = 0;
  float pointsPerPixelX = 1.0f;  // 72 / horizontal pixels per inch
  float pointsPerPixelY = 1.0f;
};

struct AnchorTerm {
  enum Kind : int {
    NONE = 0,
    LEFT = 1,
    RIGHT = 2,
    WIDTH = 3,
    TOP = 4,
    BOTTOM = 5,
    HEIGHT = 6,
    CONST_ASPECT = 7,
    CLEFT = 8,
    CRIGHT = 9,
    CBOTTOM = 10,
    CTOP = 11,
  };
  enum Unit : int { ABS = 0, REL = 1, PT = 2 };
  int kind = NONE;
  int unit = ABS;
  float value = 0.0f;

  // The term of a document attribute: the name's prefix gives the kind
  // ("left.", "cleft.", ... ; none gives kind 0), the rest the unit ("abs",
  // "rel", "pt"; anything else abs).
  static AnchorTerm FromAttribute(const std::string& name, float value);
  static AnchorTerm FromAttribute(const char* name, float value);
};

// A behaviour object owned by its widget. The default actor does nothing.
class GUIActor {
 public:
  virtual ~GUIActor() = default;
  // May change the half size and centre Layout has just computed.
  virtual void OnLayout(float dt, SB::RenderProxy* proxy, glm::vec2* halfSize, glm::vec2* centre,
                        bool hovered, bool pressed0, bool pressed1);
  virtual GUIActor* Clone();
  virtual void SetEnabled(bool enabled) { m_enabled = enabled; }
  virtual bool IsEnabled() { return m_enabled; }

 private:
  bool m_enabled = true;
};

// A widget's terms: most have four (a position and a size), a few two more.
using AnchorList = SB::InlineList<AnchorTerm, 6>;

class GUIWidget {
  // The loader puts a document's look straight into the widget's proxy, with
  // the uniform indices it found once for the look.
  friend class GUILoader;

 public:
  enum Uniform : int { U_TRANSFORM = 0, U_FOCUS, U_TEXTURE, U_TEXTURE2, U_DIMENSIONS, U_COUNT };
  static constexpr std::uint64_t kDefaultEventMask = 255;

  GUIWidget();
  virtual ~GUIWidget();
  GUIWidget(const GUIWidget&) = delete;
  GUIWidget& operator=(const GUIWidget&) = delete;

  // A document makes and frees its widgets by the hundred: their blocks are
  // kept for the next document's (the destructor is virtual, so each widget
  // is given back with its own class's size).
  static void* operator new(std::size_t size) { return SB::BlockPool::Allocate(size); }
  static void operator delete(void* block, std::size_t size) noexcept {
    SB::BlockPool::Free(block, size);
  }

  // ---- Virtual operations (every widget class keeps this order).
  virtual void Draw(const SB::RenderState& renderState, bool recursive);
  virtual void AttachEvents(SB::EventManager* manager, std::uint64_t mask);
  virtual void DetachEvents();
  virtual void Layout(const LayoutContext& ctx, float dt, bool recursive);
  virtual void SetInteractive(bool interactive);
  virtual void SetViewRect(const glm::vec2& topLeft, const glm::vec2& bottomRight);
  // A new widget of the same class with this node's fields; children and
  // actor pointers copied as they are (only Clone calls it).
  virtual GUIWidget* CloneNode();

  // ---- Tree.
  void AddChild(GUIWidget* child);
  // Depth-first search; the removed widget is not deleted (the caller owns
  // it). Null when absent.
  GUIWidget* RemoveChild(GUIWidget* child);
  GUIWidget* RemoveChildByName(const std::string& name);
  void DeleteChildren();
  // Hands every child to the caller, who owns them from then on, and leaves
  // none; the children keep their own subtrees and listeners.
  std::vector<GUIWidget*> TakeChildren() {
    std::vector<GUIWidget*> children;
    children.swap(m_children);
    return children;
  }
  // Calls fn on a copy of the child list, so fn may add or remove children.
  void ForEachChild(const std::function<void(GUIWidget*)>& fn);
  // An index outside the child list calls nothing and warns.
  void InvokeOnChild(int index, const std::function<void(GUIWidget*)>& fn);
  GUIWidget* FindChild(const std::string& name);
  // Deep copy with cloned actors and children.
  GUIWidget* Clone();
  const std::vector<GUIWidget*>& GetChildren() const { return m_children; }

  void SetName(const std::string& name) { m_name = name; }
  const std::string& GetName() const { return m_name; }
  // Takes the actor; null installs a default actor.
  void SetNameAndActor(const std::string& name, GUIActor* actor);
  GUIActor* GetActor() const {
    // The default actor does nothing on layout, so it is made only when
    // someone asks for it: most widgets of a document never are.
    if (!m_actor && m_defaultActor) m_actor = new GUIActor();
    return m_actor;
  }

  // ---- Anchors.
  void AddAnchor(int kind, int unit, float value);
  void ReserveAnchors(size_t count) { m_anchors.reserve(count); }
  // The first term of that kind gets the unit and value; nothing without one.
  void SetAnchor(int kind, int unit, float value);
  void ClearAnchors() {
    m_anchors.clear();
    m_layoutDirty = true;
  }
  const AnchorList& GetAnchors() const { return m_anchors; }
  // Names other parts of the engine use for the same operations.
  void AddLayoutConstraint(int kind, int unit, float value) { AddAnchor(kind, unit, value); }
  void SetLayoutEntry(int kind, int unit, float value) { SetAnchor(kind, unit, value); }
  void SetAnchorValue(int kind, int unit, float value) { SetAnchor(kind, unit, value); }
  void SetLayoutConstraint(int kind, int unit, float value) { SetAnchor(kind, unit, value); }
  void ClearLayoutConstraints() { ClearAnchors(); }
  void AttachListeners(SB::EventManager* manager, std::uint64_t mask) {
    AttachEvents(manager, mask);
  }
  void DetachListeners() { DetachEvents(); }
  void RegisterListeners(SB::EventManager* manager, std::uint64_t mask) {
    AttachEvents(manager, mask);
  }
  void UnregisterListeners() { DetachEvents(); }
  void SetActive(bool active) { SetInteractive(active); }

  // ---- Look.
  // Copies the proxy (mesh and material instance shared) and looks up the
  // five uniform indices in its material instance.
  void SetRenderProxy(const SB::RenderProxy& proxy);
  void SetRenderProxy(SB::RenderProxy&& proxy);
  SB::RenderProxy& GetRenderProxy() { return m_renderProxy; }
  const SB::RenderProxy& GetRenderProxy() const { return m_renderProxy; }
  int GetUniformIndex(int which) const { return m_uniformIndex[which]; }
  // Sets the clip rectangle of this widget and all its descendants.
  void SetClipRect(const glm::vec2& leftTop, const glm::vec2& rightBottom);
  const Rect& GetClipRect() const { return m_clipRect; }
  void UpdateTransform();
  const glm::mat3& GetTransform() const { return m_transform; }
  // Every direct child not named keepName gets visible = !hidden; the
  // proxy's colour becomes transparent when hidden, else the colour.
  void SetFrameHidden(const std::string& keepName, bool hidden, const glm::vec4& colour);
  void ShowOnlyChild(const std::string& keepName, bool hidden, const glm::vec4& colour) {
    SetFrameHidden(keepName, hidden, colour);
  }
  void HideOtherChildren(const std::string& keepName, bool hidden, const glm::vec4& colour) {
    SetFrameHidden(keepName, hidden, colour);
  }
  void SetVisible(bool visible) { m_visible = visible; }
  bool IsVisible() const { return m_visible; }

  // ---- Incremental layout.
  // Layout places a widget from its anchor terms, its parent's rectangle and
  // the view; while none of them changed since its last layout it takes the
  // placement it computed then. Every change of the terms marks the widget;
  // a change of the parent's rectangle or of the view is seen by comparing
  // them, so a change deep in a tree is laid out again in its own subtree
  // only. The actor, the time and the subclasses' own steps run every time.
  bool IsLayoutDirty() const { return m_layoutDirty; }
  void MarkLayoutDirty() { m_layoutDirty = true; }
  // Off: every Layout computes every placement (for comparisons).
  static void SetIncrementalLayout(bool incremental);
  static bool IsIncrementalLayout();

  // ---- Placement read back.
  const Rect& GetParentRect() const { return m_parentRect; }
  void SetParentRect(const Rect& rect) { m_parentRect = rect; }
  // The laid-out rectangle.
  Rect GetRect() const;
  const glm::vec2& GetHalfSize() const { return m_halfSize; }
  const glm::vec2& GetCentre() const { return m_centre; }
  const glm::vec2& GetHalfSizePixels() const { return m_halfSizePixels; }
  const glm::vec2& GetUnitsPerPixel() const { return m_unitsPerPixel; }
  const glm::vec2& GetPointsPerPixel() const { return m_pointsPerPixel; }
  const glm::vec2& GetTextOrigin() const { return m_textOrigin; }
  float GetTime() const { return m_time; }
  bool IsRoot() const { return m_isRoot; }
  bool IsHovered(int pointer) const { return m_hovered[pointer ? 1 : 0]; }
  bool IsPressed() const { return m_pressed[0]; }
  std::uint64_t GetEventMask() const { return m_eventMask; }
  // hovered[0] or hovered[1]: what u_focus shows.
  bool HasFocus() const { return m_hovered[0] || m_hovered[1]; }
  // The rotation as (cosine, sine).
  const glm::vec2& GetRotation() const { return m_rotation; }

  // Strictly inside the widget's rectangle and its clip rectangle.
  bool HitTest(float x, float y) const;
  // The clip test of Draw: false when the widget lies wholly outside its
  // clip rectangle (touching counts as inside).
  bool InsideClip() const;

 protected:
  // The five uniform indices from the proxy's material instance.
  void FindUniforms();
  // Copies this node's fields into a widget made by a derived CloneNode.
  void CopyNodeTo(GUIWidget* copy) const;
  // Publishes on the stored manager with the stored mask.
  template <class Event>
  void Publish(SB::EventManager* manager, const Event& event) const {
    if (manager) manager->GetChannel<Event>().Dispatch(event, m_eventMask);
  }

  SB::RenderProxy m_renderProxy;
  glm::vec2 m_unitsPerPixel{0.01f, 0.01f};
  glm::vec2 m_pointsPerPixel{1.0f, 1.0f};
  std::string m_name;
  bool m_hovered[2] = {false, false};
  bool m_pressed[2] = {false, false};
  float m_time = 0.0f;
  Rect m_parentRect;
  glm::vec2 m_halfSize{0.0f};
  glm::vec2 m_halfSizePixels{0.0f};
  glm::vec2 m_centre{0.0f};
  glm::vec2 m_textOrigin{0.0f};
  AnchorList m_anchors;
  std::vector<GUIWidget*> m_children;
  glm::mat3 m_transform{1.0f};
  glm::vec2 m_rotation{1.0f, 0.0f};
  mutable GUIActor* m_actor = nullptr;
  // A default actor stands in while m_actor is null (made by GetActor).
  bool m_defaultActor = false;
  int m_uniformIndex[U_COUNT] = {-1, -1, -1, -1, -1};
  // The material the indices above were looked up in: a widget whose
  // proxy is given another material (tool icons get a sprite material of
  // their own) looks them up again before it draws.
  const SB::Material* m_uniformsOf = nullptr;
  Rect m_clipRect;
  bool m_isRoot = true;
  std::uint64_t m_eventMask = kDefaultEventMask;
  bool m_visible = true;

 private:
  // Steps 3 to 7 of a layout: halfSize and centre from the terms.
  void Place(const LayoutContext& ctx);

  // What the last placement was computed from, and its result before the
  // actor changed it.
  bool m_layoutDirty = true;
  Rect m_laidParentRect;
  LayoutContext m_laidContext;
  glm::vec2 m_laidHalfSize{0.0f};
  glm::vec2 m_laidCentre{0.0f};
};
