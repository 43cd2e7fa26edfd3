// The probing tools in a running engine (xvfb-run): the ray caster tool and
// its menu over volume projects on disk (one 1000 voxels wide, one holding a
// tilted bright layer), the DVID slice tool against the Python DVID instance
// on 127.0.0.1 serving a numpy volume and logging every request, and the
// multivariate tool's restriction.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>
#include <glm/geometric.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "AnnotationToolFixture.h"
#include "AnnotationToolRig.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/MultivariateData/Dataset.h"
#include "Foundation/MultivariateData/Visualization.h"
#include "Foundation/RayCaster/RayCaster.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Online/DVIDGrabber.h"
#include "ProjectFileIO/Project.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Histogram.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/DVIDSliceTool/DVIDSliceTool.h"
#include "Toolchain/Components/MultivariateDataTool/MultivariateDataTool.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/RayCasterTool/RayCasterTool.h"
#include "Toolchain/Toolchain.h"
#include "platform/SBGL.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

namespace {

using namespace AnnotationToolRig;
namespace fs = std::filesystem;

std::string ProbeScene(const std::string& tool) {
  return tool == "DVIDSlice" ? "DVIDSliceToolScene" : "DefaultToolScene";
}

// A controller turned so that its -y axis points along `d` (world).
glm::mat4 PointingDown(const glm::vec3& d) {
  const glm::vec3 y = -glm::normalize(d);
  const glm::vec3 helper = std::fabs(y.z) < 0.9f ? glm::vec3(0, 0, 1) : glm::vec3(1, 0, 0);
  const glm::vec3 x = glm::normalize(glm::cross(y, helper));
  const glm::vec3 z = glm::cross(x, y);
  glm::mat4 r(1.0f);
  r[0] = glm::vec4(x, 0);
  r[1] = glm::vec4(y, 0);
  r[2] = glm::vec4(z, 0);
  return r;
}

// Samples of a 2 x 2 ray grid: a result to show.
void GiveResult(RayCaster& caster) {
  std::vector<std::vector<float>> values(4, std::vector<float>(16, 0.0f));
  for (auto& ray : values)
    for (int s = 5; s < 11; ++s) ray[s] = 200.0f;
  const std::vector<std::vector<float>> weights(4, std::vector<float>(16, 1.0f));
  caster.SetRaySamples(values, values, weights);
}

// ---- Ray caster tool ----

class RayCasterTool : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "RayCaster"; }
  std::string Document() const override {
    return ToolsDocument({"RayCaster", "Camera"}, ProbeScene);
  }
  const char* ProjectName() const override { return "rays"; }
  void Settings() override { ConfigManager::SetBoolVariable("rayCastOnLaunch", false); }

  RayCasterToolLogic* Logic(bool primary = true) const {
    return HandTool(primary)->FindComponent<RayCasterToolLogic>();
  }
  RayCasterToolMenuHandler* Menu(bool primary = true) const {
    return dynamic_cast<RayCasterToolMenuHandler*>(HandTool(primary)->GetMenuHandler());
  }
  RayCaster& Caster() const { return *project->GetRayCaster(); }
  std::string Text(const char* name, bool primary = true) const {
    GUIWidget* root = Menu(primary)->GetMenuRoot();
    auto* label = dynamic_cast<Label*>(root ? root->FindChild(name) : nullptr);
    return label ? label->GetText() : "<missing>";
  }
  bool Checked(const char* name, bool primary = true) const {
    GUIWidget* root = Menu(primary)->GetMenuRoot();
    auto* box = dynamic_cast<Button*>(root ? root->FindChild(name) : nullptr);
    return box && box->GetChecked();
  }
  std::pair<bool, bool> Flags() const {
    std::pair<bool, bool> flags;
    Caster().GetMenuRefreshFlags(flags.first, flags.second);
    return flags;
  }
  // The pointing direction of the box's rays in object space.
  glm::vec3 RayDirection() const {
    return -glm::normalize(glm::vec3(Logic()->GetBoxTransform()[1]));
  }
};

// A project one thousand voxels wide: one voxel is 0.001 of the stack.
class WideRayCasterTool : public RayCasterTool {
 public:
  const char* ProjectName() const override { return "wide"; }
  void SetUp() override {
    // The converted stack is twice the brick: 1000 voxels across.
    RoiTest::MakeNativeProject(dir.Path(), "wide", 1, glm::ivec3(500, 4, 4));
    RayCasterTool::SetUp();
  }
};

TEST_F(WideRayCasterTool, TheSideSnapsToWholeVoxelsOfTheStack) {
  ASSERT_NEAR(project->GetStackSize().x / project->GetProjectFile().GetVoxelSize().x, 1000.0f,
              1e-3f);
  struct Case {
    float side, expected;
  } cases[] = {{0.0152f, 0.015f}, {0.0004f, 0.001f}, {0.0156f, 0.016f},
               {0.001f, 0.001f},  {-0.2f, 0.001f},   {0.0849f, 0.085f}};
  for (const Case& c : cases) {
    Logic()->SetBoxHalfSide(c.side);
    EXPECT_NEAR(Logic()->GetBoxHalfSize().x, c.expected, 1e-6f) << c.side;
    EXPECT_EQ(Logic()->GetBoxHalfSize().x, Logic()->GetBoxHalfSize().z);
    EXPECT_FLOAT_EQ(Logic()->GetBoxHalfSize().y, 0.08f) << "the length is not snapped";
  }
  // A value no slider gives is refused.
  Logic()->SetBoxHalfSide(NAN);
  EXPECT_NEAR(Logic()->GetBoxHalfSide(), 0.085f, 1e-6f);
  // The update snaps the default side too; without a project nothing moves.
  CloseProject();
  Logic()->SetBoxHalfSide(0.0152f);
  EXPECT_NEAR(Logic()->GetBoxHalfSide(), 0.085f, 1e-6f);
}

TEST_F(RayCasterTool, HighlightedUpAndDownStepTheLengthBetweenItsBounds) {
  Frame();
  ASSERT_FLOAT_EQ(Logic()->GetBoxHalfSize().y, 0.08f);
  Logic()->StartIncreasing();
  int frames = 0;
  while (Logic()->GetBoxHalfSize().y < 0.5f && frames < 400) {
    Frame();
    ++frames;
  }
  EXPECT_NEAR(frames, 168, 1);
  for (int i = 0; i < 20; ++i) Frame();
  EXPECT_FLOAT_EQ(Logic()->GetBoxHalfSize().y, 0.5f);
  Logic()->StartDecreasing();
  for (int i = 0; i < 400; ++i) Frame();
  EXPECT_FLOAT_EQ(Logic()->GetBoxHalfSize().y, 0.0025f);
  Logic()->StopResizing();
  EXPECT_FALSE(Logic()->GetIsIncreasing() || Logic()->GetIsDecreasing());
  // A result holds the box: no stepping while it is shown.
  GiveResult(Caster());
  Logic()->StartIncreasing();
  Frame();
  EXPECT_FLOAT_EQ(Logic()->GetBoxHalfSize().y, 0.0025f);
  // The radial menu's directions drive the same steps.
  RadialMenuComponent* radial = HandTool(true)->GetRadialMenu();
  EXPECT_EQ(radial->GetButtonLabel(0), "Increase Max Distance");
  EXPECT_EQ(radial->GetButtonLabel(1), "Decrease Max Distance");
  EXPECT_EQ(radial->GetButtonLabel(2), "Reset Ray Caster");
  EXPECT_EQ(radial->GetButtonLabel(3), "Save Active Site");
}

TEST_F(RayCasterTool, LockModesPointTheRaysAlongTheVolumesAxesTowardsTheController) {
  const glm::mat4 Ti = Transform().GetCorrectedITransform();
  const glm::mat4 R = Transform().GetTransform();
  // The volume's axes in the world, both ways, and one slanted direction.
  struct Case {
    int mode;
    glm::vec3 axis;  // object axis the rays lie along
    int column;      // the world column of that axis
  } cases[] = {{1, {0, 0, 1}, 2}, {2, {1, 0, 0}, 0}, {3, {0, 1, 0}, 1}};
  for (const Case& c : cases) {
    for (float sign : {1.0f, -1.0f}) {
      const glm::vec3 pointing = glm::normalize(glm::vec3(R[c.column])) * sign +
                                 0.3f * glm::normalize(glm::vec3(R[(c.column + 1) % 3]));
      right->position = glm::vec3(0.1f, 0.2f, 1.1f);
      right->orientation = PointingDown(pointing);
      Logic()->SetLockMode(c.mode);
      Frame();
      // The controller's pointing direction in object space decides the
      // side; the rays keep to the axis.
      const glm::vec3 d = glm::normalize(glm::vec3(Ti * glm::vec4(pointing, 0.0f)));
      const glm::vec3 ray = RayDirection();
      const float along = glm::dot(ray, c.axis);
      EXPECT_NEAR(std::fabs(along), 1.0f, 1e-4f) << c.mode << " " << sign;
      EXPECT_GT(along * glm::dot(d, c.axis), 0.0f) << "mode " << c.mode << " sign " << sign;
      // The box starts at the controller.
      const glm::vec3 p(Ti * glm::vec4(world->TransformPoint(right->position), 1.0f));
      EXPECT_LT(glm::length(glm::vec3(Logic()->GetBoxPose()[3]) - p), 1e-4f);
    }
  }
  // The same boxes by numpy, for each mode and a slanted controller.
  const glm::mat4 slant = PointingDown(glm::normalize(glm::vec3(0.4f, -0.7f, 0.3f)));
  for (int mode = 0; mode <= 3; ++mode) {
    right->orientation = slant;
    Logic()->SetLockMode(mode);
    Frame();
    const glm::vec3 p(Ti * glm::vec4(world->TransformPoint(right->position), 1.0f));
    const float ratio = Transform().GetScale() / Transform().GetDefaultScaleFactor();
    std::ostringstream command;
    command.precision(9);
    command << "/usr/bin/python3 '"
            << (VelmoraTest::SourceDir() / "tests/Toolchain/ray_box.py").string() << "' " << mode
            << ' ' << ratio << ' ' << Logic()->GetBoxHalfSize().x << ' '
            << Logic()->GetBoxHalfSize().y;
    for (const glm::mat4& m :
         {Ti, world->Multiply(glm::mat4(glm::mat3(slant))), Transform().GetRotation(), R})
      for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r) command << ' ' << m[c][r];
    command << ' ' << p.x << ' ' << p.y << ' ' << p.z << " 2>&1";
    const VelmoraTest::CommandResult numpy = VelmoraTest::RunCommand(command.str());
    ASSERT_EQ(numpy.status, 0) << numpy.output;
    std::istringstream in(numpy.output);
    glm::mat4 expected(0.0f);
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r) in >> expected[c][r];
    int flipped = -1;
    in >> flipped;
    EXPECT_EQ(Logic()->GetIsFlipped(), flipped == 1) << mode;
    for (int c = 0; c < 4; ++c)
      for (int r = 0; r < 4; ++r)
        EXPECT_NEAR(Logic()->GetBoxTransform()[c][r], expected[c][r],
                    1e-4f * std::max(1.0f, std::fabs(expected[c][r])))
            << "mode " << mode << " column " << c << " row " << r;
  }
  // Sagittal with the controller pointing against the volume's x: flipped,
  // the rays run along -x.
  right->orientation = PointingDown(-glm::vec3(R[0]));
  Logic()->SetLockMode(2);
  Frame();
  EXPECT_TRUE(Logic()->GetIsFlipped());
  EXPECT_NEAR(glm::dot(RayDirection(), glm::vec3(-1, 0, 0)), 1.0f, 1e-4f);
  // Unlocked: the rays follow the controller's -y axis.
  const glm::vec3 slanted = glm::normalize(glm::vec3(0.3f, -0.5f, -0.8f));
  right->orientation = PointingDown(slanted);
  Logic()->SetLockMode(0);
  Frame();
  EXPECT_FALSE(Logic()->GetIsFlipped());
  EXPECT_NEAR(glm::dot(RayDirection(), glm::normalize(glm::vec3(Ti * glm::vec4(slanted, 0.0f)))),
              1.0f, 1e-4f);
}

TEST_F(RayCasterTool, ACastHandsTheBoxToTheCasterAndSkipPreviewSavesTheSize) {
  Logic()->SetBoxHalfSide(0.1f);
  Frame();
  const glm::mat4 box = Logic()->GetBoxTransform();
  ASSERT_NE(box, glm::mat4(1.0f));
  Caster().SetSkipPreview(true);
  Caster().SetMenuRefreshFlags(false, false);
  EXPECT_FALSE(Logic()->OnButtonUnpress(right, left, kGrip)) << "only the trigger casts";
  EXPECT_TRUE(Logic()->OnButtonUnpress(right, left, kTrigger));
  EXPECT_EQ(Caster().GetTransform(), box);
  EXPECT_TRUE(Caster().GetMeasurementPending());
  EXPECT_TRUE(project->GetOctree()->GetGetIntenVsDis());
  EXPECT_EQ(Flags(), std::make_pair(true, true));
  EXPECT_EQ(Logic()->GetSavedBoxHalfSize(), Logic()->GetBoxHalfSize());
  // A shown result: the release does nothing.
  GiveResult(Caster());
  Caster().SetTransform(glm::mat4(2.0f));
  EXPECT_FALSE(Logic()->OnButtonUnpress(right, left, kTrigger));
  EXPECT_EQ(Caster().GetTransform(), glm::mat4(2.0f));
  // Reset: the result goes, the size returns to the saved one, one pulse.
  Caster().ClearRayData();
  Logic()->SetBoxHalfSide(0.2f);
  right->pulses.clear();
  Logic()->ResetRayCaster();
  EXPECT_EQ(Logic()->GetBoxHalfSize(), Logic()->GetSavedBoxHalfSize());
  EXPECT_FALSE(Caster().GetMeasurementPending());
  ASSERT_EQ(right->pulses.size(), 1u);
  EXPECT_FLOAT_EQ(right->pulses[0].first, 2.0f);
  // Without skip-preview the saved size stays until the site is saved;
  // "Save Active Site" without a pending site changes nothing.
  Caster().SetSkipPreview(false);
  Logic()->SetBoxHalfSide(0.3f);
  Frame();
  const glm::vec3 saved = Logic()->GetSavedBoxHalfSize();
  Logic()->SaveActiveSite();
  EXPECT_EQ(Logic()->GetSavedBoxHalfSize(), saved);
  EXPECT_TRUE(Logic()->CastAtBox(kTrigger));
  EXPECT_EQ(Logic()->GetSavedBoxHalfSize(), saved);
  const size_t sites = Caster().GetSites().size();
  Logic()->SaveActiveSite();
  EXPECT_EQ(Logic()->GetSavedBoxHalfSize(), Logic()->GetBoxHalfSize());
  EXPECT_EQ(Caster().GetSites().size(), sites + 1);
  EXPECT_FALSE(Caster().GetMeasurementPending());
  // Without a project: no cast, but the reset still pulses and restores.
  CloseProject();
  EXPECT_FALSE(Logic()->CastAtBox(kTrigger));
  right->pulses.clear();
  Logic()->ResetRayCaster();
  EXPECT_EQ(right->pulses.size(), 1u);
}

TEST_F(RayCasterTool, ASessionGetsTheBoxAndOnlyARecordingAppliesItAtOnce) {
  MultiplayerClient* client = core->GetMultiplayerClient();
  Caster().SetSkipPreview(false);
  struct Case {
    int32_t state;
    bool local;
  } cases[] = {{MultiplayerClient::Initialised, true},
               {MultiplayerClient::Connected, false},
               {MultiplayerClient::Recording, true}};
  for (const Case& c : cases) {
    client->SetState(MultiplayerClient::Offline);
    Caster().ClearRayData();
    Caster().SetMeasurementPending(false);
    project->GetOctree()->SetGetIntenVsDis(false);
    Caster().SetMenuRefreshFlags(false, false);
    right->position = glm::vec3(0.05f * c.state, 0.0f, 1.0f);
    Frame();
    const glm::mat4 box = Logic()->GetBoxTransform();
    client->SetState(c.state);
    EXPECT_TRUE(Logic()->CastAtBox(kTrigger)) << c.state;
    EXPECT_EQ(Caster().GetTransform() == box, c.local) << c.state;
    EXPECT_EQ(Caster().GetMeasurementPending(), c.local) << c.state;
    EXPECT_EQ(project->GetOctree()->GetGetIntenVsDis(), c.local) << c.state;
    EXPECT_EQ(Flags(), std::make_pair(c.local, c.local)) << c.state;
    if (c.state == MultiplayerClient::Connected) {
      // The session state brings the box back; the caster takes it then.
      core->GetWorldState()->SetRecordValue(StateSync::RecordOffset::RayCasterTransform, box);
      Caster().Update(0.0f);
      EXPECT_EQ(Caster().GetTransform(), box);
      EXPECT_TRUE(Caster().GetMeasurementPending());
      // A reset while connected is only sent.
      Caster().SetMenuRefreshFlags(false, false);
      Logic()->ResetRayCaster();
      EXPECT_EQ(Flags(), std::make_pair(false, false));
    }
  }
  client->SetState(MultiplayerClient::Offline);
}

// A 64^3 project converted from a stack holding a bright layer 10 voxels
// thick, tilted 20 degrees; the box is held across it.
class LayerRayCasterTool : public RayCasterTool {
 public:
  const char* ProjectName() const override { return "layer"; }
  void Settings() override {
    RayCasterTool::Settings();
    // The finest level at once; the tests after this one get the settings
    // back.
    savedMemory = ConfigManager::GetIntVariable("freeVideoMemoryOverrideKB");
    savedBlockStop = ConfigManager::GetFloatVariable("blockStop");
    savedMaxLevel = ConfigManager::GetIntVariable("maxLevel");
    ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", 4000000);
    ConfigManager::SetFloatVariable("blockStop", 1.0f);
    ConfigManager::SetIntVariable("maxLevel", 0);
  }
  void SetUp() override {
    // Before the engine: its embedded Python must not reach these.
    const std::string script = (VelmoraTest::SourceDir() / "tests/Toolchain/ray_layer.py").string();
    const auto written = VelmoraTest::RunCommand("/usr/bin/python3 '" + script + "' write '" +
                                                 (dir.Path() / "layer.tif").string() + "' 2>&1");
    ASSERT_EQ(written.status, 0) << written.output;
    const auto converted = VelmoraTest::RunCommand(
        "cd '" + dir.Path().string() + "' && " VELMORA_HOST_BINARY " convert layer.tif layer 2>&1");
    ASSERT_EQ(converted.status, 0) << converted.output;
    const auto measured = VelmoraTest::RunCommand("/usr/bin/python3 '" + script + "' thickness '" +
                                                  (dir.Path() / "layer.tif").string() +
                                                  "' 0 0.34202014 0.93969262 2>&1");
    ASSERT_EQ(measured.status, 0) << measured.output;
    numpyThickness = std::stof(measured.output);
    RayCasterTool::SetUp();
  }
  void TearDown() override {
    if (driver) {
      ConfigManager::SetIntVariable("freeVideoMemoryOverrideKB", savedMemory);
      ConfigManager::SetFloatVariable("blockStop", savedBlockStop);
      ConfigManager::SetIntVariable("maxLevel", savedMaxLevel);
    }
    RayCasterTool::TearDown();
  }
  float numpyThickness = 0.0f;
  int savedMemory = 0, savedMaxLevel = 0;
  float savedBlockStop = 1.0f;
};

TEST_F(LayerRayCasterTool, ACastAcrossTheLayerMeasuresItsThickness) {
  const ITransformation& t = Transform();
  const glm::mat4 M = t.GetCorrectedTransform();
  // The layer's normal and centre in the world (object space is centred on
  // the volume).
  const glm::vec3 normal = glm::normalize(glm::vec3(M * glm::vec4(0, 0.34202014f, 0.93969262f, 0)));
  const glm::vec3 centre(M * glm::vec4(0, 0, 0, 1));
  const float voxel = glm::length(glm::vec3(M * glm::vec4(1, 0, 0, 0)));
  // A box 40 voxels long whose rays run down the normal, starting 20 voxels
  // above the layer's centre; a side of 4 voxels.
  Logic()->StartIncreasing();
  while (Logic()->GetBoxHalfSize().y * 2.0f < 40.0f * voxel && Logic()->GetBoxHalfSize().y < 0.5f)
    Frame();
  Logic()->StopResizing();
  Logic()->SetBoxHalfSide(2.0f * voxel);
  right->orientation = PointingDown(-normal);
  // The box's cross-section lies ahead of the controller along -z; the
  // controller stands so that the section's middle is on the line.
  const glm::vec3 ahead = -glm::vec3(right->orientation[2]);
  right->position =
      centre + normal * Logic()->GetBoxHalfSize().y - ahead * Logic()->GetBoxHalfSide();
  Caster().SetSkipPreview(true);
  // The distance thresholds bracket the layer: the caster's reference grey
  // level is read there.
  Caster().SetRayDistanceThresholds(glm::vec2(0.4f, 0.6f));
  Frame();
  ASSERT_TRUE(Logic()->CastAtBox(kTrigger));
  // The octree driver samples the rays over a few draws.
  OctreeDriver* driver = project->GetOctree();
  SB::Camera camera;
  camera.SetUp(glm::vec3(0, 0, 1));
  camera.SetPosition(centre + glm::vec3(0.4f, -1.6f, 0.9f));
  camera.SetTarget(centre);
  camera.SetFieldOfView(40.0f, 1.0f);
  camera.SetClipPlanes(0.05f, 100.0f);
  camera.Update();
  driver->SetResolutionMode(1);
  driver->UpdateFixedLevel(project->GetProjectFile().GetPyramidHeight(), true);
  for (int i = 0; i < 120 && driver->GetGetIntenVsDis(); ++i) {
    driver->Update();
    project->GetProjectFile().GetImplementation()->Wait();
    driver->Draw(0, false, &camera);
  }
  ASSERT_FALSE(driver->GetGetIntenVsDis()) << "the rays were never sampled";
  Caster().Update(0.0f);
  ASSERT_EQ(Caster().GetResults().size(), 1u) << "skip-preview keeps the cast as a site";
  const float measured = Caster().GetResults().begin()->second.averageThickness;
  EXPECT_NEAR(measured, numpyThickness, 1.0f) << "measured " << measured;
  for (const RayCaster::RayResult& ray : Caster().GetRayResults())
    if (ray.normalizedThickness >= 0.0f) EXPECT_NEAR(ray.bottom, numpyThickness, 2.0f);
}

// ---- Ray caster menu ----

class RayCasterMenu : public RayCasterTool {
 public:
  void SetUp() override {
    RayCasterTool::SetUp();
    if (!driver) return;
    ASSERT_NE(Menu(true)->BuildMenu(), nullptr);
    ASSERT_NE(Menu(false)->BuildMenu(), nullptr);
  }
};

TEST_F(RayCasterMenu, ThresholdsAreStoredInOrderAndTheTextsFollowThem) {
  // A box 2 long, 1 wide and 0.5 deep.
  Caster().SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(0.5f, 1.0f, 0.25f)));
  Caster().SetMenuRefreshFlags(false, false);
  Menu()->OnEvent(Action("ray_distance_thresholds", "", false, 0.8f, 0.2f));
  EXPECT_EQ(Caster().GetRayDistanceThresholds(), glm::vec2(0.2f, 0.8f));
  EXPECT_TRUE(Flags().second) << "the other hand refreshes";
  const std::string unit = project->GetProjectUnit().empty() ? "units" : project->GetProjectUnit();
  EXPECT_EQ(Text("ThicknessText"), "Thickness: 1.20 " + unit);
  EXPECT_EQ(Text("VolumeText"), "Volume: 0.60 cubic " + unit);
  auto* histogram =
      dynamic_cast<Histogram*>(Menu()->GetMenuRoot()->FindChild("IntensityVsDisHistogram"));
  ASSERT_NE(histogram, nullptr);
  EXPECT_EQ(histogram->GetXThresholds(), glm::vec2(0.2f, 0.8f));
  // Each hand's menu refreshes in its update and clears its own flag.
  Frame();
  EXPECT_EQ(Flags(), std::make_pair(false, false));
  EXPECT_EQ(Text("ThicknessText", false), "Thickness: 1.20 " + unit);
}

TEST_F(RayCasterMenu, AProjectWithoutAUnitShowsUnits) {
  CloseProject();
  {
    ProjectIO::Project stored = ProjectIO::OpenProject((dir.Path() / ProjectName()).string());
    ASSERT_TRUE(stored.GetDBAccessor().Put("voxelUnit", std::string()));
  }
  OpenProject();
  ASSERT_EQ(project->GetProjectUnit(), "");
  Caster().SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(0.5f, 1.0f, 0.25f)));
  Menu()->OnEvent(Action("ray_distance_thresholds", "", false, 0.8f, 0.2f));
  EXPECT_EQ(Text("ThicknessText"), "Thickness: 1.20 units");
}

TEST_F(RayCasterMenu, TheAreaTextFollowsTheSliderAndTheBuildShowsTheSnappedSide) {
  // One voxel of the stack is the snapping step.
  const float t = project->GetStackSize().x;
  ASSERT_GT(t, 1.0f);
  const std::string unit = project->GetProjectUnit();
  Menu()->OnEvent(Action("boxScale", "", false, 0.01f));
  char expected[64];
  std::snprintf(expected, sizeof expected, "%.2f %s2", 4.0 * 0.01 * 0.01 * t * t, unit.c_str());
  EXPECT_EQ(Text("boxScaleValue"), expected);
  const double step = 1.0 / t;
  EXPECT_FLOAT_EQ(Logic()->GetBoxHalfSide(), static_cast<float>(step));
  Menu()->BuildMenu();
  std::snprintf(expected, sizeof expected, "%.2f %s2", 4.0 * step * step * t * t, unit.c_str());
  EXPECT_EQ(Text("boxScaleValue"), expected);
}

TEST_F(RayCasterMenu, SwitchesRaiseOnlyTheOtherHandsFlagAndBadModesChangeNothing) {
  struct Case {
    const char* action;
    bool primary;
    std::pair<bool, bool> before, after;
  } cases[] = {{"show_rays", true, {false, false}, {false, true}},
               {"show_rays", true, {true, false}, {true, true}},
               {"skip_preview", false, {false, false}, {true, false}},
               {"select_ray_map_mode", true, {false, false}, {false, true}}};
  for (const Case& c : cases) {
    Caster().SetMenuRefreshFlags(c.before.first, c.before.second);
    SB::BasicEvents::GUIAction action = Action(c.action, "1", false);
    Menu(c.primary)->OnEvent(action);
    EXPECT_EQ(Flags(), c.after) << c.action;
  }
  EXPECT_FALSE(Caster().GetShowRays());
  EXPECT_FALSE(Caster().GetSkipPreview());
  // The other hand's update shows the change in its checkboxes.
  Caster().SetShowRays(true);
  Caster().SetMenuRefreshFlags(false, true);
  Frame();
  EXPECT_TRUE(Checked("show_ray_checkbox", false));
  // Lock and map modes that are no int32 are refused.
  Menu()->OnEvent(Action("select_ray_lock_mode", "3"));
  EXPECT_EQ(Logic()->GetLockMode(), 3);
  for (const char* bad : {"x", "2147483648", "", "2 ", "-2147483649"}) {
    Caster().SetMenuRefreshFlags(false, false);
    Menu()->OnEvent(Action("select_ray_lock_mode", bad));
    Menu()->OnEvent(Action("select_ray_map_mode", bad));
    EXPECT_EQ(Logic()->GetLockMode(), 3) << bad;
    EXPECT_EQ(Flags(), std::make_pair(false, false)) << bad;
  }
  // Casting on launch is a setting; the checkbox follows it every frame.
  Menu()->OnEvent(Action("cast_ray_on_launching", "", true));
  EXPECT_TRUE(ConfigManager::GetBoolVariable("rayCastOnLaunch"));
  ConfigManager::SetBoolVariable("rayCastOnLaunch", false);
  Frame();
  EXPECT_FALSE(Checked("auto_ray_cast_checkbox"));
  Menu()->OnEvent(Action("export"));
  EXPECT_TRUE(Caster().GetExportRequested());
  Caster().SetExportRequested(false);
}

// ---- DVID slice tool ----

class DVIDSliceTool : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "DVIDSlice"; }
  std::string Document() const override {
    return ToolsDocument({"DVIDSlice", "Camera"}, ProbeScene);
  }
  const char* ProjectName() const override { return "slices"; }
  void Settings() override {
    for (const char* name : {"sliceSizeR", "sliceSizeL"}) ConfigManager::SetIntVariable(name, 16);
    for (const char* name : {"sliceDistR", "sliceDistL"}) ConfigManager::SetIntVariable(name, 0);
  }
  // How the server answers: "" as asked, "short" one row short, "down"
  // not at all (nothing listens on its port).
  virtual std::string FakeMode() const { return ""; }
  void SetUp() override {
    // The volume and the server come first: the engine's embedded Python
    // settings must not reach their interpreter.
    const VelmoraTest::CommandResult made = VelmoraTest::RunCommand(
        "/usr/bin/python3 -c \"import numpy as np; r = np.random.default_rng(5); "
        "z, y, x = np.mgrid[0:32, 0:32, 0:32]; "
        "v = np.clip(30 + 5 * x + 2 * y + 3 * z + r.normal(0, 10, x.shape), 1, 255); "
        "np.save('" +
        Volume().string() + "', v.astype(np.uint8))\" 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    const std::string mode = FakeMode();
    std::vector<std::string> arguments{
        (VelmoraTest::SourceDir() / "tests/Online/dvid_fake.py").string(), Volume().string(),
        "1,1,1", Log().string()};
    if (mode != "down" && !mode.empty()) arguments.push_back(mode);
    fake = std::make_unique<VelmoraTest::ServerProcess>("/usr/bin/python3", arguments);
    ASSERT_GT(fake->Port(), 0) << "the DVID fake did not start";
    url = fake->BaseUrl();
    if (mode == "down") fake.reset();
    ToolsInEngine::SetUp();
  }
  void TearDown() override {
    if (driver && project && Grabber()) Grabber()->SetVisible(false);
    ToolsInEngine::TearDown();
    fake.reset();
  }
  fs::path Volume() const { return dir.Path() / "dvid.npy"; }
  fs::path Log() const { return dir.Path() / "dvid.jsonl"; }
  // The project names the server; the grabber reads the link again.
  void Link(const std::string& server) {
    ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
    ASSERT_TRUE(db.PutExperimentValue("dvid_server", server));
    ASSERT_TRUE(db.PutExperimentValue("dvid_uuid", std::string("a1b2")));
    ASSERT_TRUE(db.PutExperimentValue("dvid_datatypename", std::string("grayscale")));
    Grabber()->LoadSettings(db);
  }
  std::shared_ptr<DVIDGrabber> Grabber() const { return project->GetDVIDGrabber(); }
  DVIDSliceToolLogic* Logic(bool primary = true) const {
    return HandTool(primary)->FindComponent<DVIDSliceToolLogic>();
  }
  DVIDSliceToolScene* Scene(bool primary = true) const {
    return dynamic_cast<DVIDSliceToolScene*>(HandTool(primary)->GetScene());
  }
  DVIDSliceToolMenuHandler* Menu(bool primary = true) const {
    return dynamic_cast<DVIDSliceToolMenuHandler*>(HandTool(primary)->GetMenuHandler());
  }
  // Plane requests the server saw.
  int Planes() const {
    int count = 0;
    std::ifstream in(Log());
    std::string line;
    while (std::getline(in, line)) count += line.find("\"start\"") != std::string::npos;
    return count;
  }
  std::vector<std::string> PlanePaths() const {
    std::vector<std::string> paths;
    std::ifstream in(Log());
    std::string line;
    while (std::getline(in, line)) {
      Json::Value value;
      std::istringstream(line) >> value;
      if (value["event"].asString() == "start") paths.push_back(value["path"].asString());
    }
    return paths;
  }
  // Frames of the tool chain and the grabber until the shown slice is the
  // last one asked for, or a bound passes.
  bool Arrive(int seconds = 30) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      Grabber()->Update(0.0f);
      const DVIDSliceRequest& a = Grabber()->GetCurrent();
      const DVIDSliceRequest& b = Logic()->GetLastRequest();
      if (a.width > 0 && a.center == b.center && a.normal == b.normal && a.width == b.width)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The pending fetch has had time to be answered and applied.
  void Settle() {
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      Grabber()->Update(0.0f);
    }
  }
  // The tip at a point of the volume the server holds: object space is
  // centred on the volume, the served voxels start at 0.
  void AimInside() {
    right->orientation = glm::mat4(1.0f);
    right->position = Transform().TransformPositionToWorldSpace(glm::vec3(8.0f, 9.0f, 10.0f));
  }
  // A frame at the current pose first, as the engine runs them.
  void Place() {
    Frame();
    Press(right, kTrigger);
    Release(right, kTrigger);
  }

  std::unique_ptr<VelmoraTest::ServerProcess> fake;
  std::string url;
};

TEST_F(DVIDSliceTool, APlacedSliceIsTheServersPlaneCornerAtTheTip) {
  Link(url);
  ASSERT_TRUE(Grabber()->HasSource());
  EXPECT_FALSE(Logic()->IsRestricted());

  AimInside();
  for (int size : {512, 5}) {
    ConfigManager::SetIntVariable("sliceSizeR", size);
    glm::vec4 plane;
    const DVIDSliceRequest composed = Logic()->ComposeSlice(plane);
    Place();
    const DVIDSliceRequest& r = Logic()->GetLastRequest();
    EXPECT_EQ(r.width, size);
    EXPECT_EQ(r.height, size);
    EXPECT_EQ(r.center, composed.center);
    const ITransformation& t = Transform();
    const glm::vec3 tip(t.GetCorrectedITransform() *
                        glm::vec4(world->TransformPoint(right->position), 1.0f));
    EXPECT_LT(glm::length(r.center - (tip + 0.5f * size * (r.axis1 + r.axis2))), 1e-3f) << size;
    EXPECT_NEAR(glm::dot(r.axis1, r.axis2), 0.0f, 1e-5f);
    EXPECT_NEAR(glm::length(r.normal), 1.0f, 1e-5f);
    EXPECT_TRUE(Grabber()->IsVisible());
    EXPECT_TRUE(Grabber()->IsFixed());
    ASSERT_TRUE(Arrive()) << size;
  }
  // The drawn slice's texels are the server's answer to the same plane.
  const std::vector<std::string> paths = PlanePaths();
  ASSERT_FALSE(paths.empty());
  const SB::TexturePtr& texture = Grabber()->GetTexture();
  ASSERT_EQ(texture->GetWidth(), 5);
  std::vector<uint8_t> texels(25);
  GLuint fbo = 0;
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture->GetName(),
                         0);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), static_cast<GLenum>(GL_FRAMEBUFFER_COMPLETE));
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, 5, 5, GL_RED, GL_UNSIGNED_BYTE, texels.data());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  const VelmoraTest::CommandResult server = VelmoraTest::RunCommand(
      "/usr/bin/python3 -c \"import io, urllib.request; from PIL import Image; import numpy as np; "
      "b = urllib.request.urlopen('" +
      url + paths.back() +
      "').read(); print(' '.join(str(int(t)) for t in "
      "np.asarray(Image.open(io.BytesIO(b))).ravel()))\"");
  ASSERT_EQ(server.status, 0) << server.output;
  std::istringstream in(server.output);
  std::vector<int> expected;
  for (int v; in >> v;) expected.push_back(v);
  ASSERT_EQ(expected.size(), 25u);
  int nonZero = 0;
  for (size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(texels[i], expected[i]) << i;
    nonZero += texels[i] != 0;
  }
  EXPECT_GT(nonZero, 0) << "the slice lies in the volume";
}

TEST_F(DVIDSliceTool, AStillControllerAsksForNoSliceAgain) {
  Link(url);
  AimInside();
  Place();
  ASSERT_TRUE(Arrive());
  ASSERT_EQ(Planes(), 1);
  // Dial stepping off: the slice follows the controller's motion.
  Logic()->OnButtonUnpress(right, left, kTouchpad);
  ASSERT_FALSE(Grabber()->IsFixed());
  for (int i = 0; i < 100; ++i) {
    Frame();
    Grabber()->Update(0.0f);
  }
  Settle();
  EXPECT_LE(Planes(), 1) << "a still controller makes no request";
  // Holding the trigger still keeps placing the same slice: no request.
  Press(right, kTrigger);
  for (int i = 0; i < 50; ++i) Frame();
  Release(right, kTrigger);
  Settle();
  EXPECT_EQ(Planes(), 1);
  // A size of 0 is no slice: nothing is asked for.
  ConfigManager::SetIntVariable("sliceSizeR", 0);
  right->position += glm::vec3(0.01f, 0.0f, 0.0f);
  Place();
  Settle();
  EXPECT_EQ(Planes(), 1);
  EXPECT_EQ(Grabber()->GetCurrent().width, 16) << "the slice shown stays";
}

TEST_F(DVIDSliceTool, MotionStepsWholeVoxelsAndSlowMotionNever) {
  Link(url);
  AimInside();
  Place();
  ASSERT_TRUE(Arrive());
  Logic()->OnButtonUnpress(right, left, kTouchpad);  // dial stepping off
  Frame();
  const glm::vec3 normal = Grabber()->GetNormal();
  const glm::vec3 start = Grabber()->GetCurrent().center;
  // Object space is voxels here; one voxel along the normal in the world:
  const ITransformation& t = Transform();
  const glm::vec3 worldNormal =
      glm::normalize(glm::vec3(t.GetCorrectedTransform() * glm::vec4(normal, 0.0f)));
  const float voxel = glm::length(glm::vec3(t.GetCorrectedTransform() * glm::vec4(normal, 0.0f)));
  // 0.4 voxel per frame: never a step, however long.
  const int before = Planes();
  for (int i = 0; i < 20; ++i) {
    right->position += 0.4f * voxel * worldNormal;
    Frame();
  }
  Settle();
  EXPECT_EQ(Planes(), before);
  EXPECT_EQ(Grabber()->GetCurrent().center, start);
  // 2.7 voxels in one frame: two.
  right->position += 2.7f * voxel * worldNormal;
  Frame();
  ASSERT_TRUE(Arrive());
  EXPECT_LT(glm::length(Grabber()->GetCurrent().center - (start + 2.0f * normal)), 1e-3f);
  EXPECT_EQ(Planes(), before + 1);
}

TEST_F(DVIDSliceTool, TheDialStepsOneVoxelPerPositionBothWays) {
  Link(url);
  AimInside();
  Place();
  ASSERT_TRUE(Arrive());
  ASSERT_TRUE(Grabber()->IsFixed());
  DVIDSliceToolScene* scene = Scene();
  ASSERT_NE(scene, nullptr);
  EXPECT_EQ(scene->GetDial().itemCount, 6);
  EXPECT_FALSE(scene->GetDial().inertia);
  struct Case {
    int from, to, steps;
  } cases[] = {{5, 0, 1}, {0, 5, -1}, {2, 4, 0}, {3, 4, 1}, {4, 3, -1}};
  for (const Case& c : cases) {
    const glm::vec3 base = Grabber()->GetCurrent().center;
    const glm::vec3 normal = Grabber()->GetNormal();
    const int before = Planes();
    // The dial stands on `from`, then reaches `to` in one update.
    scene->GetDial().currentIndex = c.from;
    scene->GetDial().position = (c.from + 0.5f) * 6.2831853f / 6.0f;
    scene->Update(0.0f);
    scene->GetDial().position = (c.to + 0.5f) * 6.2831853f / 6.0f;
    scene->GetDial().currentIndex = c.to;
    scene->Update(0.0f);
    EXPECT_EQ(scene->GetLastDialIndex(), c.to);
    if (c.steps == 0) {
      Settle();
      EXPECT_EQ(Planes(), before) << c.from << "->" << c.to;
      continue;
    }
    ASSERT_TRUE(Arrive()) << c.from << "->" << c.to;
    EXPECT_LT(glm::length(Grabber()->GetCurrent().center - (base + float(c.steps) * normal)), 1e-3f)
        << c.from << "->" << c.to;
  }
  // A touch is taken by the scene, whatever the button.
  EXPECT_TRUE(scene->OnButtonTouch(right, left, kTouchpad));
  EXPECT_TRUE(scene->GetDial().touching);
  EXPECT_TRUE(scene->OnButtonUntouch(right, left, kTouchpad));
  EXPECT_FALSE(scene->GetDial().touching) << "the dial stops when the finger lifts";
  EXPECT_TRUE(scene->OnButtonTouch(right, left, kTrigger));
}

TEST_F(DVIDSliceTool, ALongTouchpadHoldPulsesOnceAndHidesTheSlice) {
  Link(url);
  Place();
  ASSERT_TRUE(Grabber()->IsVisible());
  const bool fixed = Grabber()->IsFixed();
  right->pulses.clear();
  EXPECT_TRUE(Logic()->OnButtonPress(right, left, kTouchpad));
  int pulseFrame = -1;
  for (int i = 0; i < 12; ++i) {
    Logic()->Update(0.125f);
    if (!right->pulses.empty() && pulseFrame < 0) pulseFrame = i;
  }
  EXPECT_EQ(right->pulses.size(), 1u);
  EXPECT_EQ(pulseFrame, 8) << "the first frame past one second";
  ASSERT_FALSE(right->pulses.empty());
  EXPECT_FLOAT_EQ(right->pulses[0].first, 0.5f);
  EXPECT_FALSE(Grabber()->IsVisible());
  EXPECT_FALSE(Logic()->OnButtonUnpress(right, left, kTouchpad));
  EXPECT_EQ(Grabber()->IsFixed(), !fixed);
}

TEST_F(DVIDSliceTool, TheCutPlaneLiesTheSettingsDistanceAlongTheNormal) {
  Link(url);
  // At a scale of 0.005, 10 hundredths of a world unit are 20 voxels.
  project->GetTransformation()->SetScale(0.005f);
  ConfigManager::SetIntVariable("sliceDistR", 10);
  AimInside();
  Place();
  const std::vector<glm::vec4> planes = project->GetOctree()->GetCutPlaneList();
  ASSERT_FALSE(planes.empty());
  const glm::vec4 plane = planes[project->GetOctree()->GetCutplaneIndex()];
  const DVIDSliceRequest& r = Logic()->GetLastRequest();
  EXPECT_LT(glm::length(glm::vec3(plane) + r.normal), 1e-5f);
  // The plane's distance from the slice centre along the normal.
  const float offset = plane.w - glm::dot(r.normal, r.center);
  EXPECT_NEAR(offset, 20.0f, 1e-3f);
}

TEST_F(DVIDSliceTool, EachHandsMenuWritesOnlyItsOwnSettings) {
  ConfigManager::SetIntVariable("sliceSizeR", 100);
  ConfigManager::SetIntVariable("sliceDistR", 7);
  ASSERT_NE(Menu(false)->BuildMenu(), nullptr);
  ASSERT_NE(Menu(true)->BuildMenu(), nullptr);
  auto text = [this](bool primary, const char* name) {
    auto* label = dynamic_cast<Label*>(Menu(primary)->m_menu->FindChild(name));
    return label ? label->GetText() : std::string("<missing>");
  };
  EXPECT_EQ(text(true, "slice_size_value"), " 100 ");
  EXPECT_EQ(text(true, "slice_dist_value"), " 7 ");
  Menu(false)->OnEvent(Action("slice_size", "", false, 256.7f));
  Menu(false)->OnEvent(Action("slice_dist", "", false, 12.0f));
  EXPECT_EQ(ConfigManager::GetIntVariable("sliceSizeL"), 256);
  EXPECT_EQ(ConfigManager::GetIntVariable("sliceDistL"), 12);
  EXPECT_EQ(ConfigManager::GetIntVariable("sliceSizeR"), 100);
  EXPECT_EQ(ConfigManager::GetIntVariable("sliceDistR"), 7);
  EXPECT_EQ(text(false, "slice_size_value"), " 256 ");
  // A value no int holds is no setting.
  Menu(false)->OnEvent(Action("slice_size", "", false, NAN));
  Menu(false)->OnEvent(Action("slice_size", "", false, 1e12f));
  EXPECT_EQ(ConfigManager::GetIntVariable("sliceSizeL"), 256);
}

// A slice that never arrives: an error line each time, no slice, and the
// request asked for again at most once a second.
class DVIDShortBody : public DVIDSliceTool {
 public:
  std::string FakeMode() const override { return "short"; }
  void ExpectNoFlood() {
    Link(url);
    AimInside();
    Place();
    Logic()->OnButtonUnpress(right, left, kTouchpad);  // stepping by motion: 0 every frame
    ASSERT_FALSE(Grabber()->IsFixed());
    for (int i = 0; i < 100; ++i) {
      Frame();
      Grabber()->Update(0.0f);
      std::this_thread::sleep_for(std::chrono::milliseconds(11));
    }
    Settle();
    EXPECT_EQ(Grabber()->GetCurrent().width, 0) << "no slice";
    // 100 frames of 1/90 s: the request and one retry.
    EXPECT_GE(Logic()->GetRequestCount(), 1);
    EXPECT_LE(Logic()->GetRequestCount(), 2);
  }
};
class DVIDServerDown : public DVIDShortBody {
 public:
  std::string FakeMode() const override { return "down"; }
};

TEST_F(DVIDShortBody, AShortBodyIsNoSliceAndNoFlood) {
  ExpectNoFlood();
  EXPECT_LE(Planes(), 2);
}

TEST_F(DVIDServerDown, AServerThatIsDownIsNoSliceAndNoFlood) { ExpectNoFlood(); }

class DVIDMissingPlane : public DVIDShortBody {
 public:
  std::string FakeMode() const override { return "missing"; }
};
class DVIDWrongSize : public DVIDShortBody {
 public:
  std::string FakeMode() const override { return "wide"; }
};

TEST_F(DVIDMissingPlane, ANotFoundAnswerIsNoSliceAndNoFlood) {
  ExpectNoFlood();
  EXPECT_LE(Planes(), 2);
}

TEST_F(DVIDWrongSize, AnImageOfTheWrongSizeIsNoSliceAndNoFlood) {
  ExpectNoFlood();
  EXPECT_LE(Planes(), 2);
}

TEST_F(DVIDSliceTool, WithoutASourceTheHintShowsAndNothingIsAsked) {
  ASSERT_FALSE(Grabber()->HasSource());
  EXPECT_TRUE(Logic()->IsRestricted());
  const size_t before = Renderer().GetVertices().size();
  Frame();
  EXPECT_GT(Renderer().GetVertices().size(), before) << "the hint label";
  // The trigger still cuts and sets the flags; nothing is fetched.
  ConfigManager::SetIntVariable("sliceSizeR", 0);
  Place();
  EXPECT_TRUE(Grabber()->IsVisible());
  EXPECT_TRUE(Grabber()->IsFixed());
  EXPECT_EQ(Logic()->GetRequestCount(), 0);
  // Without a project: the trigger is not taken, nothing is restricted.
  CloseProject();
  EXPECT_FALSE(Logic()->IsRestricted());
  Press(right, kTrigger);
  EXPECT_FALSE(Logic()->OnButtonUnpress(right, left, kTrigger));
}

// ---- Multivariate logic ----

class MultivariateRestriction : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "MultivariateData"; }
  std::string Document() const override {
    return ToolsDocument({"MultivariateData", "Camera"}, ProbeScene);
  }
  const char* ProjectName() const override { return "mvd"; }
  MultivariateDataToolLogic* Logic() const {
    return HandTool(true)->FindComponent<MultivariateDataToolLogic>();
  }
};

TEST_F(MultivariateRestriction, DataInAnySourceLiftsTheRestrictionSourceThreeIncluded) {
  project->GetMultivariateDataMap().clear();
  EXPECT_TRUE(Logic()->IsRestricted()) << "no data loaded";
  MVD::Dataset data("table", {std::make_shared<MVD::FloatColumn>("x")});
  data.AddRow("0", {"1.5"});
  auto plot =
      std::make_shared<MVD::Visualization>(core, core->GetGeometryRenderer(), MVD::Dataset());
  plot->SetData(data);
  project->GetMultivariateDataMap()[MVD::MASK_ANNOTATION] = plot;
  EXPECT_FALSE(Logic()->IsRestricted()) << "source 3 alone";
  // With no visualization in the current source a touchpad press clears Up.
  project->SetCurrentMultivariateDataSource(MVD::ANNOTATION);
  Logic()->OnButtonPress(right, left, kTouchpad);
  EXPECT_EQ(Logic()->GetUpLabel(), "");
  EXPECT_FALSE(Logic()->GetUpCallback());
  EXPECT_EQ(HandTool(true)->GetRadialMenu()->GetButtonLabel(0), "");
  CloseProject();
  EXPECT_TRUE(Logic()->IsRestricted()) << "no project";
}

}  // namespace
