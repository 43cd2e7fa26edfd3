/*
 * Hands out the runtime that Oculus calls go through: the installed binding, or a static object
 * that answers as if no headset exists. That object keeps no state, so its methods accept any
 * session, null included, in any order. Its status calls return kErrorNoRuntime and also reset
 * their output arguments, so a caller never reads leftover values.
 */
#include "platform/VRRuntimes/OculusRuntime.h"

namespace SB::Oculus {
namespace {

// What this build has in place of the runtime: no session, no headset.
class AbsentRuntime : public IRuntime {
 public:
  int Initialize() override { return kErrorNoRuntime; }
  int Create(Session& session) override {
    session = nullptr;
    return kErrorNoRuntime;
  }
  void Shutdown() override {}
  // Nothing to free, because Create never hands out a session.
  void Destroy(Session) override {}
  // The default type is kHmdNone, which tells the caller that there is no headset.
  HmdDesc GetHmdDesc(Session) override { return HmdDesc{}; }
  int GetSessionStatus(Session, SessionStatus& status) override {
    status = SessionStatus{};
    return kErrorNoRuntime;
  }
  Sizei GetFovTextureSize(Session, int, const FovPort&, float) override { return {0, 0}; }
  EyeRenderDesc GetRenderDesc(Session, int eye, const FovPort& fov) override {
    // The eye and field of view are echoed back with an identity pose, so it adds neither turn nor
    // offset.
    return EyeRenderDesc{eye, fov, Posef{{0, 0, 0, 1}, {0, 0, 0}}};
  }
  double GetPredictedDisplayTime(Session, int64_t) override { return 0.0; }
  TrackingState GetTrackingState(Session, double, bool) override {
    TrackingState state{};
    // Value initialisation leaves all-zero quaternions, which are not rotations; w = 1 makes each
    // the identity. The hand status flags stay 0, so neither hand counts as tracked.
    state.headPose.orientation.w = 1.0f;
    state.handPoses[0].orientation.w = 1.0f;
    state.handPoses[1].orientation.w = 1.0f;
    return state;
  }
  double GetTimeInSeconds() override { return 0.0; }
  int GetInputState(Session, int, InputState& state) override {
    state = InputState{};
    return kErrorNoRuntime;
  }
  int SetControllerVibration(Session, int, float, float) override { return kErrorNoRuntime; }
  int SubmitFrame(Session, int64_t, const ViewScaleDesc*, const LayerEyeFov* const*, unsigned) override {
    return kErrorNoRuntime;
  }
  int CreateTextureSwapChainGL(Session, const TextureSwapChainDesc&, SwapChain& chain) override {
    chain = nullptr;
    return kErrorNoRuntime;
  }
  int GetTextureSwapChainLength(Session, SwapChain, int& length) override {
    length = 0;
    return kErrorNoRuntime;
  }
  int GetTextureSwapChainBufferGL(Session, SwapChain, int, unsigned& texture) override {
    texture = 0;
    return kErrorNoRuntime;
  }
  int GetTextureSwapChainCurrentIndex(Session, SwapChain, int& index) override {
    index = 0;
    return kErrorNoRuntime;
  }
  int CommitTextureSwapChain(Session, SwapChain) override { return kErrorNoRuntime; }
  void DestroyTextureSwapChain(Session, SwapChain) override {}
  int CreateMirrorTextureWithOptionsGL(Session, const MirrorTextureDesc&, MirrorTexture& mirror) override {
    mirror = nullptr;
    return kErrorNoRuntime;
  }
  int GetMirrorTextureBufferGL(Session, MirrorTexture, unsigned& texture) override {
    texture = 0;
    return kErrorNoRuntime;
  }
  void DestroyMirrorTexture(Session, MirrorTexture) override {}
  std::string GetLastErrorInfo() override { return "this build includes no Oculus runtime"; }
};

AbsentRuntime g_absent;
// Not owned, so a binding must outlive its time here.
IRuntime* g_installed = nullptr;

}  // namespace

// The choice is made on each call; a reference kept across SetOculusRuntime still names the
// earlier runtime.
IRuntime& GetOculusRuntime() { return g_installed ? *g_installed : g_absent; }

void SetOculusRuntime(IRuntime* runtime) { g_installed = runtime; }

}  // namespace SB::Oculus
