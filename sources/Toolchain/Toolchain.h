#pragma once
// The tools of both hands. Only the scene reset is here so far; the tools,
// their components and the input dispatch come with the tool-chain work.
//
// Engine thread only.

class Toolchain {
 public:
  Toolchain() = default;
  Toolchain(const Toolchain&) = delete;
  Toolchain& operator=(const Toolchain&) = delete;

  // Every tool of both hands prepares its scene again on its next use (the
  // display device changed).
  void ResetToolScenes() { ++m_sceneResets; }
  int GetToolSceneResetCount() const { return m_sceneResets; }

 private:
  int m_sceneResets = 0;
};
