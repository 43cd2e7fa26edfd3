// The mesh manager of an opened volume project under a GL core (Mesa under
// Xvfb): the frame step that follows a changed shared state (tag opacities,
// global opacity, rule, selected mesh), the opacities the mesh set then
// shares, and the generation settings the project's own manager resets.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "Narration/NarrationPlayer.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "Projects/VoxelProject.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"

namespace {

class MeshManagerFrame : public RoiTest::ProjectFixture {
 protected:
  void SetUp() override {
    RoiTest::ProjectFixture::SetUp();
    if (IsSkipped()) return;
    project = Open(RoiTest::MakeNativeProject(m_dir.Path(), "cells", 1, glm::ivec3(16)));
    ASSERT_NE(project->GetMeshSetPtr(), nullptr);
    manager = project->GetMeshManager();
    ASSERT_NE(manager, nullptr);
  }
  std::shared_ptr<SurfaceMesh> AddTagged(const std::string& name, const std::string& tag) {
    auto mesh = std::make_shared<SurfaceMesh>(name);
    project->GetMeshSetPtr()->AddMesh(mesh);
    mesh->SetTags({std::make_shared<std::string>(tag)});
    return mesh;
  }
  VoxelProject* project = nullptr;
  std::shared_ptr<MeshManager> manager;
};

TEST_F(MeshManagerFrame, FollowsTheSharedStateOncePerChange) {
  auto cell = AddTagged("cell.obj", "cell");
  auto vessel = AddTagged("vessel.obj", "vessel");
  // A new mesh without a stored colour is grey.
  EXPECT_EQ(cell->GetColor(), glm::vec3(0.8f));
  ConfigManager::SetBoolVariable("useHighestMeshTagOpacity", false);
  manager->SetTagOpacities({{"cell", 1.0f}, {"vessel", 1.0f}});

  StateSync::WorldState* shared = m_core->GetWorldState();
  ASSERT_NE(shared, nullptr);
  shared->SetSection(16, std::map<std::string, float>{{"cell", 0.25f}, {"vessel", 0.75f}});
  shared->SetRecordValue(StateSync::RecordOffset::SurfaceGlobalOpacity, 0.5f);
  shared->SetRecordValue(StateSync::RecordOffset::UseHighestTagOpacity, true);
  shared->SetSection(29, std::string("vessel.obj"));

  // Not marked as changed: nothing is taken over.
  shared->SetIsNewState(false);
  manager->Update();
  EXPECT_FLOAT_EQ(manager->GetSurfaceGlobalOpacity(), 1.0f);
  EXPECT_EQ(manager->GetSelectedMesh(), nullptr);

  manager->SetHandRefreshFlags({false, false});
  shared->SetIsNewState(true);
  manager->Update();
  const std::map<std::string, float> expected{{"cell", 0.25f}, {"vessel", 0.75f}};
  EXPECT_EQ(manager->GetTagOpacities(), expected);
  EXPECT_FLOAT_EQ(manager->GetSurfaceGlobalOpacity(), 0.5f);
  // The changed rule asks the mesh tools to refresh.
  EXPECT_EQ(manager->GetHandRefreshFlags(), (std::array<bool, 2>{true, true}));
  // The set recomputed every mesh's opacity (the local setting decides the
  // rule outside a session: lowest) and shared each.
  EXPECT_FLOAT_EQ(cell->GetOpacity(), 0.25f);
  EXPECT_FLOAT_EQ(vessel->GetOpacity(), 0.5f);
  const std::map<std::string, float> sharedOpacities{{"cell.obj", 0.25f}, {"vessel.obj", 0.5f}};
  EXPECT_EQ(project->GetMeshSetPtr()->GetSharedOpacities(), sharedOpacities);
  EXPECT_EQ(manager->GetSelectedMesh(), vessel);
  EXPECT_TRUE(vessel->IsSelected());
  EXPECT_FALSE(cell->IsSelected());

  // A shared name no mesh has changes nothing; an empty one deselects.
  shared->SetSection(29, std::string("absent.obj"));
  manager->Update();
  EXPECT_EQ(manager->GetSelectedMesh(), vessel);
  shared->SetSection(29, std::string());
  manager->Update();
  EXPECT_EQ(manager->GetSelectedMesh(), nullptr);
  EXPECT_FALSE(vessel->IsSelected());
}

TEST_F(MeshManagerFrame, TheProjectsMeshViewHoldsTheManagersOpacitiesAndTransforms) {
  auto cell = AddTagged("cell.obj", "cell");
  cell->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3)));
  manager->SetTagOpacity("cell", 0.25f, false);
  manager->SetSurfaceGlobalOpacity(0.75f);
  const glm::mat4 setTransform = glm::scale(glm::mat4(1.0f), glm::vec3(2.0f));
  project->GetMeshSetPtr()->SetTransform(setTransform);
  const VoxelProject::MeshView view = project->GetMeshView();
  EXPECT_EQ(view.tagOpacities, (std::vector<std::pair<std::string, float>>{{"cell", 0.25f}}));
  EXPECT_FLOAT_EQ(view.globalOpacity, 0.75f);
  EXPECT_EQ(view.transform, setTransform);
  ASSERT_EQ(view.meshTransforms.size(), 1u);
  EXPECT_EQ(view.meshTransforms[0].first, "cell.obj");
  EXPECT_EQ(view.meshTransforms[0].second, cell->GetTransform());
  // The set's matrix went to the store as well.
  ProjectIO::DBAccessor db = project->GetProjectFile().GetDBAccessor();
  EXPECT_EQ(db.GetExperimentValue<glm::mat4>("meshTransform", glm::mat4(1.0f)), setTransform);
}

// Shared transforms and opacities reach the meshes only while shared state
// is replayed (here: a narration playing back).
TEST_F(MeshManagerFrame, TheSetTakesSharedTransformsAndOpacitiesWhileReplayed) {
  MeshSet& set = *project->GetMeshSetPtr();
  auto listed = AddTagged("listed.obj", "cell");
  auto unlisted = AddTagged("unlisted.obj", "cell");
  listed->SetOpacity(1.0f);
  unlisted->SetOpacity(0.8f);
  unlisted->SetTransform(glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 1)));
  const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(4, 5, 6));
  StateSync::WorldState* shared = m_core->GetWorldState();
  shared->SetSection(20, std::map<std::string, glm::mat4>{{"listed.obj", moved}});
  shared->SetSection(33, std::map<std::string, float>{{"listed.obj", 0.3f}});
  shared->SetIsNewState(true);

  set.Update(nullptr, glm::vec3(0.0f), 0.0f);
  EXPECT_EQ(listed->GetTransform(), glm::mat4(1.0f)) << "not replayed: kept";
  EXPECT_FLOAT_EQ(listed->GetOpacity(), 1.0f);

  m_core->GetNarrationPlayer()->SetState(2);
  set.Update(nullptr, glm::vec3(0.0f), 0.0f);
  m_core->GetNarrationPlayer()->SetState(0);
  EXPECT_EQ(listed->GetTransform(), moved);
  EXPECT_FLOAT_EQ(listed->GetOpacity(), 0.3f);
  // Absent from the shared transforms: the identity; absent from a shared
  // opacity map that is not empty: its own opacity stays.
  EXPECT_EQ(unlisted->GetTransform(), glm::mat4(1.0f));
  EXPECT_FLOAT_EQ(unlisted->GetOpacity(), 0.8f);
}

// Meshes without a triangle in the shown region of interest are hidden.
TEST_F(MeshManagerFrame, TheRegionOfInterestHidesMeshesOutsideIt) {
  MeshSet& set = *project->GetMeshSetPtr();
  auto inside = std::make_shared<SurfaceMesh>("inside");
  auto outside = std::make_shared<SurfaceMesh>("outside");
  for (const auto& [mesh, offset] : {std::pair{inside, 0.0f}, std::pair{outside, 10.0f}}) {
    std::vector<float> v;
    for (const glm::vec3& p : {glm::vec3(0, 0, 0), glm::vec3(1, 0, 0), glm::vec3(0, 1, 0)}) {
      v.insert(v.end(), {p.x + offset, p.y, p.z, 0.0f});
    }
    mesh->SetVertexData(std::move(v), 4);
    mesh->SetIndices16({0, 1, 2});
    mesh->UpdateGeometryBuffers(false);
    set.AddMesh(mesh);
  }
  // The set is scaled by 2: the region, compared in mesh-set space, ends
  // at x = 6 there, short of the second triangle (at x = 10 to 11). The
  // region is given in the project's space, where the set's base matrix also
  // puts the meshes on the volume.
  project->GetMeshSetPtr()->SetTransform(glm::scale(glm::mat4(1.0f), glm::vec3(2.0f)));
  const glm::mat4 toProject = set.GetTransform() * set.GetBaseMatrix();
  std::shared_ptr<ROIManager> regions = project->GetROIManager();
  ASSERT_NE(regions, nullptr);
  regions->SetMinMax(glm::vec3(toProject * glm::vec4(-0.5f, -0.5f, -0.5f, 1.0f)),
                     glm::vec3(toProject * glm::vec4(6.0f, 0.5f, 0.25f, 1.0f)));
  regions->SetShowRoi(true);
  set.UpdateRoiVisibility();
  EXPECT_TRUE(inside->IsVisible());
  EXPECT_FALSE(outside->IsVisible());
  regions->SetShowRoi(false);
  set.UpdateRoiVisibility();
  EXPECT_TRUE(outside->IsVisible());
}

TEST_F(MeshManagerFrame, TheProjectsManagerResetsTheGenerationSettings) {
  ConfigManager::SetBoolVariable("mcSimpl", true);
  ConfigManager::SetBoolVariable("mcConnectedComponents", true);
  ConfigManager::SetFloatVariable("mcSmoothness", 3.0f);
  ConfigManager::SetBoolVariable("mcSegmentation", true);
  MeshManager withCore(m_core.get());
  EXPECT_FALSE(ConfigManager::GetBoolVariable("mcSimpl"));
  EXPECT_FALSE(ConfigManager::GetBoolVariable("mcConnectedComponents"));
  EXPECT_FLOAT_EQ(ConfigManager::GetFloatVariable("mcSmoothness"), 0.0f);
  EXPECT_FALSE(ConfigManager::GetBoolVariable("mcSegmentation"));
}

// The pool starts with the first task, which may be queued from another
// thread (an import's); the frame step then runs its completion on the
// engine's thread.
TEST_F(MeshManagerFrame, ATaskQueuedFirstFromAnotherThreadCompletesInTheFrameStep) {
  std::atomic<bool> ran{false};
  bool completed = false;
  std::thread queuing([&] {
    manager->GetTaskManager()->AddTask(new TaskManager::Task(
        [&](std::function<void()>& onDone) {
          ran = true;
          onDone = [&] { completed = true; };
        },
        "first task"));
  });
  queuing.join();
  manager->GetTaskManager()->WaitForAll();
  EXPECT_TRUE(ran.load());
  EXPECT_FALSE(completed);
  manager->Update();
  EXPECT_TRUE(completed);
}

}  // namespace
