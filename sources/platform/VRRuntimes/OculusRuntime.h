#pragma once
// The calls the Oculus back end makes of the Oculus runtime's C interface,
// declared as an interface of our own (no runtime header is used). The
// runtime is not part of this build: the installed runtime is "absent"
// unless a binding is installed with SetOculusRuntime (the tests install a
// scripted one); the absent runtime refuses to create a session and reports
// no headset.
//
// Engine thread only.

#include <cstdint>
#include <string>

namespace SB::Oculus {

struct SessionRecord;
struct SwapChainRecord;
struct MirrorRecord;
using Session = SessionRecord*;
using SwapChain = SwapChainRecord*;
using MirrorTexture = MirrorRecord*;

constexpr int kSuccess = 0;
constexpr int kErrorNoRuntime = -3001;

constexpr int kHmdNone = 0;

constexpr int kEyeLeft = 0;
constexpr int kEyeRight = 1;

// Controller types of input and vibration calls.
constexpr int kControllerLTouch = 1;
constexpr int kControllerRTouch = 2;

// Hand status bit: orientation tracked.
constexpr unsigned kStatusOrientationTracked = 1;

// Button and touch bits of the input state.
constexpr unsigned kButtonA = 0x00000001;
constexpr unsigned kButtonB = 0x00000002;
constexpr unsigned kButtonRThumb = 0x00000004;
constexpr unsigned kButtonX = 0x00000100;
constexpr unsigned kButtonY = 0x00000200;
constexpr unsigned kButtonLThumb = 0x00000400;
constexpr unsigned kButtonEnter = 0x00100000;
constexpr unsigned kTouchB = 0x00000002;
constexpr unsigned kTouchRThumb = 0x00000004;
constexpr unsigned kTouchRIndexTrigger = 0x00000010;
constexpr unsigned kTouchY = 0x00000200;
constexpr unsigned kTouchLThumb = 0x00000400;
constexpr unsigned kTouchLIndexTrigger = 0x00001000;

// Texture formats and the mirror options the back end uses.
constexpr int kFormatRGBA8sRGB = 5;
constexpr int kTextureType2D = 0;
constexpr unsigned kMirrorDefault = 0;       // both eyes
constexpr unsigned kMirrorLeftEyeOnly = 2;

constexpr int kLayerTypeEyeFov = 1;
constexpr unsigned kLayerFlagHighQuality = 1;
constexpr unsigned kLayerFlagTextureOriginAtBottomLeft = 2;

struct Sizei {
  int w;
  int h;
};
struct Recti {
  int x;
  int y;
  int w;
  int h;
};
struct Vector2f {
  float x;
  float y;
};
struct Vector3f {
  float x;
  float y;
  float z;
};
struct Quatf {
  float x;
  float y;
  float z;
  float w;
};
struct Posef {
  Quatf orientation;
  Vector3f position;
};
// Tangents of the four half-angles of an eye's field of view.
struct FovPort {
  float upTan;
  float downTan;
  float leftTan;
  float rightTan;
};

struct HmdDesc {
  int type = kHmdNone;
  std::string productName;
  std::string manufacturer;
  FovPort defaultEyeFov[2]{};
  float displayRefreshRate = 0.0f;
};

struct EyeRenderDesc {
  int eye;
  FovPort fov;
  Posef hmdToEyePose;
};

struct TrackingState {
  Posef headPose;
  Posef handPoses[2];             // left, right
  unsigned handStatusFlags[2];    // left, right
};

struct InputState {
  unsigned buttons;
  unsigned touches;
  float indexTrigger[2];  // left, right
  float handTrigger[2];
  Vector2f thumbstick[2];
};

struct SessionStatus {
  bool hmdPresent;
  bool hmdMounted;
};

struct TextureSwapChainDesc {
  int type;
  int format;
  int arraySize;
  int width;
  int height;
  int mipLevels;
  int sampleCount;
  bool staticImage;
};

struct MirrorTextureDesc {
  int format;
  int width;
  int height;
  unsigned miscFlags;
  unsigned mirrorOptions;
};

struct ViewScaleDesc {
  Posef hmdToEyePose[2];
  float hmdSpaceToWorldScaleInMeters;
};

struct LayerEyeFov {
  int type;
  unsigned flags;
  SwapChain colorTexture[2];
  Recti viewport[2];
  FovPort fov[2];
  Posef renderPose[2];
  double sensorSampleTime;
};

class IRuntime {
 public:
  virtual ~IRuntime() = default;
  virtual int Initialize() = 0;
  // Negative on failure.
  virtual int Create(Session& session) = 0;
  virtual void Shutdown() = 0;
  virtual void Destroy(Session session) = 0;
  // A null session asks whether any headset is present.
  virtual HmdDesc GetHmdDesc(Session session) = 0;
  virtual int GetSessionStatus(Session session, SessionStatus& status) = 0;
  virtual Sizei GetFovTextureSize(Session session, int eye, const FovPort& fov, float density) = 0;
  virtual EyeRenderDesc GetRenderDesc(Session session, int eye, const FovPort& fov) = 0;
  virtual double GetPredictedDisplayTime(Session session, int64_t frame) = 0;
  virtual TrackingState GetTrackingState(Session session, double time, bool latencyMarker) = 0;
  virtual double GetTimeInSeconds() = 0;
  virtual int GetInputState(Session session, int controllerType, InputState& state) = 0;
  virtual int SetControllerVibration(Session session, int controllerType, float frequency,
                                     float amplitude) = 0;
  virtual int SubmitFrame(Session session, int64_t frame, const ViewScaleDesc* viewScale,
                          const LayerEyeFov* const* layers, unsigned layerCount) = 0;
  virtual int CreateTextureSwapChainGL(Session session, const TextureSwapChainDesc& desc,
                                       SwapChain& chain) = 0;
  virtual int GetTextureSwapChainLength(Session session, SwapChain chain, int& length) = 0;
  virtual int GetTextureSwapChainBufferGL(Session session, SwapChain chain, int index,
                                          unsigned& texture) = 0;
  virtual int GetTextureSwapChainCurrentIndex(Session session, SwapChain chain, int& index) = 0;
  virtual int CommitTextureSwapChain(Session session, SwapChain chain) = 0;
  virtual void DestroyTextureSwapChain(Session session, SwapChain chain) = 0;
  virtual int CreateMirrorTextureWithOptionsGL(Session session, const MirrorTextureDesc& desc,
                                               MirrorTexture& mirror) = 0;
  virtual int GetMirrorTextureBufferGL(Session session, MirrorTexture mirror, unsigned& texture) = 0;
  virtual void DestroyMirrorTexture(Session session, MirrorTexture mirror) = 0;
  virtual std::string GetLastErrorInfo() = 0;
};

// The installed runtime: the one given to SetOculusRuntime, else the absent one.
IRuntime& GetOculusRuntime();
// Installs a binding (not owned; null puts the absent runtime back).
void SetOculusRuntime(IRuntime* runtime);

}  // namespace SB::Oculus
