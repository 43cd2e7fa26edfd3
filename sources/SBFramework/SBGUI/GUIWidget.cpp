/*
 * Places a tree of widgets inside their parents and draws each as one quad. Document attributes
 * become anchor terms; Layout turns the terms into a centre and half size, lets the actor change
 * them, then hands the resulting rectangle down to the children. Draw reads that placement, so a
 * Layout must come first, and writes it into the material instance's value block before queuing
 * the quad. A widget owns its children and its actor, and changes to its terms set m_layoutDirty
 * so that the next Layout does not reuse the stored placement.
 */
#include "SBFramework/SBGUI/GUIWidget.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/GUIQuadBatch.h"
#include "SBFramework/SBGUI/internal/SameText.h"

void GUIActor::OnLayout(float, SB::RenderProxy*, glm::vec2*, glm::vec2*, bool, bool, bool) {}

// The copy starts enabled whatever this actor's state. An actor class that does not override this
// gives its widget's clone a plain actor that does nothing.
GUIActor* GUIActor::Clone() { return new GUIActor(); }

AnchorTerm AnchorTerm::FromAttribute(const std::string& name, float value) {
  return FromAttribute(name.c_str(), value);
}

using SBGUIText::After;

AnchorTerm AnchorTerm::FromAttribute(const char* name, float value) {
  // A name starts with one of the kind words and a dot exactly when the part
  // before its first dot is that word: no word holds a dot. The first letters
  // pick the one word the name can start with (documents hold thousands of
  // these terms).
  int kind = NONE;
  // Stays null when no prefix matches, which turns the kind back to NONE below. An empty name ends
  // there too, through the default case.
  const char* unit = nullptr;
  switch (name[0]) {
    case 'l':
      kind = LEFT, unit = After(name, "left.");
      break;
    case 't':
      kind = TOP, unit = After(name, "top.");
      break;
    case 'w':
      kind = WIDTH, unit = After(name, "width.");
      break;
    case 'h':
      kind = HEIGHT, unit = After(name, "height.");
      break;
    case 'r':
      kind = RIGHT, unit = After(name, "right.");
      break;
    case 'b':
      kind = BOTTOM, unit = After(name, "bottom.");
      break;
    case 'c':
      // Reading the second character is in bounds: the first is 'c', so at least the terminator
      // follows.
      switch (name[1]) {
        case 'l':
          kind = CLEFT, unit = After(name, "cleft.");
          break;
        case 'r':
          kind = CRIGHT, unit = After(name, "cright.");
          break;
        case 't':
          kind = CTOP, unit = After(name, "ctop.");
          break;
        case 'b':
          kind = CBOTTOM, unit = After(name, "cbottom.");
          break;
        case 'o':
          kind = CONST_ASPECT, unit = After(name, "constAspect.");
          break;
        default:
          break;
      }
      break;
    default:
      break;
  }
  int unitKind = ABS;
  if (!unit)
    kind = NONE;
  else
    unitKind = SBGUIText::SameWord(unit, "rel")  ? REL
               : SBGUIText::SameWord(unit, "pt") ? PT
                                                 : ABS;
  // The kind and the unit go back in one register. Set one by one, the
  // compiler stores each to the stack and loads the pair back as one word,
  // which the processor cannot forward from the two stores: it waits for
  // them to reach the cache, once per term.
  static_assert(offsetof(AnchorTerm, kind) == 0 && offsetof(AnchorTerm, unit) == sizeof(int) &&
                sizeof(int) == sizeof(uint32_t));
  const uint64_t first = static_cast<uint32_t>(kind), second = static_cast<uint32_t>(unitKind);
  // The kind must land at the lower address, so it takes the low half on little endian and the
  // high half on big endian. "cleft.rel" has kind 8 and unit 1, which gives 0x100000008 on little
  // endian.
  const uint64_t kindAndUnit =
      std::endian::native == std::endian::little ? first | second << 32 : second | first << 32;
  AnchorTerm term;
  std::memcpy(&term, &kindAndUnit, sizeof kindAndUnit);
  term.value = value;
  return term;
}

namespace {
bool g_incrementalLayout = true;
}  // namespace

// May be switched at any time: Layout stores its inputs and result even while this is off, so the
// stored placement is current when it is turned on again.
void GUIWidget::SetIncrementalLayout(bool incremental) { g_incrementalLayout = incremental; }

bool GUIWidget::IsIncrementalLayout() { return g_incrementalLayout; }

GUIWidget::GUIWidget() = default;

// Deletes the whole subtree. A child deleted elsewhere must first leave this list, through
// RemoveChild for example, or it would be deleted twice.
GUIWidget::~GUIWidget() {
  for (GUIWidget* child : m_children) delete child;
  m_children.clear();
  delete m_actor;
}

// The base widget registers nothing for itself and only passes the call down, so that listening
// widgets deeper in the tree are reached.
void GUIWidget::AttachEvents(SB::EventManager* manager, std::uint64_t mask) {
  for (GUIWidget* child : m_children) child->AttachEvents(manager, mask);
}

void GUIWidget::DetachEvents() {
  for (GUIWidget* child : m_children) child->DetachEvents();
}

void GUIWidget::SetInteractive(bool interactive) {
  for (GUIWidget* child : m_children) child->SetInteractive(interactive);
}

void GUIWidget::SetViewRect(const glm::vec2&, const glm::vec2&) {}

// Afterwards both nodes hold the same actor and child pointers, and both destructors would delete
// them. Clone must replace the two before the copy can be used or destroyed.
void GUIWidget::CopyNodeTo(GUIWidget* copy) const {
  copy->m_renderProxy = m_renderProxy;
  copy->m_unitsPerPixel = m_unitsPerPixel;
  copy->m_pointsPerPixel = m_pointsPerPixel;
  copy->m_name = m_name;
  std::copy_n(m_hovered, 2, copy->m_hovered);
  std::copy_n(m_pressed, 2, copy->m_pressed);
  copy->m_time = m_time;
  copy->m_parentRect = m_parentRect;
  copy->m_halfSize = m_halfSize;
  copy->m_halfSizePixels = m_halfSizePixels;
  copy->m_centre = m_centre;
  copy->m_textOrigin = m_textOrigin;
  copy->m_anchors = m_anchors;
  copy->m_children = m_children;
  copy->m_transform = m_transform;
  copy->m_rotation = m_rotation;
  copy->m_actor = m_actor;
  copy->m_defaultActor = m_defaultActor;
  std::copy_n(m_uniformIndex, static_cast<int>(U_COUNT), copy->m_uniformIndex);
  copy->m_uniformsOf = m_uniformsOf;
  copy->m_clipRect = m_clipRect;
  copy->m_isRoot = m_isRoot;
  copy->m_eventMask = m_eventMask;
  copy->m_visible = m_visible;
  // The stored placement is not copied, so the copy has to compute its own at its first Layout.
  copy->m_layoutDirty = true;
}

GUIWidget* GUIWidget::CloneNode() {
  GUIWidget* copy = new GUIWidget();
  CopyNodeTo(copy);
  return copy;
}

// Takes ownership; the child must not be null or still sit in another list. Clearing m_isRoot
// keeps Layout from replacing the child's parent rectangle with the whole view. Later children are
// drawn after earlier ones.
void GUIWidget::AddChild(GUIWidget* child) {
  child->m_isRoot = false;
  child->m_layoutDirty = true;
  m_children.push_back(child);
}

// Returns right after the erase, since the iterator is no longer valid. The removed widget keeps
// m_isRoot false, so laid out alone it still uses its last parent rectangle.
GUIWidget* GUIWidget::RemoveChild(GUIWidget* child) {
  for (auto it = m_children.begin(); it != m_children.end(); ++it) {
    if (*it == child) {
      m_children.erase(it);
      return child;
    }
    if (GUIWidget* found = (*it)->RemoveChild(child)) return found;
  }
  return nullptr;
}

// Takes the first match in depth-first order and leaves further widgets of that name in place.
// Unlike FindChild, it does not test this widget's own name.
GUIWidget* GUIWidget::RemoveChildByName(const std::string& name) {
  for (auto it = m_children.begin(); it != m_children.end(); ++it) {
    if ((*it)->m_name == name) {
      GUIWidget* found = *it;
      m_children.erase(it);
      return found;
    }
    if (GUIWidget* found = (*it)->RemoveChildByName(name)) return found;
  }
  return nullptr;
}

void GUIWidget::DeleteChildren() {
  for (GUIWidget* child : m_children) delete child;
  m_children.clear();
}

void GUIWidget::ForEachChild(const std::function<void(GUIWidget*)>& fn) {
  // Children that fn adds are not visited. fn must not delete a child whose turn is still to come,
  // because the copy would still hold its pointer.
  const std::vector<GUIWidget*> copy = m_children;
  for (GUIWidget* child : copy) fn(child);
}

void GUIWidget::InvokeOnChild(int index, const std::function<void(GUIWidget*)>& fn) {
  if (index < 0 || index >= static_cast<int>(m_children.size())) {
    Print(LOG_WARNING, "GUIWidget::InvokeOnChild: index %d outside the %zu children of '%s'", index,
          m_children.size(), m_name.c_str());
    return;
  }
  fn(m_children[static_cast<size_t>(index)]);
}

// Tests itself first, then each subtree in list order, so among duplicate names the outermost on
// the first matching branch wins.
GUIWidget* GUIWidget::FindChild(const std::string& name) {
  if (m_name == name) return this;
  for (GUIWidget* child : m_children)
    if (GUIWidget* found = child->FindChild(name)) return found;
  return nullptr;
}

GUIWidget* GUIWidget::Clone() {
  GUIWidget* copy = CloneNode();
  // A null actor stays null, and the copied m_defaultActor lets GetActor make one for the copy on
  // demand.
  copy->m_actor = m_actor ? m_actor->Clone() : nullptr;
  // A widget's state (checked, hovered, its colour) lives in its material
  // instance: the copy starts from the same values in an instance of its
  // own, so the two widgets change apart.
  SB::RenderProxy& proxy = copy->m_renderProxy;
  if (const std::shared_ptr<SB::MaterialInstance> shared = proxy.GetMaterial()) {
    // The instance comes from the same material, so the copied uniform indices and m_uniformsOf
    // stay valid without a new lookup.
    std::shared_ptr<SB::MaterialInstance> own =
        shared->GetMaterial()->CreateInstance(shared->GetName());
    own->GetValueBlock() = shared->GetValueBlock();
    own->GetTextures() = shared->GetTextures();
    proxy.SetMaterial(std::move(own));
  }
  // These are still the source's children: they are dropped without being deleted, and clones take
  // their place.
  copy->m_children.clear();
  copy->m_children.reserve(m_children.size());
  for (GUIWidget* child : m_children) {
    GUIWidget* childCopy = child->Clone();
    copy->m_children.push_back(childCopy);
  }
  return copy;
}

// The old actor is deleted before the new one is stored, so the actor passed in must not be the
// one already held.
void GUIWidget::SetNameAndActor(const std::string& name, GUIActor* actor) {
  m_name = name;
  delete m_actor;
  m_actor = actor;
  m_defaultActor = actor == nullptr;
}

void GUIWidget::AddAnchor(int kind, int unit, float value) {
  m_anchors.push_back(AnchorTerm{kind, unit, value});
  m_layoutDirty = true;
}

// Only the first term of the kind changes, while Place lets the last of several equal edge terms
// win.
void GUIWidget::SetAnchor(int kind, int unit, float value) {
  for (AnchorTerm& term : m_anchors) {
    if (term.kind != kind) continue;
    term.unit = unit;
    term.value = value;
    m_layoutDirty = true;
    return;
  }
}

void GUIWidget::SetRenderProxy(const SB::RenderProxy& proxy) {
  m_renderProxy = proxy;
  FindUniforms();
}

void GUIWidget::SetRenderProxy(SB::RenderProxy&& proxy) {
  m_renderProxy = std::move(proxy);
  FindUniforms();
}

// An index of -1 makes Draw skip that uniform; without a material all of them are -1.
void GUIWidget::FindUniforms() {
  static const std::string kNames[U_COUNT] = {"u_local2dTransform", "u_focus", "u_texture",
                                              "u_texture2", "u_dimensionsInPixels"};
  const auto& material = m_renderProxy.GetMaterial();
  for (int i = 0; i < U_COUNT; ++i)
    m_uniformIndex[i] = material ? material->GetParameterIndex(kNames[i]) : -1;
  // Kept only to be compared in Draw, never dereferenced.
  m_uniformsOf = material ? material->GetMaterial().get() : nullptr;
}

// Lasts until the next Layout: a root resets its clip to the whole view, and a recursive Layout
// copies the parent's clip into each child.
void GUIWidget::SetClipRect(const glm::vec2& leftTop, const glm::vec2& rightBottom) {
  m_clipRect = Rect{leftTop.x, leftTop.y, rightBottom.x, rightBottom.y};
  for (GUIWidget* child : m_children) child->SetClipRect(leftTop, rightBottom);
}

// Scales, then rotates, then moves, so a rotated quad keeps its right angles. With half size (2,
// 1), centre (5, 3) and rotation (1, 0), the point (1, 1) goes to (7, 4); with rotation (0, 1) it
// goes to (4, 5).
void GUIWidget::UpdateTransform() {
  const float c = m_rotation.x, s = m_rotation.y;
  m_transform = glm::mat3(glm::vec3(m_halfSize.x * c, m_halfSize.x * s, 0.0f),
                          glm::vec3(-m_halfSize.y * s, m_halfSize.y * c, 0.0f),
                          glm::vec3(m_centre.x, m_centre.y, 1.0f));
}

// Hides the frame through its colour rather than m_visible, because Draw skips the whole subtree
// of an invisible widget and the kept child would vanish too.
void GUIWidget::SetFrameHidden(const std::string& keepName, bool hidden, const glm::vec4& colour) {
  for (GUIWidget* child : m_children)
    if (child->m_name != keepName) child->m_visible = !hidden;
  m_renderProxy.SetColor(hidden ? glm::vec4(0.0f) : colour);
}

Rect GUIWidget::GetRect() const {
  return Rect{m_centre.x - m_halfSize.x, m_centre.y + m_halfSize.y, m_centre.x + m_halfSize.x,
              m_centre.y - m_halfSize.y};
}

// Rotation and visibility are not considered. The negated test also rejects NaN coordinates and
// widgets with a negative half size.
bool GUIWidget::HitTest(float x, float y) const {
  if (!(std::fabs(x - m_centre.x) < m_halfSize.x && std::fabs(y - m_centre.y) < m_halfSize.y))
    return false;
  return x > m_clipRect.left && x < m_clipRect.right && y < m_clipRect.top && y > m_clipRect.bottom;
}

bool GUIWidget::InsideClip() const {
  const glm::vec2 clipCentre((m_clipRect.left + m_clipRect.right) * 0.5f,
                             (m_clipRect.top + m_clipRect.bottom) * 0.5f);
  const glm::vec2 clipHalf((m_clipRect.right - m_clipRect.left) * 0.5f,
                           (m_clipRect.top - m_clipRect.bottom) * 0.5f);
  return std::fabs(m_centre.x - clipCentre.x) <= m_halfSize.x + clipHalf.x &&
         std::fabs(m_centre.y - clipCentre.y) <= m_halfSize.y + clipHalf.y;
}

// Works in four passes over the terms: edges, lengths, aspect, centring. Each pass needs the
// results of the ones before, so the kinds may stand in any order in the list.
void GUIWidget::Place(const LayoutContext& ctx) {
  const Rect& p = m_parentRect;
  const float w = p.right - p.left, h = p.top - p.bottom;
  // Gives a length in GUI units. REL is a percentage of the parent's width: 25 of width 4 is 1. PT
  // goes through pixels: 36 points at 0.5 points per pixel are 72 pixels, or 0.72 units at 0.01
  // units per pixel.
  auto lengthX = [&](const AnchorTerm& t) {
    switch (t.unit) {
      case AnchorTerm::REL: return w * t.value * 0.01f;
      case AnchorTerm::PT: return t.value / ctx.pointsPerPixelX * m_unitsPerPixel.x;
      default: return t.value;
    }
  };
  auto lengthY = [&](const AnchorTerm& t) {
    switch (t.unit) {
      case AnchorTerm::REL: return h * t.value * 0.01f;
      case AnchorTerm::PT: return t.value / ctx.pointsPerPixelY * m_unitsPerPixel.y;
      default: return t.value;
    }
  };
  float l = 0, t = 0, r = 0, b = 0;
  bool hasLeft = false, hasRight = false, hasTop = false, hasBottom = false;
  // Edge terms are insets from the parent's matching edge, so RIGHT and TOP subtract. In a parent
  // from -2 to 2, LEFT 0.5 and RIGHT 0.5 give -1.5 to 1.5.
  for (const AnchorTerm& term : m_anchors) {
    switch (term.kind) {
      case AnchorTerm::LEFT:
        l = p.left + lengthX(term);
        hasLeft = true;
        break;
      case AnchorTerm::RIGHT:
        r = p.right - lengthX(term);
        hasRight = true;
        break;
      case AnchorTerm::TOP:
        t = p.top - lengthY(term);
        hasTop = true;
        break;
      case AnchorTerm::BOTTOM:
        b = p.bottom + lengthY(term);
        hasBottom = true;
        break;
      default: break;
    }
  }
  // A length supplies the missing edge and is ignored when both are known. In a parent from -2 to
  // 2, RIGHT 0.5 puts r at 1.5 and WIDTH 25 REL then puts l at 0.5. With neither edge known, the
  // widget starts at the parent's left or top.
  for (const AnchorTerm& term : m_anchors) {
    if (term.kind == AnchorTerm::WIDTH) {
      const float length = lengthX(term);
      if (hasLeft && !hasRight) {
        r = l + length;
        hasRight = true;
      } else if (hasRight && !hasLeft) {
        l = r - length;
        hasLeft = true;
      } else if (!hasLeft && !hasRight) {
        l = p.left;
        r = l + length;
        hasLeft = hasRight = true;
      }
    } else if (term.kind == AnchorTerm::HEIGHT) {
      const float length = lengthY(term);
      if (hasTop && !hasBottom) {
        b = t - length;
        hasBottom = true;
      } else if (hasBottom && !hasTop) {
        t = b + length;
        hasTop = true;
      } else if (!hasTop && !hasBottom) {
        t = p.top;
        b = t - length;
        hasTop = hasBottom = true;
      }
    }
  }
  for (const AnchorTerm& term : m_anchors) {
    if (term.kind != AnchorTerm::CONST_ASPECT) continue;
    // Width divided by height, which must not be zero when it derives a vertical edge. With l =
    // -1, r = 1, t = 1 and the value 2, b becomes 1 - 2/2 = 0.
    const float v = term.value;
    if (hasTop && !hasBottom) {
      b = t - (r - l) / v;
    } else if (hasBottom && !hasTop) {
      t = b + (r - l) / v;
    } else if (hasLeft && !hasRight) {
      r = l + (t - b) * v;
    } else if (hasRight && !hasLeft) {
      l = r - (t - b) * v;
    } else if (!hasLeft && !hasRight) {
      // Starts at x = 0 in GUI space, not at the parent's edge; a CLEFT or CRIGHT term moves the
      // span in the next pass.
      l = 0.0f;
      r = (t - b) * v;
    }
  }
  // Moves the finished span so that its centre lies at the given distance from the parent's edge,
  // keeping its size. With p.left = -2, a parent width of 4 and a span of 1, CLEFT 50 REL gives
  // -0.5 to 0.5.
  for (const AnchorTerm& term : m_anchors) {
    const float width = r - l, height = t - b;
    switch (term.kind) {
      case AnchorTerm::CLEFT: {
        const float centre = p.left + lengthX(term);
        l = centre - width / 2;
        r = l + width;
        break;
      }
      case AnchorTerm::CRIGHT: {
        const float centre = p.right - lengthX(term);
        r = centre + width / 2;
        l = r - width;
        break;
      }
      case AnchorTerm::CBOTTOM: {
        const float centre = p.bottom + lengthY(term);
        b = centre - height / 2;
        t = b + height;
        break;
      }
      case AnchorTerm::CTOP: {
        const float centre = p.top - lengthY(term);
        t = centre + height / 2;
        b = t - height;
        break;
      }
      default: break;
    }
  }
  m_halfSize = glm::vec2((r - l) / 2, (t - b) / 2);
  m_centre = glm::vec2((r + l) / 2, (t + b) / 2);
}

// For a widget that is not the root, the caller must have set the parent and clip rectangles
// first, as the loop at the end does for children.
void GUIWidget::Layout(const LayoutContext& ctx, float dt, bool recursive) {
  const float halfWidth = ctx.halfHeight * ctx.aspect;
  if (m_isRoot) {
    m_parentRect = Rect{-halfWidth, ctx.halfHeight, halfWidth, -ctx.halfHeight};
    m_clipRect = m_parentRect;
  }
  // Must come before Place, whose PT lengths use it; both pixel sizes must be nonzero. A half
  // height of 1 and aspect 2 on 800 by 400 pixels give 0.005 on each axis.
  m_unitsPerPixel = glm::vec2(2.0f * halfWidth / static_cast<float>(ctx.widthPixels),
                              2.0f * ctx.halfHeight / static_cast<float>(ctx.heightPixels));
  m_pointsPerPixel = glm::vec2(ctx.pointsPerPixelX, ctx.pointsPerPixelY);
  // The placement depends on the terms, the parent's rectangle and the
  // view only: unchanged, it is the one computed last time (bit for bit).
  const bool unchanged = g_incrementalLayout && !m_layoutDirty &&
                         std::memcmp(&m_laidParentRect, &m_parentRect, sizeof(Rect)) == 0 &&
                         m_laidContext.halfHeight == ctx.halfHeight &&
                         m_laidContext.aspect == ctx.aspect &&
                         m_laidContext.widthPixels == ctx.widthPixels &&
                         m_laidContext.heightPixels == ctx.heightPixels &&
                         m_laidContext.pointsPerPixelX == ctx.pointsPerPixelX &&
                         m_laidContext.pointsPerPixelY == ctx.pointsPerPixelY;
  if (unchanged) {
    // Restored rather than left alone, because the actor may have changed both values last time;
    // otherwise its changes would pile up from one layout to the next.
    m_halfSize = m_laidHalfSize;
    m_centre = m_laidCentre;
  } else {
    Place(ctx);
    m_laidParentRect = m_parentRect;
    m_laidContext = ctx;
    // Saved before the actor runs, so that the stored result depends on nothing but the compared
    // inputs.
    m_laidHalfSize = m_halfSize;
    m_laidCentre = m_centre;
    m_layoutDirty = false;
  }
  // Taken before the actor runs, so a size change made by the actor does not show in the pixel
  // dimensions.
  m_halfSizePixels = m_halfSize / m_unitsPerPixel;
  if (m_actor)
    m_actor->OnLayout(dt, &m_renderProxy, &m_halfSize, &m_centre, m_hovered[0] || m_hovered[1],
                      m_pressed[0], m_pressed[1]);
  m_time += dt;
  m_renderProxy.SetTime(m_time);
  // Read after the actor, so children follow an animated parent; their comparison of parent
  // rectangles then notices the move.
  const Rect own = GetRect();
  // The lower left corner measured from the view's top left, y down, in GUI units. With half width
  // 2, half height 1, left -1 and bottom -0.5 it is (1, 1.5).
  m_textOrigin = glm::vec2(own.left + halfWidth, ctx.halfHeight - own.bottom);
  if (!recursive) return;
  for (GUIWidget* child : m_children) {
    child->m_parentRect = own;
    child->m_clipRect = m_clipRect;
    child->Layout(ctx, dt, true);
  }
}

void GUIWidget::Draw(const SB::RenderState& renderState, bool recursive) {
  if (!m_visible) return;
  // Returns before the children, so they are not drawn either, even where one reaches beyond this
  // widget into the clip.
  if (!InsideClip()) return;
  // The quads of the whole tree go out together when the outermost draw
  // ends.
  GUIQuadBatch::Scope batch;
  UpdateTransform();
  const auto& material = m_renderProxy.GetMaterial();
  if (m_renderProxy.GetMesh() && material) {
    if (material->GetMaterial().get() != m_uniformsOf) FindUniforms();
    const SB::Material& base = *material->GetMaterial();
    // Widgets may share a material instance, so the values are written anew right before each quad
    // is queued or drawn.
    void* block = material->GetValueBlock().data();
    if (m_uniformIndex[U_TRANSFORM] >= 0)
      base.GetParameterAt(m_uniformIndex[U_TRANSFORM])->SetMat3(block, &m_transform);
    if (m_uniformIndex[U_FOCUS] >= 0) {
      const float focus = HasFocus() ? 1.0f : 0.0f;
      base.GetParameterAt(m_uniformIndex[U_FOCUS])->SetFloat(block, &focus);
    }
    if (m_uniformIndex[U_TEXTURE] >= 0) {
      const int unit = 0;
      base.GetParameterAt(m_uniformIndex[U_TEXTURE])->SetInt(block, &unit);
    }
    if (m_uniformIndex[U_TEXTURE2] >= 0) {
      const int unit = 1;
      base.GetParameterAt(m_uniformIndex[U_TEXTURE2])->SetInt(block, &unit);
    }
    if (m_uniformIndex[U_DIMENSIONS] >= 0)
      base.GetParameterAt(m_uniformIndex[U_DIMENSIONS])->SetVec2(block, &m_halfSizePixels);
    // On false the earlier quads have already been sent, so drawing at once keeps the tree's
    // order.
    if (!GUIQuadBatch::Queue(m_renderProxy, renderState, m_centre, m_halfSize))
      m_renderProxy.Draw(renderState, SB::DrawParameters{});
  }
  if (!recursive) return;
  // Children come after the parent's quad and so paint over it. Their own Scopes are nested in
  // this one and send nothing when they end.
  for (GUIWidget* child : m_children) child->Draw(renderState, true);
}
