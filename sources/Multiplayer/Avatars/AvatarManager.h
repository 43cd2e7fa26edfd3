#pragma once
// The 3-D avatars of the local user and of the other participants of the
// session: their GLB files in the cache folder "avatars" (local application
// data), downloads of missing files with a token from the avatar-token
// endpoint, loading on a worker pool of the manager's own, and a blink clock
// per user.
//
// Downloads are fetched only from addresses that begin with one of the
// prefixes of the setting "avatarHosts" (separated by spaces, commas or
// semicolons), and only over https (plain http to loopback hosts); others are
// refused without a request, logged once per address. A download larger than
// the setting "avatarDownloadLimitMB" is refused. A slot whose download fails
// three times waits until its participant names another address. The client
// secret (setting "avatarClientSecret") and every token stay out of the log.
// Cache files are written under a temporary name and renamed into place.
//
// Every model is checked (Avatar::CheckModel) before it is accepted; a model
// that fails is logged and not kept.
//
// Update, AddModel, DeleteAvatar, HasUserAvatar and the completions run on the
// engine thread; the load and download tasks on the manager's workers.
// DownloadAvatar and GetAvatarCreationToken block their caller and fail at
// once on an HTTP connection thread.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <glm/mat4x4.hpp>

#include "SBFramework/SBGUI/SBMirrorView.h"

class Core;
class TaskManager;

namespace StateSync {
class WorldState;
}
namespace WebUtils {
class Service;
}
namespace tinygltf {
class Model;
}
namespace SB {
class Camera;
class Shader;
}  // namespace SB

namespace Avatar {
// The facial expression of a drawn avatar; values above 5 act like NEUTRAL.
enum Emotion : int { NEUTRAL = 0, HAPPY = 1, SAD = 2, ANGRY = 3, PARTY = 4, NO_BLINK = 5 };
}  // namespace Avatar

// Drawing (Draw, DrawOnMenu) and the GPU upload of loaded models run on the
// engine thread with the engine's GL context current; without one, models
// are loaded and checked but not uploaded. A model replaced under its key
// has its GL objects deleted.
class AvatarManager final : public MenuPreviewDrawable {
 public:
  static constexpr int kSlots = 32;

  // `core` (not owned) may be null: Update then runs only the pool's
  // completions and the blink clocks. `service` (not owned) null takes the
  // process-wide one.
  explicit AvatarManager(Core* core, WebUtils::Service* service = nullptr);
  ~AvatarManager();
  AvatarManager(const AvatarManager&) = delete;
  AvatarManager& operator=(const AvatarManager&) = delete;

  // Queues the loading of one model and returns at once: -1 the local user's
  // (from the settings), else slot `userIndex` from cache file `fileName`.
  void AddModel(int userIndex, const std::string& fileName = "");
  // Downloads a GLB into the cache; blocks until the transfer has ended.
  // True when the file was received and stored in full.
  bool DownloadAvatar(const std::string& url, int version = 0, int userIndex = -1,
                      bool forOtherUser = false);
  // Removes the local user's avatar file and clears its settings.
  void DeleteAvatar();
  // A token for one avatar creation; empty when none was given.
  std::string GetAvatarCreationToken(const std::string& userId, const std::string& userName);
  // -1: a model entry under "avatar"; a slot: its cache name is set.
  bool HasUserAvatar(int userIndex) const;
  // Once per frame on the engine thread.
  void Update(float deltaSeconds);
  void SetMouthOpenOnMenu(float value) { m_mouthOpenOnMenu = value; }

  // Draws the avatar of `userIndex` (-1: the local user) when its model is
  // loaded: the expression of `emotion`, the mouth opened by `mouthOpen`.
  void Draw(SB::Camera* camera, int userIndex, const glm::mat4& transform, float mouthOpen,
            Avatar::Emotion emotion);
  // The local user's avatar mirrored in front of the menu camera.
  void DrawOnMenu(const glm::mat4& panelMatrix);
  void DrawMirrored(const glm::mat4& panelMatrix) override { DrawOnMenu(panelMatrix); }

  // The per-slot step of Update, with the session's state given: queues
  // downloads and loads for the participants' avatars.
  void UpdateUsers(int32_t userId, uint32_t clientSlots, const StateSync::WorldState& state);

  // The cache file name of a model address and version ("…/abc.glb", 3 →
  // "abc.3.glb").
  static std::string CacheFileName(const std::string& url, int version);
  // The avatar-token endpoint, for every manager of the process.
  static void SetAvatarTokenUrl(const std::string& url);
  static std::string GetAvatarTokenUrl();

  // For the drawing and tests: the loaded model of a key ("avatar" or a
  // cache file name); null when none.
  std::shared_ptr<tinygltf::Model> GetModel(const std::string& key) const;
  const std::vector<std::string>& GetUserAvatarNames() const { return m_userAvatarNames; }
  uint32_t GetDownloadingSlots() const { return m_downloadingSlots; }
  uint32_t GetLoadingSlots() const { return m_loadingSlots; }
  // Seconds until the next blink of a user; negative when it has no clock.
  float GetBlinkTimer(int userIndex) const;
  // Waits until the workers are idle, then runs their completions.
  void WaitForTasks();
  // The GL buffer of a key's buffer view and its textures; 0 / empty when none.
  uint32_t GetVertexBuffer(const std::string& key, int view) const;
  std::vector<uint32_t> GetTextures(const std::string& key) const;
  uint32_t GetProgram() const;

 private:
  struct LoadResult;
  void LoadModel(int userIndex, const std::string& fileName,
                 const std::shared_ptr<tinygltf::Model>& model, LoadResult& result);
  void OnModelLoaded(int userIndex, bool ok, const std::string& key,
                     const std::shared_ptr<tinygltf::Model>& model);
  bool IsAllowedDownload(const std::string& url);
  bool FetchToken(std::string& token, const std::string& body, const char* what);
  bool StoreInCache(const std::string& name, const std::string& bytes);
  WebUtils::Service& Service() const;
  bool EnsureProgram();
  void PrepareModel(const std::string& key, tinygltf::Model& model);
  void CreateModelTextures(const std::string& key, tinygltf::Model& model);
  void ReleaseModelGL(const std::string& key);
  void DrawNode(const tinygltf::Model& model, int node, const glm::mat4& parent, int depth);
  void DrawMesh(const tinygltf::Model& model, int mesh, const glm::mat4& matrix);
  void BindAttribute(const tinygltf::Model& model, int accessor, int location, bool sparseStride);

  Core* m_core = nullptr;
  WebUtils::Service* m_service = nullptr;
  TaskManager* m_taskManager = nullptr;
  std::vector<std::string> m_userAvatarNames;
  std::unordered_map<std::string, std::shared_ptr<tinygltf::Model>> m_models;
  std::unordered_map<int, float> m_blinkTimers;
  uint32_t m_downloadingSlots = 0;
  uint32_t m_loadingSlots = 0;
  float m_mouthOpenOnMenu = 0.0f;
  std::mutex m_tokenMutex;
  std::string m_authToken;
  // Failed downloads per slot, with the address they failed for.
  std::map<int, std::pair<std::string, int>> m_slotFailures;
  // Drawing.
  SB::Shader* m_shader = nullptr;
  bool m_programTried = false;
  std::map<std::string, int> m_attributeLocations;
  std::map<std::string, std::map<int, uint32_t>> m_vertexBuffers;
  std::unordered_map<std::string, std::vector<uint32_t>> m_textures;
  int m_drawUserIndex = -1;
  glm::mat4 m_drawTransform{1.0f};
  std::string m_drawKey;
  int m_deferredMeshIndex = -1;
  glm::mat4 m_deferredMeshTransform{1.0f};
  int m_morphTargetIndices[4] = {0, 0, 0, 0};
  float m_morphTargetWeights[4] = {0, 0, 0, 0};
  float m_mouthOpen = 0.0f;

  std::mutex m_refusedMutex;
  std::set<std::string> m_refusedUrls;  // logged once each
};
