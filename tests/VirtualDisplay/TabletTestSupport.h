#pragma once
// The tablet tests' fixture: a GL core whose GUI documents come from the
// shipped gui folder, a project (so that the tablet's GUI actions are not
// ignored) and helpers that feed the tablet's entry points.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Core/Core.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/BasicEvents.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "VirtualDisplay/Tablet.h"
#include "platform/SBGL.h"

bool HasGLContext();

namespace TabletTest {

class TabletFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!HasGLContext()) GTEST_SKIP() << "no GL context (run under xvfb-run)";
    GUILoader::GetInstance().SetResourcePath("gui/");
    core = std::make_unique<Core>(glm::ivec2(72, 72));
    tablet = core->GetTablet();
    ASSERT_NE(tablet, nullptr);
    ASSERT_TRUE(tablet->IsUsable());
  }
  void TearDown() override {
    core.reset();
    GUILoader::GetInstance().SetResourcePath("gui/");
  }
  // A project without a file: one channel, but the GUI actions now count.
  void GiveProject() {
    auto project = std::make_unique<VoxelProject>(core.get(), false);
    project->Init();
    core->SetProject(project.release());
  }
  void Action(const std::string& name, const std::string& argument = "") {
    SB::BasicEvents::GUIAction action;
    action.action = name;
    action.argument = argument;
    tablet->OnEvent(action);
  }
  static MenuViewIntersection Hit(glm::vec2 position, int id = 0) {
    MenuViewIntersection hit;
    hit.distance = 1.0f;
    hit.normalizedPosition = position;
    hit.view = Tablet::kView;
    hit.id = id;
    return hit;
  }
  // The tablet's frame buffer after a GUI pass, bottom row first, RGBA.
  std::vector<unsigned char> Frame() {
    tablet->Update(0.016f);
    tablet->PreDrawGUI();
    int w = 0, h = 0;
    tablet->GetFrameBuffer()->GetSize(w, h);
    std::vector<unsigned char> pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * 4);
    tablet->GetFrameBuffer()->Bind();
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    tablet->GetFrameBuffer()->Unbind();
    return pixels;
  }

  std::unique_ptr<Core> core;
  Tablet* tablet = nullptr;
};

}  // namespace TabletTest
