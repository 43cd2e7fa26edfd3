#pragma once
// Widget quads drawn in few draws. While a tree is drawn, the quads of the
// GUI programs are queued with a copy of every value they would have sent;
// when the outermost draw ends (or something is about to draw by other
// means), the queue goes out as one instanced draw per run of quads that share
// program, mesh, textures and view. A quad joins an earlier run only when no
// quad queued after that run overlaps it, so every pixel is painted in the
// order the tree gives: the picture is the one of drawing each quad alone.
//
// The instanced draw uses a variant of the widget's own program in which the
// per-widget uniforms are read from a storage buffer, one record per quad;
// programs that cannot be rewritten so (arrays, instancing, a sampler without
// its texture) and quads whose placement is not the widget's rectangle are
// drawn alone, in order, as before.
//
// Engine thread only.

#include <glm/vec2.hpp>

#include "SBFramework/SBScene/SBRenderProxy.h"

namespace GUIQuadBatch {

// Held by every widget draw: the outermost one sends the queue when it ends.
class Scope {
 public:
  Scope();
  ~Scope();
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
};

// Queues the proxy's quad, placed over the rectangle centre +- halfSize in
// GUI space; false (after sending what was queued) when the quad must be
// drawn now by the caller. Outside a Scope nothing is queued.
bool Queue(const SB::RenderProxy& proxy, const SB::RenderState& state, const glm::vec2& centre,
           const glm::vec2& halfSize);

// Sends every queued quad. Called before anything draws by other means
// (text, scissor changes, custom passes) inside a widget's draw.
void Flush();

// Off: every quad is drawn alone at once (for comparisons).
void SetEnabled(bool enabled);
bool IsEnabled();

}  // namespace GUIQuadBatch
