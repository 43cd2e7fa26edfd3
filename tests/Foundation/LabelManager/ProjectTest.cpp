// The label manager inside an opened volume project of a GL core: the
// project hands it its store when opened and re-injected, and its frame
// update draws the labels into the project's geometry.
#include <fstream>

#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "LabelTestSupport.h"

namespace {

// Runs on a real project of 32 voxels a side. Text is loaded before the project opens, because
// opening it may already draw label pictures.
class LabelProject : public RoiTest::ProjectFixture {
 protected:
  void SetUp() override {
    RoiTest::ProjectFixture::SetUp();
    // Without a core there is no project to open; TearDown makes the same check before it touches
    // the text engine.
    if (!m_core) return;
    LabelTest::LoadText();
    ConfigManager::SetBoolVariable("demoMode", false);
    ConfigManager::SetBoolVariable("showLabels", true);
    m_project = Open(RoiTest::MakeNativeProject(m_dir.Path(), "labels", 1, glm::ivec3(32), 1,
                                                glm::vec3(0.5f, 0.5f, 1.0f)));
    ASSERT_NE(m_project, nullptr);
  }
  void TearDown() override {
    if (m_core) {
      // The text engine is a singleton that outlives this fixture, so its resources and shader are
      // dropped while the core is still there.
      TextEngine::GetInstance().ReleaseResources();
      TextEngine::GetInstance().SetShader(nullptr);
    }
    RoiTest::ProjectFixture::TearDown();
  }
  VoxelProject* m_project = nullptr;
};

TEST_F(LabelProject, OpenedProjectLoadsItsLabelsAndDrawsThemEveryFrame) {
  LabelManager& labels = *m_project->GetLabelManager();
  EXPECT_TRUE(labels.GetAvailableLabels().empty());
  const std::string file = (m_dir.Path() / "names.csv").string();
  // The temporary stream closes at the end of this statement, so the file is complete before
  // IngestCSV reads it.
  std::ofstream(file) << "Nucleus,\nAxon,\n";
  ASSERT_TRUE(labels.IngestCSV(file));
  m_project->ReinjectDB();
  ASSERT_EQ(labels.GetAvailableLabels(), (std::vector<std::string>{"Axon", "Nucleus"}));
  // The names come back sorted, not in file order, so index 1 is Nucleus.
  labels.SetCurrentLabelIndex(1);
  labels.PlaceLabel(glm::vec3(10.0f, 20.5f, 3.0f), 0.001f);
  m_project->ReinjectDB();
  ASSERT_EQ(labels.GetPlacedLabels().size(), 1u) << "read back from the project's store";
  EXPECT_EQ(labels.GetPlacedLabels()[0].position, glm::vec3(10.0f, 20.5f, 3.0f));

  // Billboards are matched by texture identity, so only those showing this very picture count.
  const SB::TexturePtr picture = labels.GetLabelTextures().at("Nucleus").texture;
  int drawn = 0;
  for (int frame = 0; frame < 3; ++frame) {
    m_project->Update(0.016f);
    for (const TexturedBillboard& billboard : m_project->GetGrFront()->GetBillboards())
      if (billboard.texture == picture) ++drawn;
  }
  EXPECT_EQ(drawn, 3) << "once a frame";
  EXPECT_EQ(labels.GetTextureRenderCount(), 4) << "two loads of two names; no frame draws again";
}

}  // namespace
