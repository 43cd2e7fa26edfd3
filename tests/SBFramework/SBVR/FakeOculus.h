/*
 * Stands in for the headset runtime by registering itself in the constructor, after which the back
 * end's calls land in the overrides below. A test writes the public script members and reads the
 * recorded ones; as the script is read afresh at each call, it can change between frames. Swap
 * chains and mirrors are handed out as numeric ids cast to handles, and the private maps lead from
 * an id back to its GL textures. Committing a chain moves it to its next texture, and submitting a
 * frame records the layer and repaints the live mirrors. One object should exist at a time, since
 * the destructor clears the registration whichever object made it.
 */
#pragma once
// A scripted Oculus runtime: a headset description, per-frame tracking
// states and Touch inputs are replayed to the back end; swap chains and the
// mirror are real GL textures; frames, vibrations and mirror creations are
// recorded. Installed for the lifetime of the object. Needs a GL context
// once the back end makes its buffers.

#include <map>
#include <string>
#include <vector>

#include "platform/SBGL.h"
#include "platform/VRRuntimes/OculusRuntime.h"

namespace VRTest {

namespace oc = SB::Oculus;

// The floats are compared exactly, which works because the fake stores the values just as it
// receives them.
struct Vibration {
  int type;
  float frequency;
  float amplitude;
  bool operator==(const Vibration& o) const {
    return type == o.type && frequency == o.frequency && amplitude == o.amplitude;
  }
};

struct MirrorMade {
  int width;
  int height;
  unsigned options;
  bool operator==(const MirrorMade& o) const {
    return width == o.width && height == o.height && options == o.options;
  }
};

class FakeOculus : public oc::IRuntime {
 public:
  FakeOculus() {
    oc::SetOculusRuntime(this);
    hmd.type = 14;
    hmd.productName = "Scripted Headset";
    hmd.manufacturer = "Scripted";
    // The last two values trade places between the eyes, so a back end that mixes up the eyes gets
    // a visibly different frustum.
    hmd.defaultEyeFov[0] = {1.0f, 1.1f, 1.2f, 0.9f};
    hmd.defaultEyeFov[1] = {1.0f, 1.1f, 0.9f, 1.2f};
    hmd.displayRefreshRate = 90.0f;
    // An all-zero quaternion is no rotation, so the poses start as identity with w = 1.
    state.headPose.orientation.w = 1.0f;
    state.handPoses[0].orientation.w = 1.0f;
    state.handPoses[1].orientation.w = 1.0f;
  }
  ~FakeOculus() override {
    oc::SetOculusRuntime(nullptr);
    // Only textures the back end has not destroyed are still in the maps. A test that never loaded
    // GL has none and must not call into it.
    if (SB::GL::EntryPointsLoaded()) {
      for (auto& [id, chain] : chains) glDeleteTextures(static_cast<GLsizei>(chain.size()), chain.data());
      for (auto& [id, texture] : mirrors) glDeleteTextures(1, &texture);
    }
  }

  // The script.
  int createResult = 0;
  bool failSwapChains = false;
  bool failMirror = false;
  oc::HmdDesc hmd;
  oc::TrackingState state{};
  oc::InputState input[2]{};  // left, right Touch
  bool mounted = false;
  float eyeOffset = 0.031f;
  double clock = 0.0;
  double clockStep = 0.001;  // each reading advances the clock

  // What came back.
  int shutdowns = 0;
  int destroys = 0;
  std::vector<Vibration> vibrations;
  std::vector<MirrorMade> mirrorsMade;
  int mirrorsDestroyed = 0;
  std::vector<oc::LayerEyeFov> frames;
  std::vector<oc::ViewScaleDesc> viewScales;
  std::vector<double> submitTimes;
  int commits = 0;

  int Initialize() override { return 0; }
  int Create(oc::Session& session) override {
    // The address serves only as a non-null token; the overrides ignore the session they are
    // given.
    session = createResult < 0 ? nullptr : reinterpret_cast<oc::Session>(this);
    return createResult;
  }
  void Shutdown() override { ++shutdowns; }
  void Destroy(oc::Session) override { ++destroys; }
  oc::HmdDesc GetHmdDesc(oc::Session) override { return hmd; }
  int GetSessionStatus(oc::Session, oc::SessionStatus& status) override {
    status = {true, mounted};
    return 0;
  }
  oc::Sizei GetFovTextureSize(oc::Session, int eye, const oc::FovPort&, float) override {
    // The sizes differ, 60 by 40 for eye 0 and 64 by 40 for eye 1, so swapped eyes can be told
    // apart.
    return {60 + 4 * eye, 40};
  }
  oc::EyeRenderDesc GetRenderDesc(oc::Session, int eye, const oc::FovPort& fov) override {
    // Eye 0 sits at -eyeOffset and eye 1 at +eyeOffset along x, both without rotation.
    return {eye, fov, {{0, 0, 0, 1}, {eye == 1 ? eyeOffset : -eyeOffset, 0, 0}}};
  }
  // The prediction lies 11 ms ahead of the clock and, unlike GetTimeInSeconds, does not advance
  // it.
  double GetPredictedDisplayTime(oc::Session, int64_t) override { return clock + 0.011; }
  oc::TrackingState GetTrackingState(oc::Session, double, bool) override { return state; }
  // The step is added before returning, so the first reading is 0.001 and not 0.
  double GetTimeInSeconds() override { return clock += clockStep; }
  int GetInputState(oc::Session, int type, oc::InputState& out) override {
    // Any type other than the right Touch gets the left input.
    out = input[type == oc::kControllerRTouch ? 1 : 0];
    return 0;
  }
  int SetControllerVibration(oc::Session, int type, float f, float a) override {
    vibrations.push_back({type, f, a});
    return 0;
  }
  int SubmitFrame(oc::Session, int64_t, const oc::ViewScaleDesc* scale, const oc::LayerEyeFov* const* layers,
                  unsigned count) override {
    // The layer is copied, because the pointer belongs to the caller; further layers are not
    // recorded.
    if (count >= 1) frames.push_back(*layers[0]);
    if (scale) viewScales.push_back(*scale);
    // This is the time of the last clock reading; submitting does not move the clock.
    submitTimes.push_back(clock);
    // The mirror shows the frame: bottom rows of the texture red, top rows
    // blue (the runtime's mirror is top-down, so the window shows blue low).
    for (auto& [id, texture] : mirrors) FillMirror(texture, mirrorSizes[id]);
    return 0;
  }
  int CreateTextureSwapChainGL(oc::Session, const oc::TextureSwapChainDesc& desc, oc::SwapChain& chain) override {
    if (failSwapChains) {
      chain = nullptr;
      return -1006;
    }
    // Three textures per chain; the wrap in CommitTextureSwapChain uses the same number and must
    // change with it.
    std::vector<GLuint> textures(3, 0);
    glGenTextures(3, textures.data());
    for (GLuint t : textures) {
      glBindTexture(GL_TEXTURE_2D, t);
      glTexImage2D(GL_TEXTURE_2D, 0, GL_SRGB8_ALPHA8, desc.width, desc.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    }
    glBindTexture(GL_TEXTURE_2D, 0);
    // The counter is raised before use, so ids start at 1 and no valid handle is null. Chains and
    // mirrors share it, so their ids never coincide.
    const uintptr_t id = ++nextId;
    chains[id] = textures;
    current[id] = 0;
    chain = reinterpret_cast<oc::SwapChain>(id);
    return 0;
  }
  int GetTextureSwapChainLength(oc::Session, oc::SwapChain chain, int& length) override {
    length = static_cast<int>(chains[Id(chain)].size());
    return 0;
  }
  int GetTextureSwapChainBufferGL(oc::Session, oc::SwapChain chain, int index, unsigned& texture) override {
    texture = chains[Id(chain)][static_cast<size_t>(index)];
    return 0;
  }
  int GetTextureSwapChainCurrentIndex(oc::Session, oc::SwapChain chain, int& index) override {
    index = current[Id(chain)];
    return 0;
  }
  int CommitTextureSwapChain(oc::Session, oc::SwapChain chain) override {
    ++commits;
    // The current index runs 0, 1, 2, 0, so a back end that keeps drawing into one texture is
    // found out.
    current[Id(chain)] = (current[Id(chain)] + 1) % 3;
    return 0;
  }
  void DestroyTextureSwapChain(oc::Session, oc::SwapChain chain) override {
    auto it = chains.find(Id(chain));
    // An unknown or already destroyed handle is ignored.
    if (it == chains.end()) return;
    if (SB::GL::EntryPointsLoaded()) glDeleteTextures(static_cast<GLsizei>(it->second.size()), it->second.data());
    chains.erase(it);
  }
  int CreateMirrorTextureWithOptionsGL(oc::Session, const oc::MirrorTextureDesc& desc, oc::MirrorTexture& mirror) override {
    // Recorded before the failure check, so refused attempts count as well.
    mirrorsMade.push_back({desc.width, desc.height, desc.mirrorOptions});
    if (failMirror) {
      mirror = nullptr;
      return -1005;
    }
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, desc.width, desc.height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glBindTexture(GL_TEXTURE_2D, 0);
    const uintptr_t id = ++nextId;
    mirrors[id] = texture;
    mirrorSizes[id] = {desc.width, desc.height};
    mirror = reinterpret_cast<oc::MirrorTexture>(id);
    return 0;
  }
  int GetMirrorTextureBufferGL(oc::Session, oc::MirrorTexture mirror, unsigned& texture) override {
    texture = mirrors[Id(mirror)];
    return 0;
  }
  void DestroyMirrorTexture(oc::Session, oc::MirrorTexture mirror) override {
    // Counts calls, even for an unknown handle; LiveMirrors tells what is really left.
    ++mirrorsDestroyed;
    auto it = mirrors.find(Id(mirror));
    if (it == mirrors.end()) return;
    if (SB::GL::EntryPointsLoaded()) glDeleteTextures(1, &it->second);
    mirrors.erase(it);
  }
  std::string GetLastErrorInfo() override { return "scripted mirror failure"; }

  // Mirrors made and not yet destroyed; more than expected after a resize means that an old one
  // was kept.
  size_t LiveMirrors() const { return mirrors.size(); }

 private:
  // A template, because swap chain and mirror handles are different types.
  template <typename T>
  static uintptr_t Id(T handle) {
    return reinterpret_cast<uintptr_t>(handle);
  }
  static void FillMirror(GLuint texture, oc::Sizei size) {
    std::vector<uint8_t> texels(static_cast<size_t>(size.w) * size.h * 4);
    for (int y = 0; y < size.h; ++y)
      for (int x = 0; x < size.w; ++x) {
        uint8_t* t = &texels[(static_cast<size_t>(y) * size.w + x) * 4];
        // Row 0 is the bottom row of a GL texture. With an odd height the middle row is blue: of 5
        // rows, 0 and 1 are red.
        const bool low = y < size.h / 2;
        t[0] = low ? 255 : 0;
        t[1] = 0;
        t[2] = low ? 0 : 255;
        t[3] = 255;
      }
    glBindTexture(GL_TEXTURE_2D, texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, size.w, size.h, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    // 4 is GL's default; the setting belongs to the context and would otherwise carry over into
    // the back end's own uploads.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
  }

  uintptr_t nextId = 0;
  std::map<uintptr_t, std::vector<GLuint>> chains;
  std::map<uintptr_t, int> current;
  std::map<uintptr_t, GLuint> mirrors;
  std::map<uintptr_t, oc::Sizei> mirrorSizes;
};

}  // namespace VRTest
