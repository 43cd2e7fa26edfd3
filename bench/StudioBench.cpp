// The presenter studio's per-frame costs, each with its peer in the same
// run:
//  - the studio camera's frame (its off-screen render through the capture
//    manager plus the upload of the picture to its panel) at 870 x 546 and
//    1920 x 1080, against the bare off-screen render of the same view
//    (target: the upload adds at most 25 %);
//  - the teleprompter's render pass of a 5,000-word script in single-script
//    mode, against the pass of the normal 600 x 400 board;
//  - the podium's update and draw (with the image arc's placing) in viewer
//    mode during playback, with the 200 scene panels a 200-item
//    presentation gives, and ConfettiManager::Update with 32 users streaming
//    from both hands plus one celebration, each against the budget of 0.5 ms
//    of CPU per frame on one core (thread CPU time, medians of 300 frames).
// The scene is the room with 10,000 traced fibre segments and a few hundred
// boxes of noisy colours. Wall times are medians of 15 frames (glFinish
// after each), repeated three times.
//
// Needs a display: without one the program runs itself again under xvfb-run.

#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <glm/gtc/matrix_transform.hpp>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "BenchSupport.h"
#include "Capture/CaptureManager.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "DataLibraries/TeleprompterScriptLibrary.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Core/VRSelector.h"
#include "InteractiveObject/InteractiveObject.h"
#include "Narration/NarrationPlayer.h"
#include "PresenterStudio/ConfettiManager.h"
#include "PresenterStudio/DroneCamera.h"
#include "PresenterStudio/ImageArc.h"
#include "PresenterStudio/ImageRender.h"
#include "PresenterStudio/Podium.h"
#include "PresenterStudio/Preview.h"
#include "PresenterStudio/Teleprompter.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/SBGL.h"

namespace {

// Draws the same scene on each call, because the generator starts from a fixed seed; that lets the
// bare and the studio render be timed on equal work. A random walk gives the fibre, then 300
// turned boxes follow. It only adds to the renderer, so callers clear the geometry first.
void StudioScene(GeometryRenderer& geometry) {
  std::mt19937 random(41);
  std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
  glm::vec3 p(0.0f, 0.5f, 1.5f);
  for (int i = 0; i < 10000; ++i) {
    // A step moves at most 0.02 along each axis, so the segments stay short.
    const glm::vec3 q = p + 0.02f * glm::vec3(unit(random), unit(random), unit(random));
    const glm::ivec4 colour(128 + 100 * unit(random), 200, 128 + 100 * unit(random), 255);
    geometry.AddVertex(p, 0.002f, colour);
    geometry.AddVertex(q, 0.002f, colour);
    // Closes a strip after two vertices, so 10,000 separate segments are made rather than one long
    // line.
    geometry.AddLineStrip();
    // Only the next start is clamped, not the vertex already added. A step to x = 0.61 is drawn in
    // full, and the following segment starts at 0.6, which keeps the walk inside a small volume.
    p = glm::clamp(q, glm::vec3(-0.6f, 0.0f, 1.0f), glm::vec3(0.6f, 1.0f, 2.0f));
  }
  for (int i = 0; i < 300; ++i) {
    const glm::vec3 at(2.5f * unit(random), 2.5f * unit(random), 1.5f + 1.2f * unit(random));
    glm::mat4 m = glm::translate(glm::mat4(1.0f), at);
    // The axis has a fixed z of 1, so its length is never zero and normalising it is well defined.
    m = glm::rotate(m, 3.0f * unit(random),
                    glm::normalize(glm::vec3(unit(random), unit(random), 1.0f)));
    // Box scales run from 0.05 to 0.25, as the random term lies between -1 and 1.
    m = glm::scale(m, glm::vec3(0.05f + 0.1f * (1.0f + unit(random))));
    geometry.AddBox(m, glm::ivec4(128 + 120 * unit(random), 128 + 120 * unit(random),
                                  128 + 120 * unit(random), 255));
  }
  geometry.AddBoxes();
}

// Wall time since the given point. GPU work counts only if the caller runs glFinish before calling
// this.
double StudioMs(const std::chrono::steady_clock::time_point& from) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - from).count();
}

// A script of that many words in sentences and paragraphs.
std::string StudioScript(int words) {
  static const char* const kWords[] = {"the",          "nucleus", "holds",  "chromatin", "while",
                                       "mitochondria", "supply",  "energy", "to",        "cell"};
  std::string text;
  for (int i = 0; i < words; ++i) {
    // Picks words by a fixed formula, so every run wraps the same text: i = 0, 1, 2, 3 give the
    // indices 0, 7, 4, 2.
    text += kWords[(i * 7 + i / 3) % 10];
    // The paragraph test comes first and wins where both match, as at i = 1260. Otherwise a
    // sentence ends after every 13th word, first at i = 12, and a paragraph after every 97th.
    text += (i % 97 == 96) ? ".\n\n" : (i % 13 == 12) ? ". " : " ";
  }
  return text;
}

// CPU time of the calling thread alone: time spent waiting, on the GPU or in other threads is left
// out. Only differences between two calls on the same thread are meaningful. 2 s and 500,000 ns
// give 2000.5 ms.
double ThreadCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

// A thumbnail of noisy colours, as a narration's scene picture.
SB::TexturePtr StudioThumbnail(std::mt19937& random) {
  // Drawn as int and narrowed afterwards, since the standard does not allow 8-bit types for this
  // distribution.
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> pixels(160 * 90 * 4);
  for (uint8_t& p : pixels) p = static_cast<uint8_t>(byte(random));
  SB::TexturePtr texture = SB::Texture::Create();
  // glTexImage2D fills whichever texture is bound, so the bind has to come first, and a GL context
  // must be current.
  texture->Bind(0);
  glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, 160, 90, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  texture->Unbind();
  return texture;
}

}  // namespace

int main(int argc, char** argv) {
  (void)argc;
  if (!std::getenv("DISPLAY")) {
    // The variable marks the second start. If that one has no display either, it ends with the
    // message below instead of starting itself again without end.
    if (!std::getenv("VELMORA_BENCH_UNDER_XVFB")) {
      setenv("VELMORA_BENCH_UNDER_XVFB", "1", 1);
      // On success this replaces the process and does not return; reaching the next lines means
      // xvfb-run could not be started. Only the program name is passed on, as the bench takes no
      // arguments.
      execlp("xvfb-run", "xvfb-run", "-a", "-s", "-screen 0 1920x1080x24", argv[0],
             static_cast<char*>(nullptr));
    }
    std::fprintf(stderr, "StudioBench: no display\n");
    return 1;
  }
  SetLoggingFunc(nullptr);
  // Settings and libraries of its own; fonts from the system.
  const std::filesystem::path root = SetUpEngineForBench("studio", VELMORA_RESOURCES_DIR);
  AddSystemFontsForBench(root);
  ExecutionDriver driver;
  if (driver.Initialize(false) != 0 || !driver.HasWindow()) {
    std::fprintf(stderr, "StudioBench: the engine did not start with a window\n");
    return 1;
  }
  // Needs the context that Initialize made, so it cannot move above that check.
  std::printf("renderer: %s\n", reinterpret_cast<const char*>(glGetString(GL_RENDERER)));
  vlApplication* app = driver.GetApp();
  Core* core = app->GetCore();
  ConfigManager::SetBoolVariable("useMSAA", false);
  app->Update(0.0f);
  GeometryRenderer& geometry = *core->GetGeometryRenderer();
  CaptureManager& capture = *core->GetCaptureManager();
  DroneCamera& drone = *core->GetDroneCamera();
  // Gathers all checks and targets. A miss does not stop the bench; the remaining parts still run
  // and the exit code tells at the end.
  bool ok = true;

  // ---- Studio camera ----
  for (const glm::ivec2 size : {glm::ivec2(870, 546), glm::ivec2(1920, 1080)}) {
    drone.SetDroneEnabled(false);
    drone.SetCaptureSize(SB::ScreenBufferSizes{size.x, size.y, size.x, size.y});
    drone.SetDroneEnabled(true);
    // Runs once outside the timed stretch, after the new size is set and the drone is enabled
    // again.
    drone.Update();
    for (int repeat = 0; repeat < 3; ++repeat) {
      std::vector<double> bare, studio;
      // Frame 0 warms up and is not recorded, which leaves 15 samples.
      for (int frame = 0; frame < 16; ++frame) {
        // The same scene for both; the camera's head drawing is cleared.
        geometry.Clear(false);
        StudioScene(geometry);
        // Waits for the GPU work already queued, so it is not charged to the render timed next.
        glFinish();
        auto start = std::chrono::steady_clock::now();
        const bool rendered = app->OffScreenRender(size, false, 75.0f, false).Valid();
        // Without this wait the clock would stop when the commands are issued, not when the
        // picture is done.
        glFinish();
        if (frame > 0) bare.push_back(StudioMs(start));
        geometry.Clear(false);
        StudioScene(geometry);
        glFinish();
        start = std::chrono::steady_clock::now();
        // The render must come before the drone's Update, which then has this frame's picture to
        // upload. Both lie inside the timed stretch, so the difference from the bare render is the
        // cost of the studio path.
        capture.DoOffScreenRender(app);
        drone.Update();
        glFinish();
        if (frame > 0) studio.push_back(StudioMs(start));
        ok = ok && rendered && capture.GetLastRaster().Valid();
      }
      const double b = Median(bare), s = Median(studio);
      // The extra cost as a share of the bare render: 4.0 ms bare and 4.8 ms studio give 0.20,
      // which meets the target, while 5.2 ms gives 0.30 and misses it.
      const double added = (s - b) / b;
      const bool met = added <= 0.25;
      ok = ok && met;
      std::printf(
          "studio camera %d x %d (run %d): %.2f ms per frame against the bare render %.2f ms "
          "(+%.1f %%, target <= 25 %%): %s; load %s\n",
          size.x, size.y, repeat + 1, s, b, 100.0 * added, met ? "met" : "MISSED",
          BenchLoadAverage().c_str());
    }
  }
  drone.SetDroneEnabled(false);
  geometry.Clear(false);

  // ---- Teleprompter ----
  TeleprompterScriptLibrary& scripts = *core->GetTeleprompterScriptLibrary();
  Teleprompter& teleprompter = *core->GetTeleprompter();
  scripts.CreateScript("StudioBench", StudioScript(5000).c_str());
  teleprompter.SetVisible(true);
  for (int repeat = 0; repeat < 3; ++repeat) {
    double layout[2] = {0, 0}, pass[2] = {0, 0};
    int height[2] = {0, 0};
    // Index 0 holds the normal board and index 1 the single-script board in all three arrays.
    for (int single = 0; single < 2; ++single) {
      teleprompter.SetSingleScript(single == 1);
      auto start = std::chrono::steady_clock::now();
      teleprompter.Update(0.0f);  // reloads: wraps, measures and sizes the board
      // A single sample without glFinish, so this is the time until Update returns, not a median
      // like the render pass.
      layout[single] = StudioMs(start);
      std::vector<double> passes;
      for (int frame = 0; frame < 16; ++frame) {
        glFinish();
        start = std::chrono::steady_clock::now();
        teleprompter.RenderTexture();
        glFinish();
        if (frame > 0) passes.push_back(StudioMs(start));
      }
      pass[single] = Median(passes);
      int w = 0;
      teleprompter.GetFrameBuffer()->GetSize(w, height[single]);
      // This part has no time target; only a missing texture makes it fail.
      ok = ok && teleprompter.GetTexture() != nullptr;
    }
    std::printf(
        "teleprompter, 5,000 words (run %d): single-script board 600 x %d renders in %.2f ms "
        "(loading %.1f ms) against the 600 x %d board's %.2f ms (loading %.1f ms); load %s\n",
        repeat + 1, height[1], pass[1], layout[1], height[0], pass[0], layout[0],
        BenchLoadAverage().c_str());
  }
  scripts.RemoveScript("StudioBench");
  teleprompter.SetVisible(false);

  // ---- Podium during playback ----
  Podium* podium = core->GetPodium();
  if (!podium) {
    std::fprintf(stderr, "StudioBench: the engine has no podium\n");
    return 1;
  }
  core->GetVRSelector()->SetState(2, std::make_shared<SB::VR::NullVR>());
  ImageRender& registry = *core->GetImageRender();
  ImageArc& arc = *core->GetImageArc();
  NarrationPlayer& player = *core->GetNarrationPlayer();
  std::mt19937 random(7);
  std::vector<ImagePanelPtr> scenes;
  for (int i = 0; i < 200; ++i) {
    auto panel = std::make_shared<ImagePanel>();
    panel->SetKind(ImagePanel::kScene);
    panel->SetTexture(StudioThumbnail(random), glm::vec2(160, 90));
    panel->SetGrabbable(true);
    registry.AddPanel(panel);
    // Kept here as well as in the registry, so that exactly these panels can be taken out again
    // after the measurement.
    scenes.push_back(panel);
  }
  podium->SetVisible(true);
  podium->SetMode(Podium::kViewerMode);
  // Calls the button's drag-start callback directly, so no controller input is needed to open the
  // preview.
  podium->GetButton("showPreview")->GetHandle()->m_onDragStart();
  player.SetState(NarrationPlayer::Playing);
  SB::Camera camera;
  camera.SetUp(glm::vec3(0, 0, 1));
  camera.SetPosition(glm::vec3(0.0f, 0.0f, 1.6f));
  // Looks along +y and 45 degrees down from a height of 1.6. The direction is not parallel to the
  // z up vector, so the view is well defined.
  camera.SetDirection(glm::normalize(glm::vec3(0.0f, 1.0f, -1.0f)));
  camera.SetFieldOfView(90.0f, 16.0f / 9.0f);
  camera.Update();
  SB::Model list;
  for (int repeat = 0; repeat < 3; ++repeat) {
    std::vector<double> update, draw;
    // One warm-up frame and 300 recorded ones.
    for (int frame = 0; frame < 301; ++frame) {
      geometry.Clear(false);
      double start = ThreadCpuMs();
      podium->Update(1.0f / 90.0f);
      arc.Update(1.0f / 90.0f);
      // One reading ends the update figure and starts the draw figure, so nothing between them is
      // lost or counted twice.
      const double updated = ThreadCpuMs();
      podium->Draw(list, &camera);
      const double drawn = ThreadCpuMs();
      if (frame > 0) {
        update.push_back(updated - start);
        draw.push_back(drawn - updated);
      }
    }
    // Outside the timing, as the budget is for CPU time; it drains the queued GPU work before the
    // next repeat.
    glFinish();
    const double u = Median(update), d = Median(draw);
    // The budget covers both medians together: 0.12 ms and 0.30 ms make 0.42 ms and meet it.
    const bool met = u + d <= 0.5;
    ok = ok && met;
    std::printf(
        "podium in viewer mode during playback, 200 scene panels (run %d): update and arc %.3f ms, "
        "draw %.3f ms of CPU per frame, together %.3f ms against the 0.5 ms budget: %s; load %s\n",
        repeat + 1, u, d, u + d, met ? "met" : "MISSED", BenchLoadAverage().c_str());
  }
  player.SetState(NarrationPlayer::Idle);
  podium->SetMode(Podium::kRecorderMode);
  podium->SetVisible(false);
  // Takes the 200 panels out before the confetti part, so they do not stay registered there.
  for (const ImagePanelPtr& panel : scenes) registry.RemovePanel(panel);
  geometry.Clear(false);

  // ---- Confetti ----
  ConfettiManager& confetti = *core->GetConfettiManager();
  StateSync::WorldState& state = *core->GetWorldState();
  using StateSync::RecordOffset::ConfettiBuffer;
  std::uniform_real_distribution<float> spread(-2.0f, 2.0f);
  for (int slot = 0; slot < 32; ++slot) {
    for (size_t base : {StateSync::RecordOffset::HandleTransformsFirst,
                        StateSync::RecordOffset::HandleTransformsSecond}) {
      const glm::mat4 hand = glm::rotate(
          glm::translate(glm::mat4(1.0f), glm::vec3(spread(random), spread(random), 1.2f)),
          spread(random), glm::normalize(glm::vec3(spread(random), spread(random), 1.0f)));
      // A mat4 is 16 floats in one block, 64 bytes, which is also the step between slots: slot 3
      // starts at base + 192.
      std::memcpy(state.GetRecordData() + base + 64 * slot, &hand[0][0], sizeof(hand));
    }
  }
  // Both hands of every user: first with hand false, then with hand true.
  for (int hand = 0; hand < 2; ++hand) {
    for (int slot = 0; slot < 32; ++slot) {
      // Entries are 16 bytes apart, with the number at the start and the hand flag 8 bytes in:
      // slot 3 uses offsets 48 and 56. The number goes from 1.0 to 2.0, so the two passes differ
      // in it too.
      state.SetRecordValue(ConfettiBuffer + 16 * slot, 1.0 + hand);
      state.SetRecordValue(ConfettiBuffer + 16 * slot + 8, uint8_t(hand));
    }
    state.SetIsNewState(true);
    confetti.Update(0.0f);
  }
  confetti.Celebrate();
  for (int repeat = 0; repeat < 3; ++repeat) {
    std::vector<double> times;
    size_t most = 0;
    for (int frame = 0; frame < 301; ++frame) {
      geometry.Clear(false);
      state.SetIsNewState(true);  // every frame reads the shared state
      const double start = ThreadCpuMs();
      confetti.Update(1.0f / 90.0f);
      // The clock is read before the burst count below is taken, which keeps the bookkeeping out
      // of the sample.
      if (frame > 0) times.push_back(ThreadCpuMs() - start);
      most = std::max(most, confetti.GetActiveBurstCount());
    }
    const double t = Median(times);
    const bool met = t <= 0.5;
    ok = ok && met;
    std::printf(
        "confetti, 32 users streaming both hands plus one celebration (run %d): %.3f ms of CPU "
        "per frame with up to %zu bursts in flight against the 0.5 ms budget: %s; load %s\n",
        repeat + 1, t, most, met ? "met" : "MISSED", BenchLoadAverage().c_str());
  }
  state.SetIsNewState(false);
  std::error_code ignored;
  // The error code overload does not throw, so a failed clean-up does not change the result of the
  // bench.
  std::filesystem::remove_all(root, ignored);
  return ok ? 0 : 1;
}
