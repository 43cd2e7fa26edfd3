// The tablet in a running engine (Xvfb): its pick, the cursor sprites in its
// frame buffer, the panel texts and the histogram as drawn, the
// colocalisation options of real converted projects, and documents that are
// broken or miss widgets.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Foundation/ROIManager/ROIManager.h"
#include "Projects/ProjectTestSupport.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/Histogram.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "TabletTestSupport.h"
#include "TaskManager/TaskManager.h"
#include "support/TestSupport.h"

namespace {

using TabletTest::TabletFixture;

class TabletPick : public TabletFixture {
 protected:
  void SetUp() override {
    TabletFixture::SetUp();
    if (IsSkipped()) return;
    tablet->SetIsVisible(true);
  }
};

TEST_F(TabletPick, TheScreenRectangleDecidesTheHit) {
  // Screen frame of an unrotated tablet at the origin, scale s: corner
  // c = s (0.0225, 0, 0.01), across x (width s 0.415), down z (depth s 0.30),
  // normal +y. Rays come from below along +y unless a row says otherwise.
  struct Row {
    const char* what;
    float scale;
    glm::vec3 origin;  // relative to the corner, in screen units (u, -, v)
    glm::vec3 direction;
    bool hit;
    glm::vec2 position;
  };
  const float w = 0.415f, d = 0.30f;
  const std::vector<Row> rows = {
      {"centre", 1.0f, {w / 2, -1.0f, d / 2}, {0, 1, 0}, true, {0.0f, 0.0f}},
      {"top right", 1.0f, {w * 0.75f, -0.5f, d * 0.9f}, {0, 1, 0}, true, {0.5f, 0.8f}},
      {"scaled", 2.0f, {w * 0.5f, -1.0f, d * 0.5f}, {0, 1, 0}, true, {-0.5f, -0.5f}},
      {"left margin",
       1.0f,
       {-0.005f, -1.0f, d / 2},
       {0, 1, 0},
       true,
       {2.0f * -0.005f / w - 1.0f, 0.0f}},
      {"beyond the left margin", 1.0f, {-0.012f, -1.0f, d / 2}, {0, 1, 0}, false, {}},
      {"beyond the right margin", 1.0f, {w + 0.012f, -1.0f, d / 2}, {0, 1, 0}, false, {}},
      {"no margin above", 1.0f, {w / 2, -1.0f, -0.001f}, {0, 1, 0}, false, {}},
      {"no margin below", 1.0f, {w / 2, -1.0f, d + 0.001f}, {0, 1, 0}, false, {}},
      {"parallel", 1.0f, {-1.0f, 0.0f, d / 2}, {1, 0, 0}, false, {}},
      {"grazing", 1.0f, {-1.0f, -1e-5f, d / 2}, glm::normalize(glm::vec3(1, 1e-5f, 0)), false, {}},
      {"behind the origin", 1.0f, {w / 2, 1.0f, d / 2}, {0, 1, 0}, false, {}},
      {"from the other side", 1.0f, {w / 2, 1.0f, d / 2}, {0, -1, 0}, false, {}},
  };
  for (const Row& row : rows) {
    tablet->SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(row.scale)));
    const glm::vec3 corner = row.scale * glm::vec3(0.0225f, 0.0f, 0.01f);
    // "scaled" places its origin in unscaled screen units on purpose: half
    // way across the scaled screen is a quarter of the way in those units.
    const glm::vec3 origin = corner + row.origin;
    const MenuViewIntersection hit = tablet->GetIntersection(origin, row.direction, 1);
    EXPECT_EQ(hit.distance > 0.0f, row.hit) << row.what;
    if (!row.hit) {
      EXPECT_EQ(hit.normalizedPosition, glm::vec2(0.0f)) << row.what;
      continue;
    }
    EXPECT_NEAR(hit.distance, -row.origin.y, 1e-5f) << row.what;
    EXPECT_NEAR(hit.normalizedPosition.x, row.position.x, 1e-4f) << row.what;
    EXPECT_NEAR(hit.normalizedPosition.y, row.position.y, 1e-4f) << row.what;
    EXPECT_EQ(hit.view, 15) << row.what;
    EXPECT_EQ(hit.id, 1) << row.what;
  }
  // The left margin reads slightly below -1.
  tablet->SetTransform(glm::mat4(1.0f));
  const MenuViewIntersection margin =
      tablet->GetIntersection(glm::vec3(0.0225f - 0.005f, -1.0f, 0.16f), glm::vec3(0, 1, 0), 0);
  ASSERT_GT(margin.distance, 0.0f);
  EXPECT_LT(margin.normalizedPosition.x, -1.0f);

  // A hidden tablet cannot be picked or grabbed.
  tablet->SetIsVisible(false);
  tablet->Update(0.0f);
  EXPECT_FALSE(tablet->GetHandle()->m_isVisible);
  EXPECT_EQ(tablet->GetIntersection(glm::vec3(0.2f, -1.0f, 0.16f), glm::vec3(0, 1, 0), 0).distance,
            0.0f);
}

TEST_F(TabletPick, CursorSpritesShowOnlyForPointersThatMovedThisFrame) {
  int w = 0, h = 0;
  tablet->GetFrameBuffer()->GetSize(w, h);
  ASSERT_EQ(w, 780);
  ASSERT_EQ(h, 520);
  const std::vector<unsigned char> plain = Frame();
  // Pointer 1 at GUI x = aspect 0.2, y = -0.6; its sprite is centred at
  // (0.945 x h / w, y) in clip space.
  tablet->CursorMove(Hit({0.2f, -0.6f}, 1));
  EXPECT_NEAR(tablet->GetCursor(1).x, 0.2f * 780.0f / 520.0f, 1e-5f);
  const std::vector<unsigned char> moved = Frame();
  EXPECT_EQ(tablet->GetCursor(1), glm::vec2(-1.0f));
  const std::vector<unsigned char> after = Frame();
  const int cx = static_cast<int>((0.945f * 0.2f + 1.0f) * 0.5f * w);
  const int cy = static_cast<int>((-0.6f + 1.0f) * 0.5f * h);
  auto differs = [&](const std::vector<unsigned char>& a, const std::vector<unsigned char>& b) {
    int changed = 0;
    for (int y = cy - 8; y <= cy + 8; ++y)
      for (int x = cx - 8; x <= cx + 8; ++x)
        for (int c = 0; c < 3; ++c) {
          const size_t at = (static_cast<size_t>(y) * w + x) * 4 + c;
          changed += a[at] != b[at] ? 1 : 0;
        }
    return changed;
  };
  EXPECT_GT(differs(plain, moved), 0) << "no sprite where the pointer moved";
  EXPECT_EQ(differs(plain, after), 0) << "the sprite stayed after a frame without a move";
  EXPECT_EQ(plain, after);
  // A miss moves no cursor.
  MenuViewIntersection miss;
  tablet->CursorMove(miss);
  EXPECT_EQ(tablet->GetCursor(0), glm::vec2(-1.0f));
}

class TabletPanel : public TabletFixture {
 protected:
  Label* LabelOf(const std::string& name) {
    auto* label = dynamic_cast<Label*>(tablet->GetMenu()->FindChild(name));
    EXPECT_NE(label, nullptr) << name;
    return label;
  }
};

TEST_F(TabletPanel, AverageIntensitiesPorosityAndColocalisationTexts) {
  glm::mat4 colours(0.0f);
  colours[0] = glm::vec4(1.0f, 0.5f, 0.0f, 1.0f);
  colours[1] = glm::vec4(0.0f, 1.0f, 0.25f, 0.5f);
  colours[2] = glm::vec4(0.2f, 0.2f, 1.0f, 1.0f);
  tablet->SetAverageIntensities(
      glm::vec4(0.1234567f, 12.5f, -1.0f, std::numeric_limits<float>::quiet_NaN()), colours);
  EXPECT_EQ(LabelOf("AverageIntenText_0")->GetText(), "<c#ff7f00ff>\xE2\x96\xA0</c>0.1234");
  EXPECT_EQ(LabelOf("AverageIntenText_1")->GetText(), "<c#00ff3f7f>\xE2\x96\xA0</c>12.500");
  EXPECT_EQ(LabelOf("AverageIntenText_2")->GetText(), "");
  EXPECT_EQ(LabelOf("AverageIntenText_3")->GetText(), "");
  // -1 clears a label that held a value.
  tablet->SetAverageIntensities(glm::vec4(-1.0f), colours);
  EXPECT_EQ(LabelOf("AverageIntenText_0")->GetText(), "");

  struct Porosity {
    float value;
    const char* text;
  };
  for (const Porosity& p :
       {Porosity{0.5f, "<b><c#3C3C3C46>POROSITY </c></b> 50.00%"},
        Porosity{0.123456f, "<b><c#3C3C3C46>POROSITY </c></b> 12.34%"},
        Porosity{1.0f, "<b><c#3C3C3C46>POROSITY </c></b> 100.0%"},
        Porosity{std::numeric_limits<float>::quiet_NaN(), "<b><c#3C3C3C46>POROSITY </c></b> "}}) {
    tablet->SetPorosity(p.value);
    EXPECT_EQ(LabelOf("PorosityText")->GetText(), p.text) << p.value;
  }

  tablet->SetColocalization(glm::vec2(0.25f, 0.0123f));
  EXPECT_EQ(LabelOf("coloc_result_1")->GetText(),
            "<b><c#e89c38ff>25.00%</c></b> of the 1st channel's volume");
  EXPECT_EQ(LabelOf("coloc_result_2")->GetText(),
            "<b><c#e89c38ff>1.23%</c></b> of the 2nd channel's volume");
}

TEST_F(TabletPanel, TheHistogramDrawnIsTheHistogramFed) {
  VelmoraTest::TempDir dir;
  std::vector<glm::vec4> bins(256);
  for (int i = 0; i < 256; ++i)
    bins[static_cast<size_t>(i)] =
        glm::vec4(0.05f + 0.55f * (0.5f + 0.5f * std::sin(i * 0.09f)), 0.0f, 0.0f, 0.0f);
  tablet->SetIsVisible(true);
  tablet->SetHistogram(bins, glm::mat4(1.0f));
  auto* histogram = dynamic_cast<Histogram*>(tablet->GetMenu()->FindChild("HistogramContent"));
  ASSERT_NE(histogram, nullptr);
  EXPECT_EQ(histogram->GetValues(), bins);
  const std::vector<unsigned char> pixels = Frame();
  VelmoraTest::WriteFileBytes(dir.Path() / "frame.rgba", std::string(pixels.begin(), pixels.end()));
  std::string values;
  for (const glm::vec4& b : bins) values += std::to_string(b.x) + "\n";
  VelmoraTest::WriteFileBytes(dir.Path() / "bins.txt", values);
  // The bars fill the page below the 75-pixel tab row: 780 x 445 pixels from
  // the bottom of the frame; a column's bar is red and as high as its bin.
  const std::string script = R"(
import sys
import numpy as np
folder = sys.argv[1]
frame = np.fromfile(folder + "/frame.rgba", dtype=np.uint8).reshape(520, 780, 4)
bins = np.loadtxt(folder + "/bins.txt")
page = frame[:445]
red = (page[:, :, 0] > 200) & (page[:, :, 1] < 60) & (page[:, :, 2] < 60)
heights = red.sum(axis=0)
centres = (np.arange(780) + 0.5) / 780 * 256
column_bins = np.floor(centres).astype(int)
clear = np.abs(centres - np.round(centres)) > 0.5 * 256 / 780
expected = bins[column_bins] * 445
bad = np.where(clear & (np.abs(heights - expected) > 1.5))[0]
if clear.sum() < 400 or red.sum() < 50000:
    sys.exit("too little of the histogram was drawn: %d columns, %d pixels" % (clear.sum(), red.sum()))
print("columns", int(clear.sum()), "bad", len(bad), "first", bad[:5].tolist(),
      heights[bad[:5]].tolist(), expected[bad[:5]].round(1).tolist())
import os
if os.environ.get("TABLET_PICTURE"):
    from PIL import Image
    Image.fromarray(frame[::-1, :, :3]).save(os.environ["TABLET_PICTURE"])
)";
  VelmoraTest::WriteFileBytes(dir.Path() / "check.py", script);
  const VelmoraTest::CommandResult result =
      VelmoraTest::RunCommand("/usr/bin/python3 " + (dir.Path() / "check.py").string() + " " +
                              dir.Path().string() + " 2>&1");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("bad 0 "), std::string::npos) << result.output;
}

TEST_F(TabletPanel, WithoutAProjectTheTabsStayAndTheColocOptionsAreDisabled) {
  EXPECT_EQ(tablet->GetActiveTabName(), "Histogram");
  Action("whiteboardTab");
  EXPECT_EQ(tablet->GetActiveTabName(), "Histogram") << "actions need a project";
  GiveProject();
  Action("colocalizationTab");
  EXPECT_EQ(tablet->GetActiveTabName(), "Histogram") << "one channel keeps the tab";
  Action("whiteboardTab");
  EXPECT_EQ(tablet->GetActiveTabName(), "Whiteboard");
  EXPECT_EQ(tablet->GetActiveTabIndex(), 2);
  EXPECT_TRUE(tablet->GetMenu()->FindChild("WhiteboardContent")->IsVisible());
  EXPECT_FALSE(tablet->GetMenu()->FindChild("HistogramContent")->IsVisible());
  auto* label = dynamic_cast<Label*>(tablet->GetMenu()->FindChild("WhiteboardTabLabel"));
  EXPECT_EQ(label->GetText(), "<b>Whiteboard</b>");
  Action("histogramTab");
  EXPECT_EQ(tablet->GetActiveTabIndex(), 0);
  EXPECT_EQ(label->GetText(), "Whiteboard");
}

TEST_F(TabletPanel, AMissingWidgetIsReportedOnceAndABrokenDocumentDisablesTheTablet) {
  VelmoraTest::TempDir dir;
  const std::string shipped =
      VelmoraTest::ReadFileBytes(VelmoraTest::SourceDir() / "resources/gui/TabletMenu.xml");
  std::string lacking = shipped;
  const std::string name = "name=\"AverageIntenText_2\"";
  lacking.replace(lacking.find(name), name.size(), "name=\"SomethingElse\"");
  std::filesystem::create_directories(dir.Path() / "tabletfaults");
  // A resource folder of its own, so that the shipped documents stay apart.
  SB::FileSystem::AddResourcesSearchPath(dir.Path().string());
  VelmoraTest::WriteFileBytes(dir.Path() / "tabletfaults/TabletMenu.xml", lacking);
  VelmoraTest::WriteFileBytes(
      dir.Path() / "tabletfaults/_ColorVariables.xml",
      VelmoraTest::ReadFileBytes(VelmoraTest::SourceDir() / "resources/gui/_ColorVariables.xml"));
  VelmoraTest::WriteFileBytes(
      dir.Path() / "tabletfaults/CheckBoxTemplate.xml",
      VelmoraTest::ReadFileBytes(VelmoraTest::SourceDir() / "resources/gui/CheckBoxTemplate.xml"));
  GUILoader::GetInstance().SetResourcePath("tabletfaults/");
  {
    VelmoraTest::RecordingSink sink;
    Tablet other(core.get());
    ASSERT_TRUE(other.Init(glm::ivec2(780, 520), glm::ivec2(72, 72)));
    other.SetAverageIntensities(glm::vec4(0.5f), glm::mat4(1.0f));
    other.SetAverageIntensities(glm::vec4(0.25f), glm::mat4(1.0f));
    int reports = 0;
    for (const std::string& line : sink.Calls())
      reports += line.find("AverageIntenText_2") != std::string::npos ? 1 : 0;
    EXPECT_EQ(reports, 1) << sink.Text();
    EXPECT_EQ(dynamic_cast<Label*>(other.GetMenu()->FindChild("AverageIntenText_3"))->GetText(),
              "<c#000000ff>\xE2\x96\xA0</c>0.2500");
  }
  VelmoraTest::WriteFileBytes(dir.Path() / "tabletfaults/TabletMenu.xml", "<document><body name=");
  {
    VelmoraTest::RecordingSink sink;
    Tablet broken(core.get());
    EXPECT_FALSE(broken.Init(glm::ivec2(780, 520), glm::ivec2(72, 72)));
    EXPECT_TRUE(sink.Contains("TabletMenu.xml")) << sink.Text();
    EXPECT_FALSE(broken.IsUsable());
    broken.SetIsVisible(true);
    EXPECT_FALSE(broken.GetIsVisible());
    // Every entry point is harmless.
    broken.SetHistogram(std::vector<glm::vec4>(256), glm::mat4(1.0f));
    broken.SetPorosity(0.5f);
    broken.Update(0.016f);
    broken.PreDrawGUI();
    broken.CursorMove(Hit({0.0f, 0.0f}));
  }
  GUILoader::GetInstance().SetResourcePath("gui/");
}

// Projects made by the engine's conversion, one per channel count.
class TabletColoc : public TabletFixture {
 protected:
  void TearDown() override {
    if (core) core->CloseProjects();
    TaskManager::GetInstance()->WaitForAll();
    TabletFixture::TearDown();
  }
  void Open(ProjectIO::Channels channels) {
    const auto folder = ProjectsTest::MakeConvertedProject(
        dir.Path(), "p" + std::to_string(channels), glm::ivec3(16), channels);
    auto project = std::make_unique<VoxelProject>(core.get(), false);
    project->Init();
    ASSERT_TRUE(project->OpenProjectFile(folder.string().c_str(), false));
    core->SetProject(project.release());
    ASSERT_EQ(core->GetCurrentProject()->GetChannelCount(), static_cast<int>(channels));
  }
  static std::vector<bool> Enabled(RadioButton* group) {
    std::vector<bool> enabled;
    for (int i = 0; i < group->GetCount(); ++i) {
      enabled.push_back(group->GetOptionBox(i)->GetEnabled());
      EXPECT_TRUE(group->GetChildren()[static_cast<size_t>(i)]->IsVisible()) << i;
    }
    return enabled;
  }
  RadioButton* Group(int k) {
    return dynamic_cast<RadioButton*>(
        tablet->GetMenu()->FindChild("coloc_" + std::to_string(k) + "_radio_button"));
  }
  VelmoraTest::TempDir dir;
};

TEST_F(TabletColoc, ThreeChannelsEnableThreeOptionsInBothGroups) {
  Open(ProjectIO::ThreeChannels);
  core->GetCurrentProject()->GetROIManager()->SetColocChannels(0, 2);
  core->GetCurrentProject()->GetROIManager()->SetColocChannels(1, 0);
  Action("colocalizationTab");
  EXPECT_EQ(tablet->GetActiveTabName(), "Colocalization");
  EXPECT_EQ(tablet->GetActiveTabIndex(), 1);
  for (int k : {1, 2}) {
    ASSERT_NE(Group(k), nullptr);
    ASSERT_EQ(Group(k)->GetCount(), 4);
    EXPECT_EQ(Enabled(Group(k)), (std::vector<bool>{true, true, true, false})) << k;
    EXPECT_EQ(dynamic_cast<Label*>(Group(k)->GetOptionLabel(3))->GetText(), "#4");
  }
  EXPECT_EQ(Group(1)->GetSelectedIndex(), 2);
  EXPECT_EQ(Group(2)->GetSelectedIndex(), 0);

  // Choosing a channel reaches the region manager; a value that is not a
  // channel is ignored with a warning.
  Action("select_coloc_2", "1");
  EXPECT_EQ(core->GetCurrentProject()->GetROIManager()->GetColocChannels(), glm::ivec2(2, 1));
  for (const char* bad : {"", "x", "1x", "-1", "4", "99999999999999999999"}) {
    VelmoraTest::RecordingSink sink;
    Action("select_coloc_1", bad);
    EXPECT_EQ(core->GetCurrentProject()->GetROIManager()->GetColocChannels(), glm::ivec2(2, 1))
        << bad;
    EXPECT_TRUE(sink.Contains("ignored")) << bad;
  }
}

TEST_F(TabletColoc, OneChannelKeepsTheTabAndTwoEnableTwoOptions) {
  Open(ProjectIO::SingleChannel);
  Action("colocalizationTab");
  EXPECT_EQ(tablet->GetActiveTabName(), "Histogram");
  core->CloseProjects();
  Open(ProjectIO::TwoChannels);
  Action("colocalizationTab");
  EXPECT_EQ(tablet->GetActiveTabName(), "Colocalization");
  for (int k : {1, 2}) EXPECT_EQ(Enabled(Group(k)), (std::vector<bool>{true, true, false, false}));
}

}  // namespace
