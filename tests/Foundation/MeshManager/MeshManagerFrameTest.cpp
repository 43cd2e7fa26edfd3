// The mesh manager of an opened volume project under a GL core (Mesa under
// Xvfb): the frame step that follows a changed shared state (tag opacities,
// global opacity, rule, selected mesh), the opacities the mesh set then
// shares, and the generation settings the project's own manager resets.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/MeshSet/SurfaceMesh.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "Projects/VoxelProject.h"
#include "StateSync/WorldRecord.h"
#include "StateSync/WorldState.h"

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

}  // namespace
