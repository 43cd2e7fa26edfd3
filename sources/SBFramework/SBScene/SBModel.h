#pragma once
// A drawable list of proxy copies gathered from scene nodes, with a clock
// and an optional skybox.
//
// AddNode copies a node's proxies (with the node's world transform) and those
// of its visible descendants; Draw draws the list from a camera and empties
// it, so the list is rebuilt every pass. The model never changes blend,
// depth or cull state, except in DrawSkybox, which restores what it changes.
// It frees no scene node.
//
// Engine thread only; drawing needs the engine's current context.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "SBFramework/SBScene/SBRenderProxy.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBScene/SBShape.h"
#include "SBFramework/SBTexture/SBTexture.h"

namespace SB {

class Camera;

class Model {
 public:
  // Skybox ids with a meaning of their own; 0 and above name "skybox_%d.pvr".
  static constexpr int kGreenScreen = -2;
  static constexpr int kNoSkybox = -1;

  Model() = default;
  ~Model();
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;

  // Appends a copy of each of the node's own proxies, whatever its visible
  // flag, whose instance transforms are [the node's world transform]; then
  // the same for each child whose visible flag is set.
  void AddNode(SceneNode* node);
  // Draws every proxy in order with the camera's projection, view and eye,
  // its first transform as world matrix and the model's clock as time; then
  // empties the list. A null camera raises the assertion report and draws
  // nothing.
  void Draw(Camera* camera);
  // The same with the given program: no material parameters sent, no
  // material textures bound (the caller's textures and uniforms stay);
  // instance data is still bound on unit 1. Empties the list only when clear
  // is set.
  void DrawWithShader(Camera* camera, Shader* shader, bool clear);
  // Ends the pass: the proxies drop their mesh, material and texture
  // references, and their list storage is kept for the next pass's AddNode,
  // so that a batch rebuilt every frame stops allocating once it has grown.
  void Clear();
  size_t GetProxyCount() const { return m_proxies.size(); }
  std::vector<RenderProxy>& GetRenderProxies() { return m_proxies; }

  // Adds the seconds since the previous call to the clock (the first call
  // adds nothing).
  void UpdateTime();
  float GetTime() const { return m_clock; }

  // Builds the skybox cube and program once, then loads the picture of id
  // when id >= 0. flag: load the picture with sRGB formats.
  void LoadSkybox(bool flag, int id);
  // -2: clears the colour buffer only, to the setting "greenScreenColorARGB"
  // (0xAARRGGBB; RGB raised to 2.2 when sRGB writes are on and the target is
  // sRGB), then restores the previous clear colour. -1: nothing. Otherwise
  // draws the cube picture of id behind everything (depth test LEQUAL, no
  // depth writes, no culling; restored afterwards), loading it first when the
  // id changed. A missing or unusable picture is remembered with its id, so
  // it is reported once, not every frame.
  void DrawSkybox(Camera* camera, int id);

 private:
  void DrawList(Camera* camera, Shader* shader);
  void BuildSkybox();
  void LoadSkyboxPicture(int id);

  std::vector<RenderProxy> m_proxies;
  // Emptied proxies of earlier passes, holding no references.
  std::vector<RenderProxy> m_spare;
  float m_clock = 0.0f;
  uint64_t m_lastTimeMs = 0;
  bool m_timeStarted = false;

  bool m_skyboxBuilt = false;
  bool m_skyboxSrgb = true;
  std::unique_ptr<MeshShape> m_skyboxCube;
  Shader* m_skyboxShader = nullptr;
  TexturePtr m_skyboxTexture;
  int m_skyboxId = kNoSkybox;  // the id of m_skyboxTexture, good or not
};

}  // namespace SB
