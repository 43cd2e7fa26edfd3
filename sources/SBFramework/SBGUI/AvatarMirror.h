#pragma once
// The avatar mirror: a widget that draws 3-D layers as seen in a mirror
// placed before their source camera, inside its own rectangle (the document
// class "TriangleMesh"; the HUD's and the settings page's "AvatarInMirror").
//
// Layers are kept by id and drawn in id order. Layer 0 is a GeometryRenderer
// that the widget owns: on it the widget draws the local user's glow head,
// tinted, with the mouth following the microphone amplitude it reads through
// the given address and the face of the "avatarEmotion" setting. Other layers
// (the avatar manager as layer 1) are not owned and must outlive the widget.
//
// Engine thread only.

#include <map>

#include <glm/vec3.hpp>

#include "SBFramework/SBGUI/GUIWidget.h"

class MirrorView;

class AvatarMirror : public GUIWidget {
 public:
  // No layers, no render proxy (the loader gives it none).
  AvatarMirror() = default;
  // Deletes layer 0 (as GeometryRenderer: it has no virtual destructor).
  ~AvatarMirror() override;

  // Tint of the head, 0-255 per channel.
  void SetColor(int r, int g, int b) { m_tint = glm::ivec3(r, g, b); }
  const glm::ivec3& GetColor() const { return m_tint; }
  // The microphone amplitude read at every draw (null: a closed mouth). Not
  // owned; must stay valid while the widget draws.
  void SetAmplitudeSource(const int* amplitude) { m_amplitude = amplitude; }
  const int* GetAmplitudeSource() const { return m_amplitude; }

  // Keeps the layer under id unless the id is taken. Layer 0 must be a
  // GeometryRenderer made with new: the widget prepares its programs (the GL
  // context must be current) and takes it over; one that is refused because
  // another layer 0 is kept is deleted, as the caller handed it over. Anything
  // else offered as layer 0 is refused with a warning and left to the caller.
  void AddLayer(MirrorView* layer, int id);
  // Null when absent.
  MirrorView* GetLayer(int id) const;
  const std::map<int, MirrorView*>& GetLayers() const { return m_layers; }

  // The base draw, the text batch flushed, then each layer's mirror pass
  // mapped onto the widget's rectangle; leaves blending on, depth test and
  // culling off (the GUI pass's state).
  void Draw(const SB::RenderState& renderState, bool recursive) override;
  // Tint and amplitude source; no layers.
  GUIWidget* CloneNode() override;

 private:
  glm::ivec3 m_tint{255, 255, 255};
  const int* m_amplitude = nullptr;
  std::map<int, MirrorView*> m_layers;
};

// The names other parts of the engine use for the same widget.
using TriangleMesh = AvatarMirror;
using AvatarMirrorWidget = AvatarMirror;
