// Labels, each figure beside its peer in the same run: the per-frame Update
// of 10^3 placed labels with 50 distinct texts (a third of them with lead
// lines) after the first frame, against a bare loop handing the same
// vertices, lines, billboards and points to a geometry renderer (the least
// the drawing can cost). Target: under 1 ms a frame, and every picture
// rendered once (the first frame makes them; no later frame renders again).
// Labels sit in clusters like annotated cells, with noise. Each figure is the
// median of five runs of 100 frames; the load is printed beside them. Runs
// itself under xvfb-run without a display.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <GLFW/glfw3.h>

#include "BenchSupport.h"
#include "Core/Core.h"
#include "Foundation/LabelManager/LabelManager.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"

namespace {

using Label = LabelManager::PlacedLeaderLabelInfo;

std::vector<std::string> Names() {
  const char* const kinds[] = {"Nucleus", "Axon",          "Dendrite", "Soma", "Synapse",
                               "Vesicle", "Mitochondrion", "Golgi",    "Glia", "Capillary"};
  std::vector<std::string> names;
  for (int i = 0; i < 50; ++i)
    names.push_back(std::string(kinds[i % 10]) + (i < 10 ? "" : " " + std::to_string(i / 10)));
  return names;
}

std::vector<Label> Placed(const std::vector<std::string>& names, size_t n) {
  std::mt19937 random(11);
  std::uniform_real_distribution<float> unit(-0.5f, 0.5f);
  std::normal_distribution<float> spread(0.0f, 0.01f);
  std::vector<glm::vec3> centres;
  for (int i = 0; i < 40; ++i)
    centres.push_back({unit(random), unit(random), 0.25f * unit(random)});
  std::vector<Label> labels;
  for (size_t i = 0; i < n; ++i) {
    const glm::vec3 c = centres[random() % centres.size()];
    const glm::vec3 p = c + glm::vec3(spread(random), spread(random), spread(random));
    const bool lead = i % 3 == 0;
    const glm::vec3 second =
        lead ? p + glm::vec3(0.03f, 0.02f, 0.0f) + glm::vec3(spread(random)) : p;
    labels.push_back(
        {3, p, names[random() % names.size()], 0.0008f + 0.0004f * (unit(random) + 0.5f), second});
  }
  return labels;
}

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "LabelManagerBench: no OpenGL context\n");
    return 1;
  }
  const std::filesystem::path root = SetUpEngineForBench("labelmanager", VELMORA_RESOURCES_DIR);
  AddSystemFontsForBench(root);
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  GUILoader::GetInstance().SetResourcePath("gui/");
  RenderSchemes::OpenSchemeFile("shaders/RenderSchemes.xml");
  Core::LoadFontStyles();
  TextEngine::GetInstance().SetShader(
      SB::ShaderManager::GetInstance().GetShader("textShader.vs", "textShader.fs"));
  ConfigManager::SetBoolVariable("showLabels", true);
  int status = 0;
  {
    auto core = std::make_unique<Core>(glm::ivec2(72, 72));
    auto project = std::make_unique<VoxelProject>(core.get(), false);
    project->Init();
    LabelManager& labels = *project->GetLabelManager();
    const std::vector<std::string> names = Names();
    const std::vector<Label> placed = Placed(names, 1000);
    GeometryRenderer renderer;

    const auto start = std::chrono::steady_clock::now();
    labels.LoadLabels(names, placed);
    renderer.Clear(false);
    labels.Update(project.get(), &renderer);
    const double first = BenchSecondsSince(start);
    const int rendered = labels.GetTextureRenderCount();
    const size_t pictures = labels.GetLabelTextures().size() + labels.GetLeadLabelTextures().size();

    const double update = BenchMedianSeconds([&] {
      for (int frame = 0; frame < 100; ++frame) {
        renderer.Clear(false);
        labels.Update(project.get(), &renderer);
      }
    });
    // The peer: the same geometry handed over without lookups or checks.
    const auto& plain = labels.GetLabelTextures();
    const auto& lead = labels.GetLeadLabelTextures();
    const double bare = BenchMedianSeconds([&] {
      for (int frame = 0; frame < 100; ++frame) {
        renderer.Clear(false);
        for (const Label& l : placed) {
          const bool line = l.position != l.secondPosition;
          const LabelManager::LabelTexture& t = (line ? lead : plain).find(l.text)->second;
          if (line) {
            renderer.AddVertex(l.position, 0.002f, glm::ivec4(14, 12, 12, 255));
            renderer.AddVertex(l.secondPosition, 0.002f, glm::ivec4(14, 12, 12, 255));
            renderer.AddLineStrip();
          }
          renderer.SetBillboardTexture(t.texture, t.size, t.size / 2);
          renderer.AddVertex(l.position, l.scale, glm::ivec4(255));
          renderer.AddTexturedBillboards();
          renderer.AddVertex(l.secondPosition, 0.004f, glm::ivec4(255));
          renderer.AddPoints();
        }
      }
    });
    const bool once =
        labels.GetTextureRenderCount() == rendered && static_cast<size_t>(rendered) == pictures;
    std::printf(
        "1000 labels, 50 texts: Update %.3f ms a frame (bare renderer loop %.3f ms; target < 1 "
        "ms); "
        "first frame with %d pictures %.1f ms; pictures rendered once: %s [load %s]\n",
        update * 10.0, bare * 10.0, rendered, first * 1e3, once ? "yes" : "NO",
        BenchLoadAverage().c_str());
    if (!once || update * 10.0 >= 1.0) status = 1;
  }
  TextEngine::GetInstance().ReleaseResources();
  TextEngine::GetInstance().SetShader(nullptr);
  std::filesystem::remove_all(root);
  glfwDestroyWindow(window);
  glfwTerminate();
  return status;
}
