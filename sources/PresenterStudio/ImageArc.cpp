/*
 * Lays the active kind's panels out on an arc and turns a hand's swing into scrolling through
 * their list. Each Update picks the window of shown panels, shifts it by one if the angles have
 * left their range, then places the panels and adds the swing of a held one. Angles changed by a
 * drag are therefore tested for scrolling in the next frame.
 */
#include "PresenterStudio/ImageArc.h"

#include <algorithm>
#include <cmath>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "Core/Core.h"
#include "InteractiveObject/InteractiveCuboid.h"
#include "PresenterStudio/ImageRender.h"
#include "PresenterStudio/Preview.h"
#include "PresenterStudio/StudioGeometry.h"

// Update reads m_angles[0], so the list has to be filled from the start; scrolling removes one
// angle and adds one, keeping five.
ImageArc::ImageArc(Core* core) : m_core(core) { ResetAngles(); }

void ImageArc::ResetAngles() {
  m_angles.clear();
  for (float angle = kFirstAngle; angle >= 50.0f; angle -= 20.0f) m_angles.push_back(angle);
}

void ImageArc::BeginGrab(const glm::vec3& p) {
  // Has to be set before the first dragged frame, or the swing would be measured from where the
  // last grab ended.
  m_grabPoint = p;
  m_dragAngle = 0.0f;
}

int ImageArc::GetFirstIndex(int kind) const {
  const auto found = m_firstIndex.find(kind);
  return found == m_firstIndex.end() ? 0 : found->second;
}

void ImageArc::Update(float) {
  ImageRender* registry = m_core ? m_core->GetImageRender() : nullptr;
  if (!registry) return;
  const ImageRender::Entries panels = registry->GetPanels(false);
  const int n = static_cast<int>(panels.size());
  if (!m_visible || n == 0 || m_slotCount <= 0) {
    // Only the angles are reset; m_firstIndex keeps each kind's scroll position for when the arc
    // returns.
    registry->ShowKind(ImageRender::kHideAllButCamera, true);
    ResetAngles();
    return;
  }
  const int key = registry->GetActiveKind();
  int first = m_firstIndex[key];
  // The lowered count stays until SetSlotCount is called again, even if the list grows.
  if (n < m_slotCount) m_slotCount = n;
  // There are never more slots than angles.
  const int slots = std::min<int>(m_slotCount, static_cast<int>(m_angles.size()));
  if (slots <= 0) return;
  // A list that shrank since it was scrolled starts at its last full page,
  // so that every index below stays inside the list.
  first = std::clamp(first, 0, n - slots);
  // The panel just after the window, which scrolls in next; at the list's end it is the final
  // panel.
  const int last = first + slots == n ? n - 1 : first + slots;
  for (int i = 0; i < n; ++i)
    if (i < first || i > last) panels[i].second->SetVisible(false);

  const float a0 = m_angles[0];
  // With 8 panels, 5 slots and first at 0, angles 151, 131, 111, 91, 71 become 131, 111, 91, 71,
  // 50 and panels 1 to 5 are shown.
  if (a0 > kScrollForwardAngle) {
    if (first == n - slots) {
      m_angles[0] = kScrollForwardAngle;
    } else {
      panels[first].second->SetVisible(false);
      ++first;
      panels[last].second->SetVisible(true);
      m_angles.erase(m_angles.begin());
      m_angles.push_back(50.0f);
    }
  } else if (a0 < kFirstAngle && first > 0) {
    --first;
    panels[first + slots].second->SetVisible(false);
    panels[first].second->SetVisible(true);
    m_angles.pop_back();
    m_angles.insert(m_angles.begin(), kScrollForwardAngle);
  } else if (m_angles[slots - 1] < kLowestAngle) {
    // Puts the last slot back at 30 degrees for any slot count: five slots give 110 down to 30,
    // three give 70, 50, 30.
    for (int c = 0; c < slots; ++c)
      m_angles[c] = static_cast<float>((slots - 5) * 20 + 110 - 20 * c);
  }

  const glm::vec3 X(m_orientation[0]), Y(m_orientation[1]), Z(m_orientation[2]),
      T(m_orientation[3]);
  const Preview* preview = m_core->GetPreview();
  const bool mirrored = preview && preview->IsMirrored();
  const glm::vec3 anchor = m_position + T + (mirrored ? 0.1f : 0.3f) * Z - 0.6f * Y;
  glm::mat4 base = m_orientation;
  base[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
  // Flips the panels' own third axis only; the slots still turn about the unflipped Z.
  if (mirrored) base[2] = -base[2];

  const int end = std::min(first + slots, n);
  for (int i = first; i < end; ++i) {
    const int j = i - first;
    ImagePanel& panel = *panels[i].second;
    const std::shared_ptr<InteractiveCuboid>& handle = panel.GetHandle();
    const bool dragged = handle && Studio::IsHeld(*handle);
    const glm::vec3 hand = m_grabHand == 1 ? m_firstHandPosition : m_secondHandPosition;
    if (dragged) {
      const glm::vec2 from(m_grabPoint - anchor), to(hand - anchor);
      if (glm::length(from) > 0.0f && glm::length(to) > 0.0f) {
        const glm::vec2 d0 = glm::normalize(from), d1 = glm::normalize(to);
        // The 2D cross product gives the signed sine of the swing as seen along the z axis.
        // Rounding can push it just past 1, where asin would return NaN.
        const float sine = std::clamp(d0.x * d1.y - d1.x * d0.y, -1.0f, 1.0f);
        const float delta = glm::degrees(std::asin(sine));
        for (int s = 0; s < slots; ++s) {
          m_angles[s] += delta;
          m_dragAngle += delta;
          panel.SetIsClick(std::fabs(m_dragAngle) < kClickAngle);
          if (m_angles[0] > kScrollForwardAngle || m_angles[slots - 1] < kLowestAngle) break;
        }
      }
    }
    const glm::vec3 slot = anchor + m_radius * Studio::Turn(X, m_angles[j], Z);
    // The slot at 90 degrees is the unturned middle; one at 130 is turned by 40.
    const glm::mat4 orientation =
        base * glm::rotate(glm::mat4(1.0f), glm::radians(m_angles[j] - 90.0f), glm::vec3(0, 0, 1));
    if (dragged) {
      // Putting the held handle back on its slot keeps the panel on the arc, and moving the grab
      // point makes the next swing count from this frame.
      handle->SetTransform(slot, orientation);
      m_grabPoint = hand;
    }
    panel.SetPosition(slot);
    panel.SetOrientation(orientation);
    m_firstIndex[key] = first;
  }
}
