// The multivariate-data tool and the swipe movement steps in a running
// engine (Xvfb): the real tool chain with scripted controllers, a 32^3 volume
// project opened from disk with a four-column table imported from a CSV
// file, its real scatter plots and the core's world transform. The plot's
// points are checked against the CSV read by Python's csv module, the dash
// endpoints against numpy.
#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <thread>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <json/json.h>
#include <glm/gtc/matrix_transform.hpp>

#include "../SBFramework/SBScene/SceneImages.h"
#include "AnnotationToolFixture.h"
#include "LoopbackCloud.h"
#include "AnnotationToolRig.h"
#include "CloudXR/CloudXRConcierge.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Core/VRSelector.h"
#include "Foundation/MultivariateData/Visualization.h"
#include "Foundation/RayCaster/RayCaster.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/ObjectScene.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Online/S3Handler.h"
#include "Online/UserAuthenticator.h"
#include "ProjectFileIO/Project.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/CameraTool/CameraTool.h"
#include "Toolchain/Components/MultivariateDataTool/MultivariateDataTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/RayCasterTool/RayCasterTool.h"
#include "Toolchain/Components/SwipeMovementHandler.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "cards/CardManager.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

namespace {

// Initialised before main runs, so the registration is done before a fixture starts an engine. The
// value itself is not read, hence maybe_unused.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

using namespace AnnotationToolRig;
namespace fs = std::filesystem;

constexpr int kUp = static_cast<int>(RadialMenuDirection::Up);

std::string DefaultScene(const std::string&) { return "DefaultToolScene"; }

// Twenty rows of four noisy columns x, y, z, w.
std::string FourColumnCSV() {
  // The fixed seed gives the same table on each run of a build. The columns have different shapes:
  // x rises with the row, y falls from about 40, z is noise within 3 of zero and w grows with the
  // square of the row. A mixed-up column therefore shows in the points.
  std::mt19937 random(7);
  std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
  std::ostringstream text;
  text << "x,y,z,w\n";
  // No line feed after the last row: the reader would count an empty row.
  for (int row = 0; row < 20; ++row)
    text << (row ? "\n" : "") << row + 0.25f * noise(random) << ","
         << 40.0f - 1.5f * row + noise(random) << "," << 3.0f * noise(random) << ","
         << row * row * 0.1f + noise(random);
  return text.str();
}

// Opens a project with an imported table and builds the menus of both hands. An axis choice goes
// through a menu handler to the plot, which sets a refresh flag per hand, and the next Frame()
// brings the radio buttons up to date.
class MultivariateTool : public AnnotationToolRig::ToolsInEngine {
 public:
  const char* ToolName() const override { return "MultivariateData"; }
  // As the shipped tools document has it, the logic sees a touchpad press
  // before the radial menu (which may take it).
  std::string Document() const override {
    std::string document =
        AnnotationToolRig::ToolsDocument({"MultivariateData", "Camera"}, DefaultScene);
    // The search text ends just before the priority's value, and the one character after it is
    // overwritten. This holds as long as that priority is a single digit in the generated
    // document.
    const std::string logic = "\"MultivariateDataToolLogic\" inputmode=\"queue\" priority=\"";
    document.replace(document.find(logic) + logic.size(), 1, "6");
    return document;
  }
  const char* ProjectName() const override { return "plots"; }

  void SetUp() override {
    AnnotationToolRig::ToolsInEngine::SetUp();
    if (!driver) return;
    // The table goes into the project's store, then the project opens with it.
    CloseProject();
    csv = dir.Path() / "table.csv";
    VelmoraTest::WriteFileBytes(csv, FourColumnCSV());
    {
      // The block ends the life of this project object before OpenProject() opens the same folder
      // again for the engine.
      ProjectIO::Project stored = ProjectIO::OpenProject((dir.Path() / ProjectName()).string());
      ASSERT_EQ(stored.GetStatus(), ProjectIO::PS_VALID);
      ASSERT_TRUE(stored.ImportMultivariateDataCSV(stored.GetCurrentExperiment(), csv.string()));
    }
    OpenProject();
    ASSERT_EQ(project->GetCurrentMultivariateDataSource(), MVD::ANNOTATION);
    ASSERT_EQ(Plot()->GetData().GetColumnCount(), 4u);
    // Both menus are built because a choice in one hand has to show in the other; a test that
    // looks at one menu could not tell the two refresh flags apart.
    ASSERT_NE(Menu(true)->BuildMenu(), nullptr);
    ASSERT_NE(Menu(false)->BuildMenu(), nullptr);
  }

  MultivariateDataToolLogic* Logic(bool primary = true) const {
    return HandTool(primary)->FindComponent<MultivariateDataToolLogic>();
  }
  MultivariateDataToolMenuHandler* Menu(bool primary = true) const {
    return dynamic_cast<MultivariateDataToolMenuHandler*>(HandTool(primary)->GetMenuHandler());
  }
  // Returns shared ownership, so a plot fetched here stays alive even if the project's map is
  // changed meanwhile.
  std::shared_ptr<MVD::Visualization> Plot(int source = MVD::ANNOTATION) const {
    return project->GetMultivariateDataMap()[static_cast<MVD::DataSource>(source)];
  }
  GUIWidget* Widget(const char* name, bool primary = true) const {
    return Menu(primary)->m_menu ? Menu(primary)->m_menu->FindChild(name) : nullptr;
  }
  // "<missing>" keeps an absent label apart from an empty one, which is the expected text without
  // a project.
  std::string SourceText(bool primary = true) const {
    auto* label = dynamic_cast<Label*>(Widget("label_source", primary));
    return label ? label->GetText() : "<missing>";
  }
  ScrollWindow* List(bool primary = true) const {
    return dynamic_cast<ScrollWindow*>(Widget("variables_scrollwindow", primary));
  }
  // The radio selection of the variable's item in a hand's menu (-1: none).
  int Selection(const std::string& variable, bool primary = true) const {
    GUIWidget* item = List(primary) ? List(primary)->FindChild(variable) : nullptr;
    auto* radio = item ? dynamic_cast<RadioButton*>(item->FindChild("radio_button")) : nullptr;
    return radio ? radio->GetSelectedIndex() : -1;
  }
  // The hand's menu hears the choice; its own options already show it, as
  // after a click.
  void Choose(const std::string& variable, const std::string& option, bool primary = true) {
    // The handler gets the raw option text, valid or not. The radio button is then moved by hand,
    // because sending the event alone does not do what a click would have done to the widget.
    Menu(primary)->OnEvent(Action("var_" + variable, option));
    GUIWidget* item = List(primary) ? List(primary)->FindChild(variable) : nullptr;
    auto* radio = item ? dynamic_cast<RadioButton*>(item->FindChild("radio_button")) : nullptr;
    int index = -1;
    // sscanf accepts a number followed by other text, so the value is written out again and
    // compared: "1.5" is read as 1, but "1" differs from "1.5", and the button stays where it was.
    if (radio && std::sscanf(option.c_str(), "%d", &index) == 1 && index >= 0 && index < 5 &&
        std::to_string(index) == option)
      radio->SetSelectedIndex(index);
  }
  // x, y, z on axes 1 to 3, w on none, both menus showing it.
  void StartFromXYZ() {
    // The arguments are column and axis, and column -1 empties an axis. The fourth axis is cleared
    // first, then x, y and z go to the first three, which gives the indices 0, 1, 2, -1.
    Plot()->SetAxisIndex(-1, 3);
    for (int axis = 0; axis < 3; ++axis) Plot()->SetAxisIndex(axis, axis);
    const bool both[2] = {true, true};
    // The axes were set past the menus, so both are asked to refresh; the frame then carries that
    // out and clears the flags.
    Plot()->SetMenuRefreshFlags(both);
    Frame();
  }
  bool InDefaultGroup(const std::shared_ptr<MVD::Visualization>& plot) const {
    // The scene has no look-up: a removal that succeeds is undone.
    ObjectScene* scene = core->GetObjectScene();
    // The order matters: the removal is the question, and adding the handle again leaves the scene
    // as it was found.
    if (!scene->RemoveObject(plot->GetTransformHandle(), "Default")) return false;
    scene->AddObject(plot->GetTransformHandle(), "Default");
    return true;
  }

  fs::path csv;
};

TEST_F(MultivariateTool, AxisChoicesMoveTheDisplacedVariableToTheChosenOnesOldAxis) {
  struct Case {
    const char* variable;
    const char* option;
    // The column held by each axis, -1 for none: (3, 1, 2, -1) is w, y, z and an empty colour
    // axis.
    glm::ivec4 axes;
    std::vector<int> selections;  // x, y, z, w in the menus afterwards
  };
  const Case cases[] = {
      // w (no axis) to axis 1: x, which held it, goes to none.
      {"w", "1", glm::ivec4(3, 1, 2, -1), {0, 2, 3, 1}},
      // x (axis 1) to axis 2: x and y change places.
      {"x", "2", glm::ivec4(1, 0, 2, -1), {2, 1, 3, 0}},
      // y to no axis: axis 2 empties, the others stay.
      {"y", "0", glm::ivec4(0, -1, 2, -1), {1, 0, 3, 0}},
      // z to the free colour axis.
      {"z", "4", glm::ivec4(0, 1, -1, 2), {1, 2, 4, 0}},
  };
  const char* names[] = {"x", "y", "z", "w"};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + " to " + c.option);
    // Each case starts again from x, y, z, so its expected values do not depend on the cases
    // before it.
    StartFromXYZ();
    Choose(c.variable, c.option);
    EXPECT_EQ(Plot()->GetAxisIndices(), c.axes);
    Frame();
    // The choice was made in the primary menu alone. The secondary one can show the new axes just
    // through its refresh flag, as can the displaced variable's item in both.
    for (bool primary : {true, false})
      for (int v = 0; v < 4; ++v)
        EXPECT_EQ(Selection(names[v], primary), c.selections[static_cast<size_t>(v)])
            << names[v] << (primary ? " (primary menu)" : " (secondary menu)");
    EXPECT_EQ(Plot()->GetMenuRefreshFlags(), std::make_pair(false, false));
    EXPECT_TRUE(InDefaultGroup(Plot()));
  }
}

TEST_F(MultivariateTool, BadOptionValuesAndEmptyChoicesChangeNothing) {
  StartFromXYZ();
  const glm::ivec4 before = Plot()->GetAxisIndices();
  // The valid options run from 0 to 4, so 5 is one past the end. "1.5" and "1 " begin with a valid
  // number and must still be refused as a whole.
  for (const char* value : {"5", "-1", "1.5", "", "two", "1 ", "99999999999"}) {
    SCOPED_TRACE(value);
    Choose("x", value);
    EXPECT_EQ(Plot()->GetAxisIndices(), before);
    EXPECT_EQ(Plot()->GetMenuRefreshFlags(), std::make_pair(false, false));
  }
  // No axis for w, which has none.
  Choose("w", "0");
  EXPECT_EQ(Plot()->GetAxisIndices(), before);
  // Choosing what already holds sets no flag, so the other menu is not refreshed for nothing.
  EXPECT_EQ(Plot()->GetMenuRefreshFlags(), std::make_pair(false, false));
  // A name no column bears: the plot is refreshed, its axes unchanged.
  Choose("nothing", "2");
  EXPECT_EQ(Plot()->GetAxisIndices(), before);
}

TEST_F(MultivariateTool, EachHandsMenuRefreshesOnceAfterAnAssignment) {
  StartFromXYZ();
  // Only the other hand's flag when nothing else follows (no axis for y).
  Choose("y", "0", true);
  EXPECT_EQ(Plot()->GetMenuRefreshFlags(), std::make_pair(false, true));
  Choose("y", "2", false);
  // The plot refresh asks both menus.
  EXPECT_EQ(Plot()->GetMenuRefreshFlags(), std::make_pair(true, true));
  // Both hands hold the tool: one frame refreshes each menu once.
  EXPECT_EQ(Selection("y", true), 0);
  Frame();
  EXPECT_EQ(Plot()->GetMenuRefreshFlags(), std::make_pair(false, false));
  EXPECT_EQ(Selection("y", true), 2);
  EXPECT_EQ(Selection("y", false), 2);
  // Only the primary hand's flag: the secondary menu's stays as it was.
  const bool first[2] = {true, false};
  Plot()->SetMenuRefreshFlags(first);
  Plot()->SetAxisIndex(3, 1);  // w to axis 2 behind the menus' backs
  Frame();
  EXPECT_EQ(Selection("w", true), 2);
  // The axes have changed, yet without its flag the secondary menu is not touched and goes on
  // showing no axis for w.
  EXPECT_EQ(Selection("w", false), 0);
}

TEST_F(MultivariateTool, PointsAfterAnAxisChangeMatchTheCsvColumns) {
  StartFromXYZ();
  Choose("w", "1");  // axes w, y, z
  ASSERT_EQ(Plot()->GetAxisIndices(), glm::ivec4(3, 1, 2, -1));
  const fs::path script = dir.Path() / "scaled.py";
  // The script scales each column to the range 0 to 1 by its own minimum and maximum, as the plot
  // does. The rows are numbered in text order: 0, 1, 10, 11 and so on, so key 2 belongs to row 10.
  VelmoraTest::WriteFileBytes(script,
                              "import csv, sys\n"
                              "rows = list(csv.DictReader(open(sys.argv[1], newline='')))\n"
                              "cols = {k: [float(r[k]) for r in rows] for k in ('w', 'y', 'z')}\n"
                              "# The store numbers the rows again in the text order of\n"
                              "# their first keys (\"10\" before \"2\").\n"
                              "order = sorted(str(i) for i in range(len(rows)))\n"
                              "for key, first in enumerate(order):\n"
                              "    i = int(first)\n"
                              "    out = [str(key)]\n"
                              "    for k in ('w', 'y', 'z'):\n"
                              "        lo, hi = min(cols[k]), max(cols[k])\n"
                              "        out.append(repr((cols[k][i] - lo) / (hi - lo)))\n"
                              "    print(' '.join(out))\n");
  const VelmoraTest::CommandResult python =
      VelmoraTest::RunCommand("/usr/bin/python3 '" + script.string() + "' '" + csv.string() + "'");
  ASSERT_EQ(python.status, 0);
  std::istringstream lines(python.output);
  std::map<std::string, glm::vec3> expected;
  std::string key;
  glm::vec3 p;
  while (lines >> key >> p.x >> p.y >> p.z) expected[key] = p;
  // Checked before the comparison, so that a script which printed too little fails here and not as
  // a missing key.
  ASSERT_EQ(expected.size(), 20u);
  const auto& points = Plot()->GetPoints();
  ASSERT_EQ(points.size(), 20u);
  for (const auto& point : points) {
    SCOPED_TRACE(point.key);
    // Has to come before the lookups below, because operator[] on the map would insert a zero
    // vector for an unknown key.
    ASSERT_TRUE(expected.count(point.key));
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(point.position[a], expected[point.key][a], 1e-5f);
  }
}

TEST_F(MultivariateTool, SourceSwitchesWrapAndTheBuiltMenuKeepsItsOwnLastLabel) {
  EXPECT_EQ(SourceText(), "Annotation");
  // The sources are numbered from 0, none, to 3. Annotation is 1, so one step back reaches none,
  // and its plot leaves the scene's group.
  Menu()->OnEvent(Action("previous_source"));
  EXPECT_EQ(project->GetCurrentMultivariateDataSource(), MVD::NONE);
  EXPECT_EQ(SourceText(), "None");
  EXPECT_FALSE(InDefaultGroup(Plot(MVD::ANNOTATION)));
  // From 0 back to 3.
  Menu()->OnEvent(Action("previous_source"));
  EXPECT_EQ(project->GetCurrentMultivariateDataSource(), MVD::MASK_ANNOTATION);
  EXPECT_EQ(SourceText(), "Mask Annotation");
  // The choice also goes into the shared world state, where other participants can read it.
  EXPECT_EQ(core->GetWorldState()->GetRecordValue<uint8_t>(StateSync::RecordOffset::MVDSource),
            MVD::MASK_ANNOTATION);
  EXPECT_TRUE(project->GetOctree()->GetCountVolume());
  // The switch just marks the menu for rebuilding; the frame does the work. Until then the built
  // source lags behind the project's current one.
  EXPECT_TRUE(Menu()->GetRebuildPending());
  Frame();
  EXPECT_FALSE(Menu()->GetRebuildPending());
  EXPECT_EQ(Menu()->GetBuiltSource(), MVD::MASK_ANNOTATION);
  // A freshly built menu takes its label from another place than the switch does, so the text for
  // the same source 3 differs; both spellings are fixed here.
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  EXPECT_EQ(SourceText(), "Masks Annotations");
  // And on past 3 to 0.
  Menu()->OnEvent(Action("next_source"));
  EXPECT_EQ(project->GetCurrentMultivariateDataSource(), MVD::NONE);
  Menu()->OnEvent(Action("next_source"));
  EXPECT_EQ(SourceText(), "Annotation");
  EXPECT_TRUE(InDefaultGroup(Plot(MVD::ANNOTATION)));
}

TEST_F(MultivariateTool, TwelveVariablesMakeTwelveItemsOneHundredSeventyFivePointsApart) {
  std::string text = "";
  // The header reads v1 to v12, and the cell in row r and column c holds r * 12 + c, so no column
  // is constant.
  for (int c = 0; c < 12; ++c) text += (c ? ",v" : "v") + std::to_string(c + 1);
  text += "\n";
  for (int row = 0; row < 5; ++row) {
    for (int c = 0; c < 12; ++c) text += (c ? "," : "") + std::to_string(row * 12 + c);
    text += "\n";
  }
  VelmoraTest::WriteFileBytes(csv, text);
  CloseProject();
  {
    ProjectIO::Project stored = ProjectIO::OpenProject((dir.Path() / ProjectName()).string());
    ASSERT_TRUE(stored.ImportMultivariateDataCSV(stored.GetCurrentExperiment(), csv.string()));
  }
  OpenProject();
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  ScrollWindow* list = List();
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetChildren().size(), 12u);
  // Twelve items of 175 points each.
  EXPECT_FLOAT_EQ(list->GetScrollingLength(), 2100.0f);
  EXPECT_FLOAT_EQ(list->GetSnapInterval(), 175.0f);
  for (size_t k = 0; k < 12; ++k) {
    GUIWidget* item = list->GetChildren()[k];
    const std::string name = "v" + std::to_string(k + 1);
    EXPECT_EQ(item->GetName(), name);
    // The item and the child inside it that carries the position share the variable's name, so the
    // search goes through the direct children instead of asking for the first match.
    GUIWidget* root = nullptr;
    for (GUIWidget* child : item->GetChildren())
      if (child->GetName() == name) root = child;
    ASSERT_NE(root, nullptr) << "item_root renamed " << name;
    float top = -1.0f;
    for (const AnchorTerm& term : root->GetAnchors())
      if (term.kind == AnchorTerm::TOP) top = term.value;
    EXPECT_FLOAT_EQ(top, 175.0f * static_cast<float>(k));
    auto* number = dynamic_cast<Label*>(item->FindChild("var_number"));
    ASSERT_NE(number, nullptr);
    EXPECT_EQ(number->GetText(), std::to_string(k + 1) + "/12");
    auto* radio = dynamic_cast<RadioButton*>(item->FindChild("radio_button"));
    ASSERT_NE(radio, nullptr);
    EXPECT_EQ(radio->GetAction(), "var_" + name);
    EXPECT_EQ(radio->GetCount(), 5);
    // By default the first four columns take the four axes: v1 shows option 1 and v4 option 4,
    // while v5 and the rest show option 0.
    EXPECT_EQ(radio->GetSelectedIndex(), k < 4 ? static_cast<int>(k) + 1 : 0);
  }
}

TEST_F(MultivariateTool, TheRadialButtonFollowsThePlotAndTheToolIsRestrictedWithoutData) {
  EXPECT_EQ(Logic()->GetUpLabel(), "Hide Scatter Plot");
  EXPECT_FALSE(Logic()->IsRestricted());
  // The logic is asked directly: the radial menu comes first in the queue.
  EXPECT_FALSE(Logic()->OnButtonPress(right, left, kTouchpad))
      << "the press goes on to later components";
  ASSERT_TRUE(Logic()->GetUpCallback());
  // The callback toggles the plot's visibility but leaves the stored label alone; the label
  // follows at the next touchpad press.
  Logic()->GetUpCallback()();
  EXPECT_FALSE(Plot()->IsVisible());
  // This press has to reach the logic before the radial menu, which may take it. That is what the
  // changed priority in Document() provides.
  Press(right, kTouchpad);  // through the tool chain
  Release(right, kTouchpad);
  EXPECT_EQ(Logic()->GetUpLabel(), "Show Scatter Plot");
  EXPECT_EQ(HandTool(true)->GetRadialMenu()->GetButtonLabel(kUp), "Show Scatter Plot");
  const auto show = Logic()->GetUpCallback();
  // The callback keeps its plot even when the project's map lets it go.
  const std::weak_ptr<MVD::Visualization> weak = Plot();
  show();
  EXPECT_TRUE(weak.lock()->IsVisible());
  // A source without a visualization clears the button.
  project->GetMultivariateDataMap().erase(MVD::ANNOTATION);
  // The press looks the plot up again. With none for the current source, label and callback are
  // both emptied, so nothing can act on the old plot.
  Logic()->OnButtonPress(right, left, kTouchpad);
  EXPECT_EQ(Logic()->GetUpLabel(), "");
  EXPECT_FALSE(Logic()->GetUpCallback());
  // The pointer marker: one glow point at the tip.
  Frame();
  bool marked = false;
  // The frame's points lie in one shared buffer, so the marker is found by its colour and size.
  // The size is compared with a tolerance because it is a float.
  for (uint32_t index : Renderer().GetPointIndices()) {
    const GeometryVertex& v = Renderer().GetVertices()[index];
    if (v.color[0] == 76 && v.color[1] == 157 && v.color[2] == 189 && v.color[3] == 100 &&
        std::fabs(v.size - 0.002f) < 1e-7f)
      marked = true;
  }
  EXPECT_TRUE(marked);
  // No columns in any source: restricted; no project: restricted.
  for (auto& [source, plot] : project->GetMultivariateDataMap()) plot->SetData(MVD::Dataset());
  EXPECT_TRUE(Logic()->IsRestricted());
  CloseProject();
  EXPECT_TRUE(Logic()->IsRestricted());
  Menu()->OnEvent(Action("next_source"));  // nothing without a project
  Frame();
  // Without a project the frame leaves both menu parts empty: no source name and no items.
  EXPECT_EQ(SourceText(), "");
  EXPECT_TRUE(List()->GetChildren().empty());
}

TEST_F(MultivariateTool, AFewColumnsFewerThanTheAxesAndASourceWithoutPlotAreHandled) {
  VelmoraTest::WriteFileBytes(csv, "a,b,c\n1,2,3\n4,5,9\n2,8,1\n");
  CloseProject();
  {
    ProjectIO::Project stored = ProjectIO::OpenProject((dir.Path() / ProjectName()).string());
    ASSERT_TRUE(stored.ImportMultivariateDataCSV(stored.GetCurrentExperiment(), csv.string()));
  }
  OpenProject();
  ASSERT_NE(Menu()->BuildMenu(), nullptr);
  EXPECT_EQ(List()->GetChildren().size(), 3u);
  // Three columns fill the first three axes and the fourth stays at -1.
  EXPECT_EQ(Plot()->GetAxisIndices(), glm::ivec4(0, 1, 2, -1));
  Choose("a", "4");
  // Column a leaves the first axis for the fourth, which was empty, so nothing moves the other way
  // and the first axis is left at -1.
  EXPECT_EQ(Plot()->GetAxisIndices(), glm::ivec4(-1, 1, 2, 0));
  Frame();
  EXPECT_EQ(Selection("a"), 4);
  // The next source has no visualization: no variables, no crash.
  project->GetMultivariateDataMap().erase(MVD::MASK_STATISTICS);
  Menu()->OnEvent(Action("next_source"));
  Frame();
  // The choice has no plot to act on; the source chosen before must still be in force afterwards.
  Choose("a", "1");
  EXPECT_EQ(project->GetCurrentMultivariateDataSource(), MVD::MASK_STATISTICS);
}

// What the user sees: the menu in the hand's tool-menu view, written to
// build/tests/multivariate_menu.png.
TEST_F(MultivariateTool, TheMenuShowsTheSourceAndTheVariables) {
  MenuStateMachine* menus = core->GetMenuStateMachine();
  ASSERT_NE(menus, nullptr);
  // The state machine is given the toolchain and the tool before the menu is opened, and its tick
  // runs before the frame, so that DrawAll() finds the tool's menu in place.
  menus->SetToolchain(toolchain);
  menus->SetTool(true, "MultivariateData");
  menus->SetIsMenuOpen(true);
  menus->OnTick(0.016f);
  Frame();
  driver->GetApp()->DrawAll();
  SB::FBO* target = core->GetVirtualDisplay()->GetFrameBuffer(4);
  ASSERT_NE(target, nullptr);
  int width = 0, height = 0;
  target->GetSize(width, height);
  ASSERT_GT(width * height, 0);
  const VelmoraTest::Image image = ReadScreen(target, width, height);
  ASSERT_TRUE(VelmoraTest::WritePNG(
      (fs::path(VELMORA_TEST_BINARY_DIR) / "tests" / "multivariate_menu.png").string(), image));
  EXPECT_EQ(SourceText(), "Annotation");
  // Four chosen options (x, y, z, w on axes 1 to 4) in the accent colour,
  // each box about 40 pixels square, and no more: the other sixteen are
  // inactive.
  int accent = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const uint8_t* p = image.At(x, y);
      // Counts bluish pixels: low red, medium to high green, high blue.
      if (p[0] < 80 && p[1] > 90 && p[2] > 170) ++accent;
    }
  // A box of about 40 by 40 has 1600 pixels, so four have about 6400. The limits are boxes of 30
  // by 30 and 50 by 50, 3600 and 10000 in total; one active option too many on each item would
  // exceed the upper one.
  EXPECT_GT(accent, 4 * 900);
  EXPECT_LT(accent, 4 * 2500);
}

// ---- Swipe movement steps ----

class SwipeSteps : public MultivariateTool {
 public:
  // Adds a step handler for each hand and places controller, anchor and world at uneven values, so
  // that a direction or offset left out of a calculation changes the result.
  void SetUp() override {
    MultivariateTool::SetUp();
    if (!driver) return;
    // The handlers are made here from the raw tool pointer and driven directly, without swipe
    // events. They do not own the tool, which has to live as long as they are used.
    handler = std::make_unique<SwipeMovementHandler>(HandTool(true).get());
    secondary = std::make_unique<SwipeMovementHandler>(HandTool(false).get());
    // Pointing along -y, tilted; the controller away from the viewer.
    right->SetOrientation(glm::rotate(glm::mat4(1.0f), 0.4f, glm::vec3(1, 0, 0)));
    right->SetPosition(glm::vec3(0.3f, 0.2f, 1.1f));
    world->SetAnchor(glm::vec3(-0.1f, 0.5f, 1.6f));
    world->SetRotation(0.3f);
    world->SetOffset(glm::vec3(1.0f, -2.0f, 0.5f));
  }
  glm::vec3 Forward() const {
    // The third column is the pointer's z axis in world space. The pointer points along its
    // negative z, so the direction of flight is the opposite of this vector.
    return glm::normalize(glm::vec3(world->Multiply(right->GetPointerTransform())[2]));
  }
  float Distance() const {
    // The distance in world space between the viewer's anchor and the controller. It sets the
    // flight speed: at full speed one such distance is covered per second.
    return glm::length(world->GetTransformedAnchor() - world->TransformPoint(right->GetPosition()));
  }

  std::unique_ptr<SwipeMovementHandler> handler, secondary;
};

TEST_F(SwipeSteps, FlightRampsFromStandstillToTheAnchorDistancePerSecond) {
  const float dt = 0.011f;
  glm::vec3 before = world->GetOffset();
  const glm::vec3 f = Forward();
  const float d = Distance();
  ASSERT_GT(d, 0.1f);
  handler->FlyStep(dt);
  EXPECT_FLOAT_EQ(handler->GetFlyTimer(), dt);
  const glm::vec3 first = before - world->GetOffset();
  // The speed factor is half the timer's value. After the first step of 0.011 s it is 0.0055, and
  // the offset changes by that share of the distance times dt.
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(first[a], f[a] * d * dt * 0.5f * dt, 1e-7f);
  // Past 2 s once, then held at 2: full speed.
  handler->SetFlyTimer(1.995f);
  handler->FlyStep(dt);
  // The limit is applied at the start of a step: 1.995 + 0.011 leaves 2.006 standing, and the next
  // step brings it back to 2.
  EXPECT_FLOAT_EQ(handler->GetFlyTimer(), 1.995f + dt);
  before = world->GetOffset();
  handler->FlyStep(dt);
  EXPECT_FLOAT_EQ(handler->GetFlyTimer(), 2.0f);
  const glm::vec3 full = before - world->GetOffset();
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(full[a], f[a] * d * dt, 1e-6f);
  // `full` is the old offset minus the new one, so it is the reverse of the movement. A dot
  // product of -1 with -f means that the offset itself moved along the pointing direction.
  EXPECT_NEAR(glm::dot(glm::normalize(full), -f), -1.0f, 1e-5f) << "moves along the pointer";
  // The controller at the anchor: d = 0, no move.
  right->SetPosition(glm::vec3(-0.1f, 0.5f, 1.6f));
  before = world->GetOffset();
  handler->FlyStep(dt);
  // Exact equality: with no distance the step must add zero, not a rounding remainder or a NaN.
  EXPECT_EQ(world->GetOffset(), before);
}

TEST_F(SwipeSteps, ASnapTurnKeepsTheAnchorWhereItWasAndObeysTheSettings) {
  struct Case {
    bool right;
    float change;
  };
  // A turn to the right lowers the angle by 45 degrees and one to the left raises it by the same
  // amount, both in radians.
  for (const Case c : {Case{true, -0.7853982f}, Case{false, 0.7853982f}}) {
    SCOPED_TRACE(c.right ? "right" : "left");
    const float angle = world->GetRotation();
    const glm::vec3 anchor = world->GetTransformedAnchor();
    handler->SnapTurn(c.right);
    EXPECT_FLOAT_EQ(world->GetRotation(), angle) << "nothing moves before the glide";
    EXPECT_TRUE(world->IsAnimating());
    // Twelve updates of 0.01 s are enough for the glide to finish, which the check below confirms.
    for (int frame = 0; frame < 12; ++frame) world->Update(0.01f);
    EXPECT_FALSE(world->IsAnimating());
    EXPECT_NEAR(world->GetRotation(), angle + c.change, 1e-6f);
    const glm::vec3 after = world->GetTransformedAnchor();
    // Turning alone would swing the anchor around the origin, so the glide has to change the
    // offset along with the angle.
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(after[a], anchor[a], 1e-5f);
  }
  // Each refusal leaves angle and offset alone.
  auto refused = [&](const char* why) {
    SCOPED_TRACE(why);
    const float angle = world->GetRotation();
    const glm::vec3 offset = world->GetOffset();
    handler->SnapTurn(true);
    // One step of 0.2 s is longer than a whole glide, so a turn that had been started would be
    // complete by now.
    world->Update(0.2f);
    EXPECT_EQ(world->GetRotation(), angle);
    EXPECT_EQ(world->GetOffset(), offset);
  };
  ConfigManager::SetBoolVariable("demoMode", true);
  refused("demo mode");
  // Each condition is lifted before the next is set, so that a refusal has one cause.
  ConfigManager::SetBoolVariable("demoMode", false);
  core->GetWorldState()->SetIsMirrorModeEnabled(true);
  refused("mirror mode");
  core->GetWorldState()->SetIsMirrorModeEnabled(false);
  ConfigManager::SetBoolVariable("primarySwipeToRotate", false);
  refused("primary hand's setting off");
  // The other hand reads its own setting.
  const float angle = world->GetRotation();
  // The primary hand's setting is still off here, so the turn shows that the secondary hand does
  // not read it.
  secondary->SnapTurn(false);
  world->Update(0.2f);
  EXPECT_NEAR(world->GetRotation(), angle + 0.7853982f, 1e-6f);
  ConfigManager::SetBoolVariable("secondarySwipeToRotate", false);
  const float held = world->GetRotation();
  secondary->SnapTurn(false);
  world->Update(0.2f);
  EXPECT_EQ(world->GetRotation(), held);
  // The settings are static and would stay switched off for tests that run later in the same
  // process.
  ConfigManager::SetBoolVariable("primarySwipeToRotate", true);
  ConfigManager::SetBoolVariable("secondarySwipeToRotate", true);
}

TEST_F(SwipeSteps, TheFlyLineRunsHalfAUnitAheadOfThePointerAndFades) {
  // The phase is shared by the dashed lines drawn in this process, so it is set to 0 here for the
  // dashes to start at the pointer.
  DashedLinePhase() = 0.0f;
  // Clears what earlier drawing left in the renderer, so that the indices below belong to this
  // line alone.
  Renderer().Clear(false);
  handler->DrawFlyLine(0.0f);
  const auto& lines = Renderer().GetLineIndices();
  const auto& vertices = Renderer().GetVertices();
  // Two indices per dash. The ninth starts at 0.48 and is cut at 0.5, because a full dash of 0.03
  // would reach 0.51.
  ASSERT_EQ(lines.size(), 2u * 9u) << "dashes at 0, 0.06, ... 0.48 of 0.5";
  const glm::vec3 start = world->TransformPoint(right->GetPointerPosition());
  const glm::vec3 first = vertices[lines[0]].position;
  for (int a = 0; a < 3; ++a) EXPECT_NEAR(first[a], start[a], 1e-6f);
  // The fade multiplies 255 by the length still ahead and by the whole length: 255 * 0.5 * 0.5 is
  // 63.75, cut to 63. At the end nothing lies ahead, which gives 0.
  EXPECT_EQ(vertices[lines[0]].color[3], 63);
  EXPECT_EQ(vertices[lines[0]].color[1], 255);
  const glm::vec3 last = vertices[lines.back()].position;
  EXPECT_NEAR(glm::distance(last, start - 0.5f * Forward()), 0.0f, 1e-6f);
  EXPECT_EQ(vertices[lines.back()].color[3], 0);
  EXPECT_FLOAT_EQ(vertices[lines[0]].size, 0.005f);
}

// ---- Dashed lines (no engine) ----

struct DashLine {
  std::vector<glm::vec3> points;  // two per dash
  std::vector<int> alphas;
};

DashLine Draw(const glm::vec3& from, const glm::vec3& to, float phase, float phaseSpeed, bool fade,
              int alpha = 200) {
  // A renderer of its own keeps these tests free of the engine, and it holds nothing but this
  // line.
  GeometryRenderer renderer;
  // The phase outlives the call, so it is set before each drawing; the tests read the value it was
  // left at afterwards.
  DashedLinePhase() = phase;
  DrawDashedLine(renderer, from, to, 0.01f, glm::ivec4(10, 20, 30, alpha), phaseSpeed, fade);
  DashLine line;
  // The indices are followed, not the vertex array, so points come out in pairs: start and end of
  // the first dash, then of the next.
  for (uint32_t index : renderer.GetLineIndices()) {
    line.points.push_back(renderer.GetVertices()[index].position);
    line.alphas.push_back(renderer.GetVertices()[index].color[3]);
  }
  return line;
}

// numpy's own dash table for the line: the expected endpoints, each within
// float rounding (4e-6 per unit of length) of the drawn ones; "ok" or what differs.
std::string CheckWithNumpy(const DashLine& line, const glm::vec3& from, const glm::vec3& to,
                           float phase) {
  VelmoraTest::TempDir dir;
  std::ostringstream drawn;
  // Nine significant digits bring a float back unchanged from text, so writing the points out adds
  // no error of its own.
  drawn.precision(9);
  for (const glm::vec3& p : line.points) drawn << p.x << " " << p.y << " " << p.z << "\n";
  VelmoraTest::WriteFileBytes(dir / "drawn.txt", drawn.str());
  std::ostringstream script;
  script.precision(9);
  // The script builds the same line from its rules: a dash and a gap of 0.03 each, a partial dash
  // first if the phase lies in the gap's half of the period, a return to 0 above 0.06 and at most
  // 50 regular dashes. The shapes are compared first, since subtracting arrays of different shapes
  // would fail.
  script << "import numpy as np\n"
         << "a = np.array([" << from.x << "," << from.y << "," << from.z << "])\n"
         << "b = np.array([" << to.x << "," << to.y << "," << to.z << "])\n"
         << "phase = " << phase << "\n"
         << "L = np.linalg.norm(b - a); n = (b - a) / L\n"
         << "want = []\n"
         << "if 0.03 < phase <= 0.06: want += [a, a + (phase - 0.03) * n]\n"
         << "if phase > 0.06: phase = 0.0\n"
         << "starts = [phase + 0.06 * k for k in range(50) if phase + 0.06 * k <= L + 1e-6]\n"
         << "for t in starts: want += [a + t * n, a + min(t + 0.03, L) * n]\n"
         << "want = np.array(want)\n"
         << "got = np.loadtxt('" << (dir / "drawn.txt").string() << "', ndmin=2)\n"
         << "if got.shape != want.shape: print('shape', got.shape, want.shape)\n"
         << "elif np.abs(got - want).max() > 4e-6 * max(1.0, L): print('max', np.abs(got - "
            "want).max())\n"
         << "else: print('ok')\n";
  VelmoraTest::WriteFileBytes(dir / "check.py", script.str());
  const auto result =
      VelmoraTest::RunCommand("/usr/bin/python3 '" + (dir / "check.py").string() + "' 2>&1");
  // Drops the trailing line feed. For empty output the search gives npos, and adding 1 wraps it to
  // 0, so the result is an empty string and not an exception.
  return result.output.substr(0, result.output.find_last_not_of('\n') + 1);
}

TEST(DashedLine, DashesFollowThePhaseAndEndAtTheLinesEnd) {
  const glm::vec3 from(0.1f, 0.2f, 0.3f);
  const glm::vec3 to = from + glm::vec3(0.2f, 0.0f, 0.0f);
  struct Case {
    const char* what;
    float phase;  // before the call
    float speed;  // phaseSpeed: the phase moves by speed * 0.01
    float drawn;  // the phase the dashes start from
    size_t dashes;
  };
  // Worked through for the length 0.2: phase 0.04 moves by 0.5 * 0.01 to 0.045, and full dashes
  // start at 0.045, 0.105 and 0.165. Phase 0.059 moves to 0.061, past 0.06, and becomes 0. Phase
  // 0.025 gives starts at 0.025, 0.085 and 0.145, as 0.205 lies beyond the end.
  const Case cases[] = {
      {"phase 0: [0, 0.03], [0.06, 0.09], ..., [0.18, 0.2]", 0.0f, 0.0f, 0.0f, 4},
      {"phase 0.045: the partial dash [0, 0.015] first", 0.04f, 0.5f, 0.045f, 1 + 3},
      {"past 0.06 the phase starts again at 0", 0.059f, 0.2f, 0.0f, 4},
      {"phase 0.025", 0.025f, 0.0f, 0.025f, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DashLine line = Draw(from, to, c.phase, c.speed, false);
    EXPECT_EQ(line.points.size(), 2 * c.dashes);
    EXPECT_EQ(CheckWithNumpy(line, from, to, c.drawn), "ok");
    // The advanced phase is kept for the next call, which is what makes the dashes appear to move
    // from frame to frame.
    EXPECT_FLOAT_EQ(DashedLinePhase(), c.drawn);
    for (int alpha : line.alphas) EXPECT_EQ(alpha, 200) << "fade off keeps the alpha";
  }
  // The partial dash keeps the colour's alpha while the others fade.
  const DashLine faded = Draw(from, to, 0.04f, 0.5f, true, 77);
  // Four dashes with two ends each, the partial one included.
  ASSERT_EQ(faded.alphas.size(), 8u);
  EXPECT_EQ(faded.alphas[0], 77);
  EXPECT_EQ(faded.alphas[1], 77);
  // The first regular dash starts at 0.045: 255 * 0.155 * 0.2 is about 7.9, cut to 7.
  EXPECT_EQ(faded.alphas[2], static_cast<int>(255.0f * (0.2f - 0.045f) * 0.2f));
  EXPECT_EQ(faded.alphas.back(), 0);
}

TEST(DashedLine, LongLinesStopAtFiftyDashesAndLongerOnesAreNotCutByRounding) {
  const glm::vec3 from(-1.3f, 0.7f, 2.1f);
  struct Case {
    float length;
    size_t dashes;
  };
  // A dash starts every 0.06: 2.475 / 0.06 is 41.25, so 42 dashes start, and 1.7 gives 29. A
  // length of 3 would have a 51st start exactly at its end, and 5 would have 84; both stop at 50.
  for (const Case c : {Case{5.0f, 50}, Case{3.0f, 50}, Case{2.475f, 42}, Case{1.7f, 29}}) {
    SCOPED_TRACE(c.length);
    const glm::vec3 to = from + c.length * glm::normalize(glm::vec3(0.3f, -0.8f, 0.52f));
    const DashLine line = Draw(from, to, 0.0f, 0.0f, false);
    EXPECT_EQ(line.points.size(), 2 * c.dashes);
    EXPECT_EQ(CheckWithNumpy(line, from, to, 0.0f), "ok");
    // The two shorter lines end inside a dash: for 2.475 the last one starts at 2.46 and is cut at
    // the end point, which must be hit exactly. The capped lines stop at 2.97.
    if (c.length < 3.0f) {
      EXPECT_EQ(line.points.back(), to) << "the last dash ends at the line's end";
    }
  }
  // Faded alphas stay within a byte on a long line.
  const DashLine faded = Draw(from, from + glm::vec3(3.0f, 0.0f, 0.0f), 0.0f, 0.0f, true);
  // By the fade formula the start would get 255 * 3 * 3 = 2295, so the value has to be limited
  // before it goes into a byte.
  EXPECT_EQ(faded.alphas.front(), 255);
}

TEST(DashedLine, AZeroLengthLineDrawsNothingButThePhaseMoves) {
  const glm::vec3 p(0.5f, 0.5f, 0.5f);
  // The direction of a line without length cannot be normalised, so nothing is drawn. The phase
  // still moves by 0.5 * 0.01, from 0.01 to 0.015, and later lines keep their rhythm.
  const DashLine none = Draw(p, p, 0.01f, 0.5f, true);
  EXPECT_TRUE(none.points.empty());
  EXPECT_FLOAT_EQ(DashedLinePhase(), 0.015f);
  // A NaN end point makes the length NaN, and comparisons with NaN are false. The line has to be
  // turned away all the same.
  const DashLine nan = Draw(p, glm::vec3(NAN, 0.0f, 0.0f), 0.0f, 0.0f, true);
  EXPECT_TRUE(nan.points.empty());
}

// ---- Camera and ray-caster callbacks ----

class CaptureCallbacks : public AnnotationToolRig::ToolsInEngine {
 public:
  const char* ToolName() const override { return "Camera"; }
  std::string Document() const override {
    // Both tools are in the document, so the class derived for the ray caster can reuse it and
    // change just the tool name.
    return AnnotationToolRig::ToolsDocument({"Camera", "RayCaster"}, DefaultScene);
  }
  const char* ProjectName() const override { return "captures"; }

  void SetUp() override {
    AnnotationToolRig::ToolsInEngine::SetUp();
    if (!driver) return;
    // Asked for after the engine is up. The folder is created here because several tests put files
    // into it themselves.
    pictures = SB::FileSystem::GetAbsolutePath("", SB::Location::UserPictures).string();
    fs::create_directories(pictures);
    // A noisy picture around one colour, 16 by 12.
    picture = Raster(Raster::RGBA8, glm::ivec3(16, 12, 1));
    std::mt19937 random(3);
    std::uniform_int_distribution<int> noise(-10, 10);
    uint8_t* data = picture.GetData();
    for (int i = 0; i < 16 * 12; ++i) {
      // The noise stays within 10 of each base value, so no channel can leave the range of a byte
      // and wrap around.
      data[4 * i + 0] = static_cast<uint8_t>(200 + noise(random));
      data[4 * i + 1] = static_cast<uint8_t>(40 + noise(random));
      data[4 * i + 2] = static_cast<uint8_t>(90 + noise(random));
      data[4 * i + 3] = 255;
    }
    // The derived ray-caster fixture holds another tool in this hand, and there is no camera logic
    // to give the picture to.
    if (CameraToolLogic* camera = Camera()) camera->SetCapturedPicture(picture);
    core->GetS3Handler()->SetAccountID("store-7");
  }
  CameraToolLogic* Camera() const { return HandTool(true)->FindComponent<CameraToolLogic>(); }
  // A request with both areas allowed. The tests change single fields of it, and so exercise the
  // upload without going through SavePhoto().
  SavedPhotoUpload Upload(const std::string& path) const {
    SavedPhotoUpload upload;
    upload.path = path;
    upload.toUserArea = true;
    upload.toClassArea = true;
    upload.classCode = "class-3";
    upload.adminId = "admin-9";
    upload.accountId = core->GetS3Handler()->GetAccountID();
    Core* engine = core;
    // The upload may run on a worker, while the storage queue is touched on the main thread, so
    // adding the entry is itself passed on as a task. The lambda holds copies of path and key,
    // since the references are gone by the time it runs.
    upload.queue = [engine](const std::string& local, const std::string& key) {
      TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>(
          [engine, local, key] { engine->GetS3Handler()->AddUploadTask(local, key, {}, {}); }));
    };
    upload.waitSeconds = 60.0;
    return upload;
  }
  // The keys queued so far (the uploads reach the queue on the engine
  // thread).
  std::vector<std::string> Keys() const {
    // Runs the waiting main-thread tasks first; without that, uploads that have already finished
    // waiting would not show in the list.
    TaskManager::GetInstance()->Update();
    std::vector<std::string> keys;
    for (const auto& task : core->GetS3Handler()->GetUploadTasks()) keys.push_back(task.key);
    return keys;
  }
  static std::time_t December13() {
    std::tm t{};
    // tm counts years from 1900 and months from 0, so 11 is December. The zero initialisation
    // leaves the seconds at 0, and -1 lets mktime work out daylight saving. The time is local, as
    // is the one in the file name.
    t.tm_year = 2026 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 13;
    t.tm_hour = 10;
    t.tm_min = 15;
    t.tm_isdst = -1;
    return std::mktime(&t);
  }

  fs::path pictures;
  Raster picture;
};

TEST_F(CaptureCallbacks, APhotoSavedWithoutAProjectIsNamedByItsTimeAndUploadedAsTheFlagsAllow) {
  CloseProject();
  // A fixed clock makes the file name predictable.
  Camera()->SetClock(&December13);
  UserAuthenticator* user = core->GetUserAuthenticator();
  // The upload needs the login, and the class area also needs a joined class with its code.
  // Logging out further down shows that the photo is then still saved but no longer queued.
  user->SetIsLoggedIn(true);
  user->SetAdminID("admin-9");
  core->GetVRSelector()->SetAutoBindSteamVR(true);
  core->GetCloudXRConcierge()->SetIdentity("machine", "class-3");
  core->GetCloudXRConcierge()->SetHasJoinedClass(true);
  ASSERT_TRUE(Camera()->SavePhoto());
  EXPECT_EQ(Camera()->GetLastSavedPath(), "2026-12-13_10-15-00.png");
  // The picture is written and its upload prepared in the background. After the wait the queue
  // entries still stand in the main-thread tasks, which Keys() runs.
  TaskManager::GetInstance()->WaitForAll();
  const fs::path file = pictures / "2026-12-13_10-15-00.png";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(VelmoraTest::RunCommand("pngcheck -q '" + file.string() + "'").status, 0);
  // The class area first, then the user's.
  EXPECT_EQ(Keys(), (std::vector<std::string>{"class-3/store-7/2026-12-13_10-15-00.png",
                                              "admin-9/store-7/2026-12-13_10-15-00.png"}));
  for (const auto& task : core->GetS3Handler()->GetUploadTasks())
    EXPECT_EQ(fs::path(task.path), file);
  // Logged out: nothing more is queued.
  user->SetIsLoggedIn(false);
  ASSERT_TRUE(Camera()->SavePhoto());
  TaskManager::GetInstance()->WaitForAll();
  // The two keys from the first photo are still in the list, so an unchanged count means that
  // nothing was added.
  EXPECT_EQ(Keys().size(), 2u);
}

TEST_F(CaptureCallbacks, UploadKeysFollowTheClassCodeTheAdministratorAndTheFlags) {
  VelmoraTest::WriteFileBytes(pictures / "shot.png", "png bytes");
  fs::create_directories(pictures / "a");
  VelmoraTest::WriteFileBytes(pictures / "a" / "b.png", "png bytes");
  // On Linux the backslash is an ordinary character of the file name, not a folder separator. In
  // the key it becomes an underscore, while a real separator as in a/b.png stays a slash.
  VelmoraTest::WriteFileBytes(pictures / "cards\\shot.png", "png bytes");
  struct Case {
    const char* path;
    const char* classCode;
    const char* admin;
    bool toUser, toClass;
    // In the order in which they are queued, the class area before the user's. With an empty
    // administrator id the user's key begins with the account id.
    std::vector<std::string> keys;
  };
  const Case cases[] = {
      {"shot.png",
       "class-3",
       "admin-9",
       true,
       true,
       {"class-3/store-7/shot.png", "admin-9/store-7/shot.png"}},
      {"shot.png", "class-3", "", true, true, {"class-3/store-7/shot.png", "store-7/shot.png"}},
      {"shot.png", "class-3", "admin-9", false, true, {"class-3/store-7/shot.png"}},
      {"shot.png", "class-3", "admin-9", true, false, {"admin-9/store-7/shot.png"}},
      // No class code: no class-area upload (the key would start with "/").
      {"shot.png", "", "admin-9", true, true, {"admin-9/store-7/shot.png"}},
      {"cards\\shot.png",
       "c",
       "",
       true,
       true,
       {"c/store-7/cards_shot.png", "store-7/cards_shot.png"}},
      {"a/b.png", "", "", true, false, {"store-7/a/b.png"}},
  };
  // The list of queued uploads grows from case to case, so each case compares just the keys added
  // after this position.
  size_t before = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " class '" + c.classCode + "' admin '" + c.admin + "'");
    SavedPhotoUpload upload = Upload(c.path);
    upload.classCode = c.classCode;
    upload.adminId = c.admin;
    upload.toUserArea = c.toUser;
    upload.toClassArea = c.toClass;
    // The return value is the number of uploads handed to the queue, 0 to 2.
    EXPECT_EQ(CameraToolLogic::UploadSavedPhoto(upload), static_cast<int>(c.keys.size()));
    const std::vector<std::string> keys = Keys();
    EXPECT_EQ(std::vector<std::string>(keys.begin() + static_cast<long>(before), keys.end()),
              c.keys);
    before = keys.size();
  }
}

// Over a project the photo becomes a card, whose picture the card manager
// writes into the pictures folder under the project's name; the upload
// waits for it and then queues it under the user's key.
TEST_F(CaptureCallbacks, APhotoOverAProjectIsACardWhosePictureIsUploaded) {
  UserAuthenticator* user = core->GetUserAuthenticator();
  user->SetIsLoggedIn(true);
  user->SetAdminID("");
  core->GetVRSelector()->SetAutoBindSteamVR(true);
  core->GetCloudXRConcierge()->SetHasJoinedClass(false);
  const int cards = core->GetCardManager()->GetSavedCount();
  ASSERT_TRUE(Camera()->SavePhoto());
  EXPECT_EQ(core->GetCardManager()->GetSavedCount(), cards + 1);
  TaskManager::GetInstance()->WaitForAll();
  const std::vector<std::string> keys = Keys();
  // No class was joined, so the user's area is the one target left.
  ASSERT_EQ(keys.size(), 1u);
  // rfind with position 0 looks at the start alone, which makes this a prefix test. The
  // administrator id is empty, so the key starts with the account, followed by the project's name.
  EXPECT_EQ(keys[0].rfind("store-7/captures/", 0), 0u) << keys[0];
  // What follows the account in the key is the file's path below the pictures folder.
  const std::string relative = keys[0].substr(std::string("store-7/").size());
  EXPECT_EQ(relative.substr(relative.size() - 4), ".png");
  const fs::path file = pictures / relative;
  ASSERT_TRUE(fs::exists(file)) << file;
  EXPECT_EQ(VelmoraTest::RunCommand("pngcheck -q '" + file.string() + "'").status, 0);
  for (const auto& task : core->GetS3Handler()->GetUploadTasks())
    EXPECT_EQ(fs::path(task.path), file);
  user->SetIsLoggedIn(false);
  core->GetVRSelector()->SetAutoBindSteamVR(false);
}

// The whole way to the bucket: the engine's own account (read from a cached
// login, as at start-up) and its own cloud-storage queue carry a photo taken
// over a project to the loopback cloud, whose SigV4 checks are botocore's.
class CaptureUploadToCloud : public CaptureCallbacks {
 public:
  void SetUp() override {
    // Comes before the engine's start, because the engine reads its cached login while starting
    // and the account has to come from this cloud.
    ASSERT_TRUE(cloud.Start()) << "the cloud fake did not start";
    CaptureCallbacks::SetUp();
    if (!driver) return;
    cloud.Connect(*core);
  }
  void TearDown() override {
    // The engine goes first, so no upload of its own is still talking to the cloud when that
    // stops.
    CaptureCallbacks::TearDown();
    cloud.Stop();
  }
  // Reading from standard input keeps the file name out of the result. The hash is the text up to
  // the first space.
  static std::string Sha256(const std::filesystem::path& file) {
    const VelmoraTest::CommandResult result =
        VelmoraTest::RunCommand("sha256sum < '" + file.string() + "'");
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output.substr(0, result.output.find(' '));
  }

  ToolTest::LoopbackCloud cloud;
};

TEST_F(CaptureUploadToCloud, APhotoOverAProjectReachesTheBucketByteForByte) {
  UserAuthenticator* user = core->GetUserAuthenticator();
  ASSERT_TRUE(user->IsLoggedIn()) << "the cached login was not read";
  // The base SetUp has set this id as well; the check makes sure that connecting the cloud has
  // left the expected account in place.
  ASSERT_EQ(core->GetS3Handler()->GetAccountID(), "store-7");
  user->SetAdminID("");
  core->GetVRSelector()->SetAutoBindSteamVR(true);
  core->GetCloudXRConcierge()->SetHasJoinedClass(false);
  ASSERT_TRUE(Camera()->SavePhoto());
  TaskManager::GetInstance()->WaitForAll();
  const std::vector<std::string> cardKeys = Keys();
  ASSERT_EQ(cardKeys.size(), 1u);
  const fs::path card = pictures / cardKeys[0].substr(std::string("store-7/").size());
  // The card's file is the source of the copy below, so its absence has to end the test here.
  ASSERT_TRUE(fs::exists(card)) << card;
  // A photo for the class and the administrator too: two keys, one file.
  VelmoraTest::WriteFileBytes(pictures / "cards\\shot.png", VelmoraTest::ReadFileBytes(card));
  EXPECT_EQ(CameraToolLogic::UploadSavedPhoto(Upload("cards\\shot.png")), 2);
  const std::vector<std::string> keys = Keys();
  ASSERT_EQ(keys, (std::vector<std::string>{cardKeys[0], "class-3/store-7/cards_shot.png",
                                            "admin-9/store-7/cards_shot.png"}));
  // The engine's frame step runs the queue until it is empty.
  S3Handler* handler = core->GetS3Handler();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // Runs the queue as the engine's frames would, until no upload is in progress and none waits.
  // The limit of 120 seconds ends a loop that would otherwise hang, and the check after it reports
  // that case.
  do {
    handler->Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while ((handler->GetIsInProgress() || !handler->GetUploadTasks().empty()) &&
           std::chrono::steady_clock::now() < end);
  ASSERT_FALSE(handler->GetIsInProgress()) << "the uploads did not end";
  // The local file for each key, in the same order. The last two keys share one file.
  const fs::path locals[] = {card, pictures / "cards\\shot.png", pictures / "cards\\shot.png"};
  for (size_t i = 0; i < keys.size(); ++i) {
    // The fake keeps an object in a file named after its key, below a folder for the bucket.
    const fs::path stored = cloud.Objects() / S3Handler::kBucket / keys[i];
    ASSERT_TRUE(fs::exists(stored)) << "nothing arrived under " << keys[i];
    EXPECT_EQ(Sha256(stored), Sha256(locals[i])) << keys[i];
    EXPECT_GT(fs::file_size(stored), 0u);
  }
  // One signed PUT per key, and nothing else stored.
  std::ifstream log(cloud.dir.Path() / "requests.jsonl");
  std::string line;
  int puts = 0;
  while (std::getline(log, line)) {
    Json::Value request;
    std::istringstream(line) >> request;
    // Checked for each logged request, so one bad signature fails the test even if a repeated
    // request succeeded later.
    EXPECT_EQ(request["auth"].asString(), "OK") << line;
    if (request["method"].asString() == "PUT") ++puts;
  }
  // Three keys and three PUTs: a retry would raise the count although the stored objects looked
  // right.
  EXPECT_EQ(puts, 3);
  size_t objects = 0;
  for (const auto& entry : fs::recursive_directory_iterator(cloud.Objects()))
    objects += entry.is_regular_file();
  EXPECT_EQ(objects, 3u);
  core->GetVRSelector()->SetAutoBindSteamVR(false);
}

TEST_F(CaptureCallbacks, AnUploadWaitsForItsFileAndGivesUpWithinItsLimit) {
  // Returns at once and leaves the waiting to a background task, so the file can be created
  // afterwards.
  ASSERT_TRUE(Camera()->QueuePhotoUpload("late.png", true, false));
  // However long this takes, the file is not there: nothing goes.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(Keys().empty());
  // A file that exists but is empty may just have been opened by its writer, so the wait must not
  // end here.
  VelmoraTest::WriteFileBytes(pictures / "late.png", "");
  std::this_thread::sleep_for(std::chrono::milliseconds(250));
  EXPECT_TRUE(Keys().empty()) << "an empty file is not yet the photo";
  VelmoraTest::WriteFileBytes(pictures / "late.png", "written");
  TaskManager::GetInstance()->WaitForAll();
  EXPECT_EQ(Keys(), std::vector<std::string>{"store-7/late.png"});
  // A file never written: an error naming it once the limit passes, and the
  // worker is free again.
  VelmoraTest::RecordingSink log;
  SavedPhotoUpload never = Upload("never.png");
  // Called directly, the function waits on this thread, so the limit is kept short. It returns 0
  // and logs the file's name.
  never.waitSeconds = 0.3;
  EXPECT_EQ(CameraToolLogic::UploadSavedPhoto(never), 0);
  EXPECT_TRUE(log.Contains("never.png")) << log.Text();
  // The one key is still that of late.png.
  EXPECT_EQ(Keys().size(), 1u);
  // Nowhere to queue: the task ends without uploading.
  SavedPhotoUpload orphan = Upload("late.png");
  orphan.queue = nullptr;
  EXPECT_EQ(CameraToolLogic::UploadSavedPhoto(orphan), 0);
}

TEST_F(CaptureCallbacks, ShowOnTvPutsThePictureOnTheRoomTvAndSharesItAsAPng) {
  // Offline on purpose: the picture has to appear on the room's screen and in the shared state
  // without a session.
  ASSERT_EQ(core->GetMultiplayerClient()->GetState(), MultiplayerClient::Offline);
  RoomManager* room = core->GetRoom();
  ASSERT_NE(room, nullptr);
  Camera()->ShowPhotoOnRoomDisplay();
  EXPECT_EQ(room->GetDisplayState(), 1);
  EXPECT_FALSE(room->GetKeptRaster().Valid()) << "the room does not keep it";
  // The screen's centre shows the picture's colour.
  SB::FBO* screen = room->GetScreenTarget();
  ASSERT_NE(screen, nullptr);
  uint8_t centre[4] = {0, 0, 0, 0};
  int width = 0, height = 0;
  screen->GetSize(width, height);
  // glReadPixels reads from the framebuffer that is bound, so the screen's target is bound for the
  // call and released afterwards.
  screen->Bind();
  glReadPixels(width / 2, height / 2, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, centre);
  screen->Unbind();
  // The picture's own noise accounts for 10 of the allowed 20; the rest is left for scaling and
  // drawing it on the screen.
  EXPECT_NEAR(centre[0], 200, 20);
  EXPECT_NEAR(centre[1], 40, 20);
  EXPECT_NEAR(centre[2], 90, 20);
  const StateSync::WorldState* state = core->GetWorldState();
  EXPECT_EQ(state->GetSupplementalImageName(), "TVImage.png");
  const SB::FileHandle& image = state->GetSupplementalImage();
  ASSERT_GT(image.GetSize(), 0u);
  VelmoraTest::TempDir out;
  const fs::path png = out / "TVImage.png";
  // The image lies in memory as an encoded file, so its bytes are written out unchanged for the
  // outside tools to read.
  VelmoraTest::WriteFileBytes(png, std::string(image.GetPointerConst(), image.GetSize()));
  EXPECT_EQ(VelmoraTest::RunCommand("pngcheck -q '" + png.string() + "'").status, 0);
  const auto pixels = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import sys; from PIL import Image; "
      "im = Image.open(sys.argv[1]); print(im.mode, im.size[0], im.size[1], "
      "im.convert('RGBA').tobytes().hex())\" '" +
      png.string() + "'");
  ASSERT_EQ(pixels.status, 0);
  std::string hex;
  // Writes the 768 bytes of the original as 1536 hex digits. Equal text then proves the size, the
  // row order, the channel order and that encoding has lost nothing.
  for (int i = 0; i < 16 * 12 * 4; ++i) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02x", picture.GetData()[i]);
    hex += byte;
  }
  EXPECT_EQ(pixels.output, "RGBA 16 12 " + hex + "\n");
}

// Both hands carry the ray-caster tool.
class RayCasterCallbacks : public CaptureCallbacks {
 public:
  const char* ToolName() const override { return "RayCaster"; }
};

TEST_F(RayCasterCallbacks, DeleteClearsTheSavedSitesAndCancelOrNoProjectChangesNothing) {
  RayCaster* caster = project->GetRayCaster();
  ASSERT_NE(caster, nullptr);
  // Two sites with different transforms, so that there is something to delete and a cancelled
  // prompt has something to leave alone.
  caster->AddSite(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
  caster->AddSite(glm::translate(glm::mat4(1.0f), glm::vec3(3.0f, 0.0f, 0.0f)));
  ASSERT_EQ(caster->GetSites().size(), 2u);
  const size_t results = caster->GetResults().size();
  auto* menu = dynamic_cast<RayCasterToolMenuHandler*>(HandTool(true)->GetMenuHandler());
  ASSERT_NE(menu, nullptr);
  menu->OnEvent(Action("deleteSavedSites"));
  EXPECT_EQ(PromptText("promptTitle"), "Delete saved sites?");
  EXPECT_EQ(PromptText("promptLabel"), "This will permanently delete the saved sites.");
  // The event just opens the prompt. The sites may go only in answer to the second option, so the
  // first must leave both lists as they were.
  ChoosePromptOption(1);  // Cancel
  EXPECT_EQ(caster->GetSites().size(), 2u);
  EXPECT_EQ(caster->GetResults().size(), results);
  menu->OnEvent(Action("deleteSavedSites"));
  ChoosePromptOption(2);  // Delete
  EXPECT_TRUE(caster->GetSites().empty());
  EXPECT_TRUE(caster->GetResults().empty());
  // The numbering starts again as well, so a site added after the deletion gets id 0.
  EXPECT_EQ(caster->GetNextSiteId(), 0);
  // Without a project: nothing to do, nothing breaks.
  CloseProject();
  // Called directly, because the prompt is not the subject here: the method itself has to cope
  // with a missing project.
  menu->DeleteSavedSites();
}

}  // namespace
