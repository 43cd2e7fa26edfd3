#pragma once
// Full-screen filter passes run over the finished image of a view. There is
// one pass, FXAA anti-aliasing (id 1), switched by the boolean setting
// "FXAA". The application owns one PostProcessing, calls Init once the GL
// context exists and runs RunViewPass at the end of drawing each view.
//
// Engine thread only (GL); nothing is locked.

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include <glm/vec2.hpp>

namespace SB {
class FBO;
class QuadShape;
class Shader;
}  // namespace SB

class PostProcessing {
 public:
  static constexpr int32_t kFxaaPass = 1;

  struct Pass {
    SB::Shader* program = nullptr;  // owned by the shader cache
    int32_t id = 0;
  };

  PostProcessing();
  ~PostProcessing();
  PostProcessing(const PostProcessing&) = delete;
  PostProcessing& operator=(const PostProcessing&) = delete;

  // With the context current: registers the FXAA program ("FxaaFilter.vs",
  // "FxaaFilter.fs") as pass 1 and makes the screen rectangle. A second call
  // replaces the rectangle and appends a second FXAA entry.
  void Init();
  // enabled[1] := the setting "FXAA".
  void UpdateFromSettings();
  bool IsAnyEnabled() const;
  // Width and height in pixels of the texture being filtered.
  void SetFilterSize(const glm::vec2& size) { m_filterSize = size; }
  const glm::vec2& GetFilterSize() const { return m_filterSize; }
  // Runs the enabled passes over the texture bound on unit 0 into the bound
  // frame buffer; depth writes end as they were.
  void Draw();

  const std::vector<Pass>& GetPasses() const { return m_passes; }

 private:
  std::vector<Pass> m_passes;
  std::unordered_map<int32_t, bool> m_enabled;
  std::unique_ptr<SB::QuadShape> m_quad;
  glm::vec2 m_filterSize{0.0f};
};

// The pass over one view of the given size, drawn into the bound draw frame
// buffer: UpdateFromSettings; nothing more when no pass is enabled (the view
// stays exactly as drawn). Otherwise the view's colour is copied (linear
// filter) into postTarget, resized to the view, and the passes draw the
// filtered image back over the view from postTarget's colour texture on
// unit 0. The bound frame buffers are the view's again afterwards.
void RunViewPass(PostProcessing& postProcessing, SB::FBO& postTarget, const glm::ivec2& viewSize);
