// The tablet's board on llvmpipe (or the display's GL), on a 1024 x 1024
// board:
//  1. one stroke segment: the compute dispatch over the whole board, then its
//     read-back (glGetTextureImage) - target under 2 ms for the segment;
//  2. the per-frame copy for the room's TV while the board is shown
//     (read-back, mirror, upload to the TV);
//  3. a frame with 100 queued session strokes (what the per-frame bound
//     lets through, plus the copy), short ones and ones across the board;
// each against peers in the same run: a bare clear of the same texture
// (glClearTexImage, the cheapest whole-board write) and a bare
// glGetTextureImage of it. Wall time with glFinish, median of five series.
//
// Needs an OpenGL context: without a display the program runs itself again
// under xvfb-run.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "BenchSupport.h"
#include "Core/Core.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "StateSync/WorldState.h"
#include "VirtualDisplay/Tablet.h"

namespace {

constexpr int kSeries = 5;

// Microseconds per call of `work`, the median of five series of `calls`.
double MedianMicros(int calls, const std::function<void(int)>& work) {
  std::vector<double> series;
  for (int s = 0; s < kSeries; ++s) {
    glFinish();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) work(i);
    glFinish();
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    series.push_back(took.count() / calls);
  }
  return Median(series);
}

MenuViewIntersection Hit(float x, float y) {
  MenuViewIntersection hit;
  hit.distance = 1.0f;
  hit.normalizedPosition = glm::vec2(x, y);
  hit.view = Tablet::kView;
  return hit;
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "no OpenGL context\n");
    return 1;
  }
  const std::filesystem::path root = SetUpEngineForBench("whiteboard", VELMORA_BENCH_RESOURCES);
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  GUILoader::GetInstance().SetResourcePath("gui/");
  int status = 0;
  {
    Core core(glm::ivec2(72, 72));
    Tablet* tablet = core.GetTablet();
    auto project = std::make_unique<VoxelProject>(&core, false);
    project->Init();
    core.SetProject(project.release());
    SB::BasicEvents::GUIAction action;
    action.action = "whiteboardTab";
    tablet->OnEvent(action);
    if (!tablet->IsWhiteboardUsable() || tablet->GetActiveTabName() != "Whiteboard" ||
        !tablet->CreateWhiteboard(glm::ivec2(1024, 1024))) {
      std::fprintf(stderr, "the board cannot be drawn in this context\n");
      status = 1;
    } else {
      const GLuint board = tablet->GetWhiteboardTexture()->GetName();
      std::vector<unsigned char> bytes(1024u * 1024u * 4u);
      const unsigned char grey[4] = {200, 200, 200, 255};

      // 1. Segments: a diagonal stroke, one segment per move.
      tablet->CursorDown(Hit(-0.9f, -0.9f));
      const double segment = MedianMicros(200, [&](int i) {
        const float t = static_cast<float>(i % 100) / 100.0f;
        tablet->CursorMove(Hit(-0.9f + 1.8f * t, -0.9f + 1.5f * t));
      });
      tablet->CursorUp(Hit(0.0f, 0.0f));
      const double clearPeer = MedianMicros(
          200, [&](int) { glClearTexImage(board, 0, GL_RGBA, GL_UNSIGNED_BYTE, grey); });
      const double readBack = MedianMicros(50, [&](int) {
        glGetTextureImage(board, 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(bytes.size()),
                          bytes.data());
      });
      const double segmentAndReadBack = MedianMicros(50, [&](int i) {
        tablet->CursorDown(Hit(-0.5f, 0.1f * (i % 10 - 5)));
        tablet->CursorMove(Hit(0.5f, 0.1f * (i % 10 - 5)));
        tablet->CursorUp(Hit(0.5f, 0.0f));
        glGetTextureImage(board, 0, GL_RGBA, GL_UNSIGNED_BYTE, static_cast<GLsizei>(bytes.size()),
                          bytes.data());
      });

      // 2. The TV copy of a frame with nothing to draw.
      const double frameCopy = MedianMicros(50, [&](int) { tablet->Update(0.016f); });

      // 3. A session frame with 100 strokes waiting: short segments as a
      //    drawing peer sends them, and segments across the whole board.
      core.GetMultiplayerClient()->SetState(MultiplayerClient::Connected);
      StateSync::WorldState* world = core.GetWorldState();
      auto sessionFrame = [&](bool across, size_t& drawn) {
        std::vector<double> frames;
        for (int s = 0; s < kSeries; ++s) {
          for (int i = 0; i < 100; ++i) {
            SB::Records::WhiteboardStroke stroke;
            stroke.values[0] = across ? 10 * i : 10 * i;
            stroke.values[1] = across ? 5 : 500;
            stroke.values[2] = across ? 1000 - 10 * i : 10 * i + 8;
            stroke.values[3] = across ? 1000 : 505;
            stroke.values[7] = 255;
            stroke.width = 1.0f;
            world->AddWhiteboardStroke(stroke);
          }
          const size_t before = tablet->GetPendingStrokeCount();
          glFinish();
          const auto start = std::chrono::steady_clock::now();
          tablet->Update(0.016f);
          glFinish();
          frames.push_back(
              std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                  .count());
          drawn = before - tablet->GetPendingStrokeCount();
          while (tablet->GetPendingStrokeCount() > 0) tablet->Update(0.016f);
        }
        return Median(frames);
      };
      size_t shortDrawn = 0, acrossDrawn = 0;
      const double shortFrame = sessionFrame(false, shortDrawn);
      const double acrossFrame = sessionFrame(true, acrossDrawn);

      std::printf("board 1024 x 1024, median of %d series (wall time, glFinish)\n", kSeries);
      std::printf("  segment (dispatch):                 %9.1f us   (target < 2000)\n", segment);
      std::printf("  peer: bare clear of the board:      %9.1f us\n", clearPeer);
      std::printf("  segment + read-back:                %9.1f us\n", segmentAndReadBack);
      std::printf("  peer: bare read-back of the board:  %9.1f us\n", readBack);
      std::printf("  frame with the TV copy:             %9.1f us\n", frameCopy);
      std::printf("  session frame, 100 short strokes:   %9.1f us   (%zu drawn)\n", shortFrame,
                  shortDrawn);
      std::printf("  session frame, 100 board-wide ones: %9.1f us   (%zu drawn)\n", acrossFrame,
                  acrossDrawn);
      core.GetMultiplayerClient()->SetState(MultiplayerClient::Offline);
    }
  }
  std::filesystem::remove_all(root);
  SB::GL::SetEntryPointsLoaded(false);
  glfwDestroyWindow(window);
  glfwTerminate();
  return status;
}
