// velmora view [<project> [--frame K] [--play [--loop] [--fps N]] [--preset P]
// [--channel-color C=NAME ...]] [--frames N] [--hidden] [--screenshot FILE]:
// --frame shows frame K of a time series, --play plays it (back and forth, or
// round with --loop) at N frames per second. --preset selects shader preset P
// (0 to 9) and --channel-color gives channel C (0 to 3) the colour NAME (red,
// orange, yellow, green, "light blue", blue, violet, white, grey, black); both
// are stored in the project as the settings of that preset.
// The command starts the engine in Manual mode, files the named project in the
// volume library and opens it as the menus do (a restored card naming it), shows its window and runs frames until the window is
// closed or N frames have run; --screenshot writes the last drawn frame (the
// back buffer before its swap) as a PNG. A project that cannot be opened
// ends the command with status 1 before any frame is drawn.

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "Capture/WritePngFile.h"
#include "Core/CSharpCallback.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "cards/CardManager.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "HostCommands.h"
#include "HostInput.h"
#include "Profiler/Profiler.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "platform/HostWindow.h"
#include "platform/SBGL.h"

namespace VelmoraHost {
namespace {

// Frames (in the background, not counted) within which the restore that
// opens the named project has run.
constexpr int kRestoreFrames = 50;

// The host's window icon: a 32 x 32 RGBA disc.
void InstallIcon() {
  constexpr int kSize = 32;
  std::vector<uint8_t> pixels(kSize * kSize * 4, 0);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const int dx = x - kSize / 2, dy = y - kSize / 2;
      if (dx * dx + dy * dy > (kSize / 2 - 1) * (kSize / 2 - 1)) continue;
      uint8_t* p = &pixels[(y * kSize + x) * 4];
      p[0] = static_cast<uint8_t>(40 + 6 * x);
      p[1] = static_cast<uint8_t>(90 + 4 * y);
      p[2] = 220;
      p[3] = 255;
    }
  }
  SB::HostWindow::SetIconImage(kSize, kSize, std::move(pixels));
}

// The frame in the back buffer, RGB rows from the top.
struct Frame {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgb;
};

void ReadBackBuffer(int width, int height, Frame& frame) {
  frame.width = width;
  frame.height = height;
  std::vector<uint8_t> rows(static_cast<size_t>(width) * height * 3);
  GLint readFramebuffer = 0;
  glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &readFramebuffer);
  glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  glReadBuffer(GL_BACK);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rows.data());
  glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(readFramebuffer));
  // GL's rows start at the bottom.
  frame.rgb.resize(rows.size());
  const size_t stride = static_cast<size_t>(width) * 3;
  for (int y = 0; y < height; ++y)
    std::memcpy(&frame.rgb[static_cast<size_t>(y) * stride],
                &rows[static_cast<size_t>(height - 1 - y) * stride], stride);
}

// Writes beside the target and renames over it at the end, so a failed
// write leaves no partial picture under the asked name. Empty on success,
// else what went wrong.
std::string WritePng(const std::string& path, const Frame& frame) {
  const Raster picture =
      Raster::ConstructFromData(Raster::RGB8, glm::ivec3(frame.width, frame.height, 1),
                                std::make_shared<std::vector<uint8_t>>(frame.rgb));
  std::string error;
  WritePngFile(picture, path, SB::Location::WorkingDir, error);
  return error;
}

// While the engine shows its window the profiler (Alt+P) can be opened: its
// "Logs" window shows the in-memory log, so lines go there as well as to
// the host's log.
void ViewLog(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  LogLine(format, copy);
  va_end(copy);
  Profiler::AppendLog(format, args);
}

// Unless the project's settings choose an optical model, view starts in the
// maximum projection, as render does and as the menus open a project.
void ShowAsRenderDoes(VoxelProject& project) { project.StartInMaximumProjection(); }

}  // namespace

int RunView(const std::vector<std::string>& arguments) {
  long frames = -1;
  bool hidden = false;
  std::string screenshot;
  std::string projectPath;
  long frameToShow = -1;
  bool play = false;
  bool loop = false;
  float fps = 0.0f;
  long preset = -1;
  std::vector<std::pair<int, VoxelProject::Colors>> colours;
  int displayState = -1;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--frame" && i + 1 < arguments.size()) {
      char* end = nullptr;
      frameToShow = std::strtol(arguments[++i].c_str(), &end, 10);
      if (!end || *end != '\0' || arguments[i].empty() || frameToShow < 0)
        return Complain(2, "--frame takes a frame number from 0, not '" + arguments[i] + "'");
    } else if (arguments[i] == "--play") {
      play = true;
    } else if (arguments[i] == "--loop") {
      loop = true;
    } else if (arguments[i] == "--fps" && i + 1 < arguments.size()) {
      char* end = nullptr;
      fps = std::strtof(arguments[++i].c_str(), &end);
      if (!end || *end != '\0' || arguments[i].empty() || !(fps > 0.0f))
        return Complain(2, "--fps takes a positive rate, not '" + arguments[i] + "'");
    } else if (arguments[i] == "--preset" && i + 1 < arguments.size()) {
      char* end = nullptr;
      preset = std::strtol(arguments[++i].c_str(), &end, 10);
      if (!end || *end != '\0' || arguments[i].empty() || preset < 0 ||
          preset >= VoxelProject::kPresetCount)
        return Complain(2, "--preset takes a preset from 0 to 9, not '" + arguments[i] + "'");
    } else if (arguments[i] == "--channel-color" && i + 1 < arguments.size()) {
      const std::string& text = arguments[++i];
      const size_t equals = text.find('=');
      const std::string name = equals == std::string::npos ? std::string() : text.substr(equals + 1);
      const VoxelProject::Colors colour = VoxelProject::GetColorTypeFromStr(name);
      if (equals != 1 || text[0] < '0' || text[0] > '3' ||
          VoxelProject::GetColorNameStr(colour) != name)
        return Complain(2, "--channel-color takes CHANNEL=COLOUR with a channel from 0 to 3 and "
                           "one of red, orange, yellow, green, light blue, blue, violet, white, "
                           "grey, black; not '" + text + "'");
      colours.emplace_back(text[0] - '0', colour);
    } else if (arguments[i] == "--display" && i + 1 < arguments.size()) {
      const std::string& mode = arguments[++i];
      if (mode == "desktop")
        displayState = VRSelector::Off;
      else if (mode == "anaglyph")
        displayState = VRSelector::Anaglyph;
      else
        return Complain(2, "--display takes desktop or anaglyph, not '" + mode + "'");
    } else if (arguments[i] == "--hidden") {
      hidden = true;
    } else if (arguments[i] == "--frames" && i + 1 < arguments.size()) {
      char* end = nullptr;
      frames = std::strtol(arguments[++i].c_str(), &end, 10);
      if (!end || *end != '\0' || frames < 1)
        return Complain(2, "--frames takes a positive number, not '" + arguments[i] + "'");
    } else if (arguments[i] == "--screenshot" && i + 1 < arguments.size()) {
      screenshot = arguments[++i];
      if (screenshot.empty()) return Complain(2, "--screenshot takes a file name");
    } else if (projectPath.empty() && !arguments[i].empty() && arguments[i][0] != '-') {
      projectPath = arguments[i];
    } else {
      return Complain(2, "view: unexpected argument '" + arguments[i] + "'");
    }
  }
  if ((frameToShow >= 0 || play) && projectPath.empty())
    return Complain(2, "--frame and --play need a project");
  if ((preset >= 0 || !colours.empty()) && projectPath.empty())
    return Complain(2, "--preset and --channel-color need a project");
  if ((loop || fps > 0.0f) && !play) return Complain(2, "--loop and --fps go with --play");
  if (!screenshot.empty() && hidden)
    return Complain(2, "--screenshot needs a shown window: a hidden one draws no frame");
  // A project that cannot be opened is refused in one line before the
  // engine starts.
  boost::filesystem::path located;
  if (std::string error; !projectPath.empty() && !LocateProject(projectPath, located, error))
    return Complain(1, error);
  InstallIcon();
  SetLoggingFunc(&ViewLog);
  ExecutionDriver driver;
  if (driver.Initialize(false) != 0) return Complain(1, "the engine did not start: " + LoggedCause());
  if (!driver.HasWindow()) return Complain(1, "no window could be created: " + LoggedCause());
  // The main menu view on the desktop, driven by the mouse.
  driver.GetApp()->SetDesktopMenuView(true);
  if (displayState >= 0) {
    VRSelector* selector =
        driver.GetApp()->GetCore() ? driver.GetApp()->GetCore()->GetVRSelector() : nullptr;
    if (!selector || !selector->TrySetState(displayState))
      return Complain(1, "the display mode could not be switched" +
                             std::string(selector && !selector->GetMessage().empty()
                                             ? ": " + selector->GetMessage()
                                             : ""));
  }
  if (!projectPath.empty()) {
    Core* core = driver.GetApp()->GetCore();
    if (!core) return Complain(1, "the engine has no core to open " + projectPath + " into");
    VoxelProject* project = nullptr;
    ForgetLoggedErrors();  // what starting the engine logged is not the cause
    if (driver.GetApp()->OpenProjectByPath(located.string())) {
      // Filed in the volume library and opened by the restore of a card
      // naming it, as the menus open it; the restore runs at the next
      // main-thread step, before the window shows.
      CardManager* cards = core->GetCardManager();
      for (int i = 0; i < kRestoreFrames; ++i) {
        if (core->GetProject() && !(cards && cards->GetIsRestoringSharedCard().first)) break;
        driver.Update();
      }
      project = BaseProject::ToVoxelProject(core->GetProject());
      if (!project || !project->IsOpen()) {
        core->SetProject(nullptr);
        return Complain(1,
                        projectPath + " cannot be opened as a project: " + LoggedCause());
      }
    } else {
      // A layout the library does not file (a MouseLight tile tree) opens
      // straight into the core, known to it before it opens (see velmora
      // script).
      project = new VoxelProject(core, false);
      project->Init();
      core->SetProject(project);
      ForgetLoggedErrors();  // what starting the engine logged is not the cause
      if (!project->OpenProjectFile(located.string().c_str(), false)) {
        core->SetProject(nullptr);
        return Complain(1,
                        projectPath + " cannot be opened as a project: " + LoggedCause());
      }
    }
    const int count = project->GetFrameCount();
    if (frameToShow >= count)
      return Complain(2, "frame " + std::to_string(frameToShow) + " does not exist: " + projectPath +
                             " has " + std::to_string(count) + " frames (0 to " +
                             std::to_string(count - 1) + ")");
    if (frameToShow >= 0) project->LoadFrame(static_cast<int>(frameToShow));
    if (preset >= 0 || !colours.empty()) {
      if (preset >= 0) project->SetShaderPreset(static_cast<int>(preset));
      for (const auto& [channel, colour] : colours) project->SetColorIdForChannel(channel, colour);
      project->SaveShaderSettings();
      std::fprintf(UserErr(), "velmora: settings of preset %d stored in %s\n",
                   project->GetShaderPreset(), projectPath.c_str());
    } else {
      ShowAsRenderDoes(*project);
    }
    if (play) {
      if (fps > 0.0f) {
        int index = -1;
        for (int r = 0; r < project->GetFrameHzIndexEnd() && index < 0; ++r) {
          project->SetFrameHzIndex(r, false);
          if (project->GetFrameHzValue() == fps) index = r;
        }
        if (index < 0)
          return Complain(2, "--fps takes one of 0.5, 1, 3, 5, 10, 15, 20, 30, 60");
      }
      // Without --loop the movie runs back and forth between the ends.
      if (project->IsLooping() != loop) project->ToggleLoop();
      project->SetPlayState(true);
    }
  }
  // A frame read back becomes the last one only when the window still
  // exists after its update (Manual mode: the update ran on this thread): a
  // window destroyed from outside during the read gives no picture.
  Frame last;
  Frame read;
  if (!screenshot.empty()) {
    driver.SetFrameDrawnCallback([&] {
      const SB::ScreenBufferSizes& sizes = driver.GetApp()->GetScreenViewportSize();
      if (sizes.m_framebufferWidth > 0 && sizes.m_framebufferHeight > 0)
        ReadBackBuffer(sizes.m_framebufferWidth, sizes.m_framebufferHeight, read);
    });
  }
  // The engine's request to close the application (another program's
  // shut-down request) ends the frames as closing the window does.
  class CloseRequest : public CSharpCallback {
   public:
    explicit CloseRequest(ExecutionDriver& driver) : m_driver(driver) {}
    void PerformVoidCallback() override { m_driver.Close(); }
    void PerformVoidCallbackStringArg(const std::string&) override {}
    void PerformVoidCallbackIntArg(int) override {}
    void PerformVoidCallbackFloatArg(float) override {}
    void CancelCallback() override {}

   private:
    ExecutionDriver& m_driver;
  } closeRequest(driver);
  Core* core = driver.GetApp()->GetCore();
  if (core) core->SetCloseVelmoraFromLayoutManagerCallback(&closeRequest);
  if (!hidden) driver.BringForeground();
  long run = 0;
  while (!driver.IsGoingToExit() && (frames < 0 || run < frames)) {
    driver.Update();
    if (!read.rgb.empty() && !driver.IsWindowGone() &&
        SB::HostWindow::WindowExists(driver.GetWindow()))
      last = std::move(read);
    read = Frame{};
    ++run;
  }
  driver.SetFrameDrawnCallback({});
  if (core) core->SetCloseVelmoraFromLayoutManagerCallback(nullptr);
  std::fprintf(UserErr(), "velmora: %ld frames run\n", run);
  if (!screenshot.empty()) {
    if (last.rgb.empty()) return Complain(1, "no frame was drawn; " + screenshot + " not written");
    const std::string error = WritePng(screenshot, last);
    if (!error.empty()) return Complain(1, "could not write " + screenshot + ": " + error);
    std::fprintf(UserErr(), "velmora: wrote %s (%d x %d)\n", screenshot.c_str(), last.width,
                 last.height);
  }
  return 0;
}

}  // namespace VelmoraHost
