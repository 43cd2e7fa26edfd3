// Every project owns one ray caster, and the ray caster measures in the
// core's current volume project.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

#include <glm/mat4x4.hpp>

#include "Foundation/RayCaster/RayCaster.h"
#include "ProjectFileIO/Project.h"
#include "Projects/ProjectTestSupport.h"
#include "TaskManager/TaskManager.h"
#include "support/TestSupport.h"

namespace {

using ProjectsTest::GLCoreFixture;
using ProjectsTest::MakeConvertedProject;
using Rays = std::vector<std::vector<float>>;

// Opens a converted volume as the core's current project, feeds its ray caster a synthetic slab
// and checks that it measures something. A free-standing caster then gets the same box and rays,
// plus the project's file and stack size as arguments, and has to report equal numbers. The last
// test covers a project built without a core, which has no caster. The project must be current
// before the caster runs without arguments.
class RayCasterProjectTest : public GLCoreFixture {
 protected:
  VelmoraTest::TempDir m_dir;
};

// 4 x 4 rays of 32 samples with material from sample 8 to 23.
void Slab(Rays& values, Rays& weights) {
  values.assign(16, std::vector<float>(32, 0.0f));
  // Weights stay at 1 along the whole ray, so the values alone mark the material: 16 of the 32
  // samples.
  weights.assign(16, std::vector<float>(32, 1.0f));
  for (auto& ray : values) {
    for (int k = 8; k <= 23; ++k) ray[k] = 1.0f;
  }
}

TEST_F(RayCasterProjectTest, TheCurrentProjectsCasterMeasuresInIt) {
  const auto folder =
      MakeConvertedProject(m_dir.Path(), "volume", glm::ivec3(48, 40, 32), ProjectIO::SingleChannel);
  auto* project = new VoxelProject(m_core.get(), false);
  project->Init();
  ASSERT_TRUE(project->OpenProjectFile(folder.string().c_str(), false));
  m_core->SetProject(project);
  ASSERT_EQ(m_core->GetCurrentProject(), project);
  RayCaster* caster = project->GetRayCaster();
  ASSERT_NE(caster, nullptr);

  // The matrix is filled column by column: a quarter turn about x combined with a scale of 10.3,
  // so the box's y axis points along z and its z axis along -y.
  glm::mat4 box(0.0f);
  box[0] = glm::vec4(10.3f, 0, 0, 0);
  box[1] = glm::vec4(0, 0, 10.3f, 0);
  box[2] = glm::vec4(0, -10.3f, 0, 0);
  box[3] = glm::vec4(0, 0, 0, 1);
  Rays values;
  Rays weights;
  Slab(values, weights);
  caster->SetTransform(box);
  caster->SetRaySamples(values, {}, weights);
  caster->AnalyseRays();
  EXPECT_GT(caster->GetAverageThickness(), 0.0f);
  EXPECT_GT(caster->GetSiteGrayLevelSum(), 0.0);

  // The same measurement over the project file handed in directly.
  RayCaster direct(nullptr);
  direct.SetTransform(box);
  direct.SetRaySamples(values, {}, weights);
  direct.AnalyseRays(project->GetProjectFile(), project->GetStackSize());
  // Exact equality is intended, since both casters work on the same rays, box and volume.
  EXPECT_EQ(direct.GetSiteGrayLevelSum(), caster->GetSiteGrayLevelSum());
  EXPECT_EQ(direct.GetAverageThickness(), caster->GetAverageThickness());
  EXPECT_EQ(direct.GetPorosity(), caster->GetPorosity());

  m_core->SetProject(nullptr);
  TaskManager::GetInstance()->WaitForAll();
}

TEST(RayCasterProjectNoGL, AProjectWithoutACoreHasNoCaster) {
  VoxelProject project(nullptr, false);
  EXPECT_EQ(project.GetRayCaster(), nullptr);
}

}  // namespace
