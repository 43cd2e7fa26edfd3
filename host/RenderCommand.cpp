// velmora render <project> --out view.png [--size WxH] [--render N|mip|dvr]
//                [--camera-json FILE] [--timeout S] [--stereo anaglyph]
//                [--panorama mono|stereo180|stereo360] [--cubemap FOLDER]
//
// Every form goes through the engine: the project is opened into the
// application as `velmora view` opens it, frames run until no brick is
// missing (or the time-out passes), and the application renders off screen
// (a plain or anaglyph picture once, when the bricks of its view are in).
// A plain picture shows the volume alone (room, skybox, bounding box and
// citation turned off through the engine's settings), seen along -z of the
// volume with its y up, fitted to the frame, on black; `--stereo anaglyph`
// is the same view through the off-screen anaglyph path. Panoramas and cube
// maps are taken where the viewer stands in the room. The view, projection
// and model matrices and the volume's box can be written as JSON so that the
// picture can be checked independently.

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <glm/gtc/type_ptr.hpp>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "Capture/WritePngFile.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/CSharpCallback.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Foundation/Voxels/Conversion/ProjectEstimates.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Octree/VolumePlacement.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "HostCommands.h"
#include "HostInput.h"
#include "ProjectFileIO/Project.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBScene/SBModel.h"

namespace fs = std::filesystem;

namespace VelmoraHost {
namespace {

bool ParseSize(const std::string& text, int& width, int& height) {
  const size_t x = text.find('x');
  if (x == std::string::npos) return false;
  char* end = nullptr;
  const long w = std::strtol(text.c_str(), &end, 10);
  if (end != text.c_str() + x) return false;
  const long h = std::strtol(text.c_str() + x + 1, &end, 10);
  if (*end != '\0' || w < 1 || h < 1 || w > 8192 || h > 8192) return false;
  width = static_cast<int>(w);
  height = static_cast<int>(h);
  return true;
}

// RGB rows top first; false with `error` set when the file cannot be written.
bool WritePNG(const std::string& path, int width, int height, const std::vector<uint8_t>& rgb,
              std::string& error) {
  const Raster picture = Raster::ConstructFromData(
      Raster::RGB8, glm::ivec3(width, height, 1), std::make_shared<std::vector<uint8_t>>(rgb));
  return WritePngFile(picture, path, SB::Location::WorkingDir, error);
}

std::string MatrixJson(const glm::mat4& m) {
  std::string text = "[";
  const float* v = glm::value_ptr(m);
  char number[32];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(number, sizeof number, "%.9g", static_cast<double>(v[i]));
    text += (i ? ", " : "") + std::string(number);
  }
  return text + "]";
}

struct Options {
  std::string project;
  std::string out;
  int width = 512;
  int height = 512;
  std::string render = "mip";
  std::string cameraJson;
  double timeout = 60.0;
  bool anaglyph = false;
  std::string panorama;  // mono, stereo180 or stereo360
  std::string cubemap;   // folder
};

// The host's end of the engine's progress bar: one line per call on
// standard error.
class StderrProgress : public CSharpCallback {
 public:
  void PerformVoidCallback() override { std::fprintf(UserErr(), "velmora: done\n"); }
  void PerformVoidCallbackStringArg(const std::string& text) override {
    std::fprintf(UserErr(), "velmora: %s\n", text.c_str());
  }
  void PerformVoidCallbackIntArg(int value) override {
    std::fprintf(UserErr(), "velmora: cancel action %d\n", value);
  }
  void PerformVoidCallbackFloatArg(float percent) override {
    std::fprintf(UserErr(), "velmora: %.1f %%\n", static_cast<double>(percent));
  }
  void CancelCallback() override {}
};

// RGB rows top first from a raster (rows bottom first, padded).
std::vector<uint8_t> TopFirstRGB(const Raster& raster) {
  const int w = raster.GetSize().x, h = raster.GetSize().y;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    std::memcpy(&rgb[static_cast<size_t>(h - 1 - y) * w * 3], raster.GetScanLinePtr(y),
                static_cast<size_t>(w) * 3);
  return rgb;
}

int Parse(const std::vector<std::string>& arguments, Options& o) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& a = arguments[i];
    const bool hasValue = i + 1 < arguments.size();
    if (a == "--out" && hasValue) {
      o.out = arguments[++i];
    } else if (a == "--size" && hasValue) {
      if (!ParseSize(arguments[++i], o.width, o.height)) {
        return Complain(2, "--size takes WIDTHxHEIGHT (1 to 8192 each), not '" + arguments[i] + "'");
      }
    } else if (a == "--render" && hasValue) {
      o.render = arguments[++i];
    } else if (a == "--camera-json" && hasValue) {
      o.cameraJson = arguments[++i];
    } else if (a == "--timeout" && hasValue) {
      char* end = nullptr;
      o.timeout = std::strtod(arguments[++i].c_str(), &end);
      if (end == arguments[i].c_str() || *end != '\0' || !(o.timeout > 0.0) || !std::isfinite(o.timeout)) {
        return Complain(2, "--timeout takes a positive number of seconds, not '" + arguments[i] + "'");
      }
    } else if (a == "--stereo" && hasValue) {
      if (arguments[++i] != "anaglyph") {
        return Complain(2, "--stereo takes 'anaglyph', not '" + arguments[i] + "'");
      }
      o.anaglyph = true;
    } else if (a == "--panorama" && hasValue) {
      o.panorama = arguments[++i];
      if (o.panorama != "mono" && o.panorama != "stereo180" && o.panorama != "stereo360") {
        return Complain(2, "--panorama takes mono, stereo180 or stereo360, not '" + o.panorama + "'");
      }
    } else if (a == "--cubemap" && hasValue) {
      o.cubemap = arguments[++i];
      if (o.cubemap.empty()) return Complain(2, "--cubemap takes a folder");
    } else if (a.size() > 1 && a[0] == '-') {
      return Complain(2, "render: unexpected option '" + a + "'");
    } else if (o.project.empty()) {
      o.project = a;
    } else {
      return Complain(2, "render: unexpected argument '" + a + "'");
    }
  }
  if (o.project.empty() || (o.out.empty() && o.cubemap.empty())) {
    return Complain(2, "render needs a project and an output: velmora render <project> --out view.png");
  }
  if (!o.panorama.empty() && (o.anaglyph || !o.cameraJson.empty() || o.out.empty())) {
    return Complain(2, "--panorama writes one picture to --out and goes with neither --stereo nor --camera-json");
  }
  if (!o.cubemap.empty() && (o.anaglyph || !o.cameraJson.empty() || !o.panorama.empty())) {
    return Complain(2, "--cubemap goes with neither --stereo, --camera-json nor --panorama");
  }
  return 0;
}

// Picks the render: an index of the scheme file, "mip" (the multipurpose
// render's maximum projection) or "dvr" (emission and absorption). A render
// that cannot draw a picture of the whole volume is refused with `why`.
bool ChooseRender(RenderSchemes& schemes, const std::string& name, std::string& why) {
  if (name == "mip") {
    schemes.ActivateRender(0, true);
    if (schemes.GetCurrentRender() == nullptr) return false;
    schemes.GetCurrentRender()->EnableOption("MAXPROJECTION", true, true);
    return schemes.GetCurrentRender()->IsOptionEnabled("MAXPROJECTION");
  }
  if (name == "dvr") {
    schemes.ActivateRender(1, true);
    return schemes.GetCurrentRenderID() == 1;
  }
  char* end = nullptr;
  const long index = std::strtol(name.c_str(), &end, 10);
  if (end == name.c_str() || *end != '\0' || index < 0 || index >= schemes.GetRenderCount()) return false;
  const std::string renderName = schemes.GetRender(static_cast<int>(index))->GetName();
  if (schemes.GetSliceRender() == schemes.GetRender(static_cast<int>(index))) {
    why = "render " + name + " (" + renderName +
          ") draws only slice planes and orthogonal patches, and a picture of the whole volume "
          "has none; use mip, dvr or another render";
    return false;
  }
  schemes.ActivateRender(static_cast<int>(index), true);
  // Values through the colour map: without a palette chosen nothing would
  // colour them, so the first built-in one is taken.
  const bool colourMap = schemes.GetCurrentRender()->GetFragmentShader() == "ColorMap";
  if (colourMap && schemes.GetCurrentPaletteID().empty()) {
    schemes.SetCurrentPalette(0);
    if (schemes.GetCurrentPaletteID().empty() && !schemes.GetPaletteMap().empty())
      schemes.SetCurrentPalette(schemes.GetPaletteMap().begin()->first);
    if (schemes.GetCurrentPaletteID().empty()) {
      why = "render " + name + " (" + renderName + ") needs a colour map, and none is installed";
      return false;
    }
  }
  return true;
}

double Seconds(std::chrono::steady_clock::duration duration) {
  return std::chrono::duration<double>(duration).count();
}

// Seconds as a person writes them: "60", "2.5", "0.001".
std::string SecondsText(double seconds) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

// What kept the frames from settling when the time-out passed.
std::string WhyNotSettled(const OctreeDriver* octree, int frames) {
  if (!octree) return "the project has no octree to load bricks into";
  const int missing = octree->GetCountOfMissingBlock();
  if (missing > 0)
    return std::to_string(missing) + (missing == 1 ? " brick is" : " bricks are") +
           " still missing (" + std::to_string(octree->GetLoadedCount()) + " loaded)";
  if (octree->GetUploadedThisUpdate() > 0)
    return "every brick was read, but " + std::to_string(octree->GetUploadedThisUpdate()) +
           " were still being handed to the graphics card";
  return "only " + std::to_string(frames) + (frames == 1 ? " frame was" : " frames were") + " run";
}

// The field of view of a plain picture, degrees.
constexpr float kPictureFieldOfView = 40.0f;

// The engine's settings for a picture of the volume alone: no room, no
// skybox, no bounding box and no citation panel. Every setter saves the
// user's settings, so the values they had come back when the picture is
// done: a render must not change how the viewer opens next time.
class VolumeAlone {
 public:
  explicit VolumeAlone(RoomManager& room)
      : m_skybox(ConfigManager::GetIntVariable("skyboxID")),
        m_box(ConfigManager::GetBoolVariable("showBoundingBox")),
        m_citation(ConfigManager::GetBoolVariable("showCitation")) {
    room.SetRoomVisibleState(false);
    ConfigManager::SetIntVariable("skyboxID", SB::Model::kNoSkybox);
    ConfigManager::SetBoolVariable("showBoundingBox", false);
    ConfigManager::SetBoolVariable("showCitation", false);
  }
  ~VolumeAlone() {
    ConfigManager::SetIntVariable("skyboxID", m_skybox);
    ConfigManager::SetBoolVariable("showBoundingBox", m_box);
    ConfigManager::SetBoolVariable("showCitation", m_citation);
  }
  VolumeAlone(const VolumeAlone&) = delete;
  VolumeAlone& operator=(const VolumeAlone&) = delete;

 private:
  int m_skybox;
  bool m_box;
  bool m_citation;
};

// The application camera for a plain picture: in volume space it stands on
// the +z side of the box, looks along -z with y up, and sees the whole box
// with a tenth to spare; the placement takes it into the room.
void PlaceCamera(vlApplication& app, SB::Camera& camera, const VolumePlacement& placement,
                 float aspect) {
  float b[6];
  placement.GetImageBox(b);
  const glm::vec3 lo(b[0], b[1], b[2]);
  const glm::vec3 hi(b[3], b[4], b[5]);
  const glm::vec3 extent = hi - lo;
  const glm::vec3 centre = 0.5f * (lo + hi);
  const float halfTan = std::tan(glm::radians(kPictureFieldOfView) * 0.5f);
  const float fit = 0.5f * std::max(extent.y, extent.x / aspect) * 1.1f;
  const glm::vec3 eye = centre + glm::vec3(0.0f, 0.0f, 0.5f * extent.z + fit / halfTan);
  const glm::mat4 model = placement.GetModelMatrix();
  glm::vec3 position(model * glm::vec4(eye, 1.0f));
  glm::vec3 direction = glm::normalize(glm::vec3(model * glm::vec4(0.0f, 0.0f, -1.0f, 0.0f)));
  // The viewer stands there (the octree's eye follows the viewer), and the
  // camera looks from there.
  app.SetCameraTransformation(position, direction);
  camera.SetPosition(position);
  camera.SetDirection(direction);
  camera.SetUp(glm::normalize(glm::vec3(model * glm::vec4(0.0f, 1.0f, 0.0f, 0.0f))));
  camera.Update();
}

// `render` (may be null) adds the display window and threshold the picture
// was drawn with, as fractions of the sample range, for all channels and for
// each of the project's `channels`.
// Each channel's window and threshold as the shader draws it: the common
// slider narrowed by the channel's own (a render with channels in colour),
// or the common one alone.
struct ChannelRanges {
  glm::vec2 window;
  glm::vec2 threshold;
};
std::vector<ChannelRanges> ChannelRangesOf(const RenderSchemes::Render& render, int channels) {
  const glm::vec2 window = render.GetEffectiveVec2("Window", glm::vec2(0.0f, 1.0f));
  const glm::vec2 threshold = render.GetEffectiveVec2("Threshold", glm::vec2(0.0f, 1.0f));
  const bool perChannel = render.IsOptionEnabled("COLORRGB");
  const glm::vec4 wl = render.GetEffectiveVec4("RGBA Window Low", glm::vec4(0.0f));
  const glm::vec4 wh = render.GetEffectiveVec4("RGBA Window High", glm::vec4(1.0f));
  const glm::vec4 tl = render.GetEffectiveVec4("RGBA Threshold Low", glm::vec4(0.0f));
  const glm::vec4 th = render.GetEffectiveVec4("RGBA Threshold High", glm::vec4(1.0f));
  std::vector<ChannelRanges> ranges;
  for (int c = 0; c < channels && c < 4; ++c) {
    if (!perChannel) {
      ranges.push_back({window, threshold});
      continue;
    }
    const float windowHigh = std::min(window.y, wh[c]);
    const float thresholdHigh = std::min(threshold.y, th[c]);
    ranges.push_back({glm::vec2(std::min(windowHigh, std::max(window.x, wl[c])), windowHigh),
                      glm::vec2(std::min(thresholdHigh, std::max(threshold.x, tl[c])),
                                thresholdHigh)});
  }
  return ranges;
}

bool WriteCameraJson(const std::string& path, int width, int height, const SB::Camera& camera,
                     const VolumePlacement& placement, const RenderSchemes::Render* render,
                     int channels) {
  float box[6];
  placement.GetImageBox(box);
  std::ofstream json(path);
  json << "{\n  \"width\": " << width << ",\n  \"height\": " << height
       << ",\n  \"view\": " << MatrixJson(camera.GetWorldToCameraMatrix())
       << ",\n  \"projection\": " << MatrixJson(camera.GetProjectionMatrix())
       << ",\n  \"model\": " << MatrixJson(placement.GetModelMatrix()) << ",\n  \"box\": ["
       << box[0] << ", " << box[1] << ", " << box[2] << ", " << box[3] << ", " << box[4] << ", "
       << box[5] << "]";
  if (render != nullptr) {
    const glm::vec2 window = render->GetEffectiveVec2("Window", glm::vec2(0.0f, 1.0f));
    const glm::vec2 threshold = render->GetEffectiveVec2("Threshold", glm::vec2(0.0f, 1.0f));
    char text[160];
    std::snprintf(text, sizeof text,
                  ",\n  \"window\": [%.9g, %.9g],\n  \"threshold\": [%.9g, %.9g]",
                  static_cast<double>(window.x), static_cast<double>(window.y),
                  static_cast<double>(threshold.x), static_cast<double>(threshold.y));
    json << text;
    // "window" and "threshold" are the common sliders; each channel's own,
    // which a picture of several channels is drawn with, follow.
    const std::vector<ChannelRanges> ranges = ChannelRangesOf(*render, channels);
    for (const char* field : {"window", "threshold"}) {
      json << ",\n  \"channel_" << field << "s\": [";
      for (size_t c = 0; c < ranges.size(); ++c) {
        const glm::vec2 v = field[0] == 'w' ? ranges[c].window : ranges[c].threshold;
        std::snprintf(text, sizeof text, "%s[%.9g, %.9g]", c ? ", " : "", static_cast<double>(v.x),
                      static_cast<double>(v.y));
        json << text;
      }
      json << "]";
    }
  }
  json << "\n}\n";
  json.close();
  return static_cast<bool>(json);
}

// True when no pixel of the picture is lit.
bool IsWhollyBlack(const std::vector<uint8_t>& rgb) {
  return std::all_of(rgb.begin(), rgb.end(), [](uint8_t v) { return v == 0; });
}

// A wholly black picture of a volume that is not black means the display
// settings hide it; the user is told rather than left with a black file.
void ReportBlackPicture(const std::vector<uint8_t>& rgb, VoxelProject& project,
                        const std::string& render) {
  if (!IsWhollyBlack(rgb)) return;
  float brightest = 0.0f;
  for (const ProjectIO::DisplayWindow& w :
       ProjectIO::EstimateDisplayWindows(project.GetProjectFile()))
    brightest = std::max(brightest, w.maximum);
  if (!(brightest > 0.0f)) return;
  std::fprintf(UserErr(),
               "velmora: the picture is wholly black although the volume is not (its brightest "
               "voxel is %.3g of the range); render '%s' and the display window hide it\n",
               static_cast<double>(brightest), render.c_str());
}

// Opens the project into the engine, runs frames until its bricks are
// loaded, then renders: a plain or anaglyph picture through OffScreenRender,
// or a panorama or cube map where the viewer stands. The picture's frames
// draw nothing: each hands the octree the view the picture will be drawn
// from, so that it asks for the bricks of that view, and the picture is
// drawn once they are all in (on a software rasteriser a frame drawn while
// they arrive costs more than reading them).
//
int RenderThroughEngine(const Options& o, const std::string& projectPath) {
  ExecutionDriver driver;
  if (driver.Initialize(false) != 0) return Complain(1, "the engine did not start: " + LoggedCause());
  if (!driver.HasWindow()) return Complain(1, "no window could be created: " + LoggedCause());
  vlApplication* app = driver.GetApp();
  Core* core = app->GetCore();
  RoomManager* room = core ? core->GetRoom() : nullptr;
  if (!core || !room || !core->GetCamera()) return Complain(1, "the engine has no core to render with");
  StderrProgress progress;
  room->SetProgressBarCallback(&progress);
  room->SetUpdateProgressBarCallback(&progress);
  room->SetCloseProgressBarCallback(&progress);
  struct Unregister {
    RoomManager* room;
    ~Unregister() {
      room->SetProgressBarCallback(nullptr);
      room->SetUpdateProgressBarCallback(nullptr);
      room->SetCloseProgressBarCallback(nullptr);
    }
  } unregister{room};

  // Known to the core before it opens (see velmora script).
  auto* project = new VoxelProject(core, false);
  project->Init();
  core->SetProject(project);
  ForgetLoggedErrors();  // what starting the engine logged is not the cause
  if (!project->OpenProjectFile(projectPath.c_str(), false)) {
    core->SetProject(nullptr);
    return Complain(1, o.project + " cannot be opened as a project: " + LoggedCause());
  }
  const bool picture = o.panorama.empty() && o.cubemap.empty();
  std::optional<VolumeAlone> volumeAlone;
  const auto* placement = dynamic_cast<const VolumePlacement*>(project->GetTransformation());
  if (picture) {
    std::string why;
    if (!project->GetRenderSchemes() || !ChooseRender(*project->GetRenderSchemes(), o.render, why))
      return Complain(
          2, why.empty() ? "--render takes a render number, 'mip' or 'dvr', not '" + o.render + "'"
                         : why);
    if (!placement) return Complain(1, o.project + " has no placement in the scene to draw with");
    volumeAlone.emplace(*room);
  }
  SB::Camera& camera = *core->GetCamera();
  const glm::ivec2 size(o.width, o.height);
  const float aspect = static_cast<float>(o.width) / static_cast<float>(o.height);
  // Where the picture is taken from, handed to the octree before each
  // frame's update (the placement may still change while the project opens).
  auto seatPicture = [&] {
    PlaceCamera(*app, camera, *placement, aspect);
    app->SetOffScreenStreamingView(size, kPictureFieldOfView, o.anaglyph);
  };

  room->OpenProgressBar("Loading " + o.project);
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  bool settled = false;
  int frames = 0;
  for (;; ++frames) {
    if (picture) seatPicture();
    driver.Update();
    OctreeDriver* octree = project->GetOctree();
    const int missing = octree ? octree->GetCountOfMissingBlock() : 0;
    const int loaded = octree ? octree->GetLoadedCount() : 0;
    if (loaded + missing > 0)
      room->UpdateProgressBar(static_cast<float>(loaded) / static_cast<float>(loaded + missing));
    if (frames > 3 && octree && missing == 0 && octree->GetUploadedThisUpdate() == 0) {
      settled = true;
      break;
    }
    if (Seconds(Clock::now() - start) > o.timeout) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  room->CloseProgressBar();
  if (!settled) {
    const OctreeDriver* octree = project->GetOctree();
    return Complain(1, "gave up after " + SecondsText(o.timeout) + " s of waiting for bricks: " +
                           WhyNotSettled(octree, frames + 1) + "; nothing was written");
  }

  if (picture) {
    // The time-out bounded the wait for bricks; the drawing (long for large
    // sizes) is not counted.
    PlaceCamera(*app, camera, *placement, aspect);
    const Raster drawn = app->OffScreenRender(size, false, kPictureFieldOfView, o.anaglyph);
    if (!drawn.Valid())
      return Complain(1, "the picture of size " + std::to_string(o.width) + "x" +
                             std::to_string(o.height) +
                             " could not be rendered (" + LoggedCause() + "); nothing was written");
    Print(LOG_INFO, "render: the picture was drawn once, after %d frames that loaded its bricks",
          frames + 1);
    std::string error;
    const RenderSchemes::Render* render =
        project->GetRenderSchemes() ? project->GetRenderSchemes()->GetCurrentRender() : nullptr;
    if (!o.cameraJson.empty() &&
        !WriteCameraJson(o.cameraJson, o.width, o.height, camera, *placement, render,
                         static_cast<int>(project->GetProjectFile().GetChannelCount())))
      return Complain(1, "cannot write " + o.cameraJson);
    const std::vector<uint8_t> rgb = TopFirstRGB(drawn);
    if (!WritePNG(o.out, o.width, o.height, rgb, error))
      return Complain(1, "cannot write " + o.out + ": " + error);
    ReportBlackPicture(rgb, *project, o.render);
    // A brick that could not be read is left out of the picture: the user
    // is told, not only the log.
    if (const std::string error = FirstLoggedError(); !error.empty())
      std::fprintf(UserErr(), "velmora: warning: %s\n", error.c_str());
    std::fprintf(UserErr(), "velmora: wrote %s (%dx%d)\n", o.out.c_str(), o.width, o.height);
    return 0;
  }

  if (!o.cubemap.empty()) {
    std::error_code code;
    if (!fs::is_directory(o.cubemap, code))
      return Complain(1, "cannot write the cube map: " + o.cubemap + " is not a folder");
    if (!app->GenerateCubeMap(o.cubemap))
      return Complain(1, "the cube map could not be written to " + o.cubemap + " (" + LoggedCause() + ")");
    std::fprintf(UserErr(), "velmora: wrote the cube map to %s\n", o.cubemap.c_str());
    if (o.panorama.empty()) return 0;
  }

  room->OpenProgressBar("Rendering the " + o.panorama + " panorama");
  Raster panorama;
  if (o.panorama == "mono") {
    panorama = app->OffScreenRenderMonoVR(size, false);
  } else {
    ConfigManager::SetStringVariable("videoCaptureMode",
                                     o.panorama == "stereo180" ? "Stereo 180" : "Stereo 360");
    panorama = app->OffScreenRenderStereoVR(size, false);
  }
  room->CloseProgressBar();
  if (!panorama.Valid()) {
    return Complain(1, "the " + o.panorama + " panorama of size " + std::to_string(o.width) + "x" +
                           std::to_string(o.height) + " could not be rendered (" + LoggedCause() + ")");
  }
  std::string error;
  const int w = panorama.GetSize().x, h = panorama.GetSize().y;
  if (!WritePNG(o.out, w, h, TopFirstRGB(panorama), error))
    return Complain(1, "cannot write " + o.out + ": " + error);
  std::fprintf(UserErr(), "velmora: wrote %s (%dx%d)\n", o.out.c_str(), w, h);
  return 0;
}

}  // namespace

int RunRender(const std::vector<std::string>& arguments) {
  Options o;
  if (const int status = Parse(arguments, o); status != 0) return status;
  std::error_code code;
  boost::filesystem::path projectPath;
  if (std::string error; !LocateProject(o.project, projectPath, error)) return Complain(1, error);
  if (!o.out.empty()) {
    const fs::path outFolder = fs::absolute(fs::path(o.out), code).parent_path();
    if (!fs::is_directory(outFolder, code)) {
      return Complain(1, "cannot write " + o.out + ": its folder " + outFolder.string() + " does not exist");
    }
  }
  const char* display = std::getenv("DISPLAY");
  if (display == nullptr || *display == '\0') {
    return Complain(1, "velmora render needs an X display (for example xvfb-run)");
  }
  {
    // What storage can say before the engine starts, in the user's words.
    ProjectIO::Project project = ProjectIO::OpenProject(projectPath);
    const ProjectIO::ProjectStatus status = project.GetStatus();
    const bool noFrame = status == ProjectIO::PS_VALID && project.GetFrameCount() < 1;
    project.Close();
    if (status == ProjectIO::PS_CONVERSION_WAS_INTERRUPTED)
      return Complain(1, o.project + " was not converted completely; convert it again");
    if (status != ProjectIO::PS_VALID) return Complain(1, o.project + " cannot be opened: " + LoggedCause());
    if (noFrame) return Complain(1, o.project + " holds no frame to draw");
  }
  LoadSettings();
  return RenderThroughEngine(o, projectPath.string());
}

}  // namespace VelmoraHost
