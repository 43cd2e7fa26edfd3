// The scatter view inside a full core: its points join the object scene's
// group "MVD" and are found there, the shared world state places the plot
// and chooses its axes (an all-zero matrix and columns past the table are
// not taken), its own choices reach the session, and under Mesa the grid,
// axes, legend and a hovered row's label render as the reviewed reference.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Foundation/MultivariateData/Visualization.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractiveCuboid.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"
#include "ProjectFileIO/Project.h"
#include "ProjectTestSupport.h"
#include "SBFramework/SBFBO.h"
#include "StateSync/WorldState.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

using MVD::Visualization;
using ProjectsTest::GLCoreFixture;

// Large enough that the plot's lines and labels, drawn at the sizes a
// headset user sees from half a metre, cover whole pixels.
constexpr int kImageSize = 512;

// In front of the cube, a little to its right and above, z up.
SB::Camera FixedCamera() {
  SB::Camera camera;
  const glm::vec3 position(1.35f, -1.25f, 1.3f);
  camera.SetUp(glm::vec3(0.0f, 0.0f, 1.0f));
  camera.SetPosition(position);
  camera.SetTarget(glm::vec3(0.5f, 0.5f, 0.45f));
  camera.SetFieldOfView(44.0f, 1.0f);
  camera.SetClipPlanes(0.1f, 100.0f);
  camera.Update();
  return camera;
}

// The frame's geometry and the plot's spheres (as the project draws them,
// through the plot transform) drawn into a fresh 256 x 256 target cleared to
// a mid grey, read back with row 0 at the bottom.
std::vector<uint8_t> RenderToImage(GeometryRenderer& frame, GeometryRenderer& spheres,
                                   const glm::mat4& plot, SB::Camera& camera) {
  SB::FBO fbo;
  if (fbo.Init(kImageSize, kImageSize, true, false, true, false) != 0) return {};
  fbo.Bind();
  glViewport(0, 0, kImageSize, kImageSize);
  glDepthMask(GL_TRUE);
  glClearColor(0.4f, 0.4f, 0.4f, 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  spheres.Draw(&camera, plot);
  frame.Draw(&camera);
  std::vector<uint8_t> pixels(static_cast<size_t>(kImageSize) * kImageSize * 4, 0);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kImageSize, kImageSize, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  fbo.Unbind();
  return pixels;
}

// Empty when the picture matches the reviewed reference beside the geometry
// renderer's (the same comparison script); with
// VELMORA_WRITE_GEOMETRY_REFERENCES=<folder> it is written there instead.
std::string CompareWithReference(const std::string& name, const std::vector<uint8_t>& pixels) {
  const auto scripts = VelmoraTest::SourceDir() / "tests" / "GeometryRenderer";
  const auto raw = std::filesystem::current_path() / ("scatter-" + name + ".rgba");
  VelmoraTest::WriteFileBytes(raw, std::string(pixels.begin(), pixels.end()));
  std::string command = "/usr/bin/python3 '" + (scripts / "compare_reference.py").string() + "' '" +
                        raw.string() + "' " + std::to_string(kImageSize) + " '" +
                        (scripts / "references" / (name + ".png")).string() + "' '" +
                        (std::filesystem::current_path() / (name + "-difference.png")).string() +
                        "'";
  if (const char* folder = std::getenv("VELMORA_WRITE_GEOMETRY_REFERENCES"))
    command += " --write '" + (std::filesystem::path(folder) / (name + ".png")).string() + "'";
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(command + " 2>&1");
  std::filesystem::remove(raw);
  return result.status == 0 ? "" : result.output;
}

// Four columns: two numbers, a count and a cell kind; rows 0 .. n-1.
MVD::Dataset Cells(int rows) {
  auto x = std::make_shared<MVD::FloatColumn>("depth");
  auto y = std::make_shared<MVD::FloatColumn>("width");
  auto z = std::make_shared<MVD::FloatColumn>("size");
  auto kind = std::make_shared<MVD::StringColumn>();
  kind->SetName("kind");
  MVD::Dataset table("cells", {x, y, z, kind});
  const char* kinds[] = {"axon", "soma", "glia"};
  for (int r = 0; r < rows; ++r) {
    table.AddRow(std::to_string(r), {std::to_string(r % 5), std::to_string((r * 3) % 7) + ".5",
                                     std::to_string((r * 7) % 11), kinds[r % 3]});
  }
  table.SetModified(false);
  return table;
}

class ScatterView : public GLCoreFixture {
 protected:
  // The typefaces the shipped fonts.xml names, from Debian's DejaVu fonts,
  // so that the labels have text (the core loads them when it is made).
  void SetUp() override {
    static VelmoraTest::TempDir* fonts = [] {
      auto* dir = new VelmoraTest::TempDir();
      std::filesystem::create_directories(dir->Path() / "fonts");
      for (const char* face : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSans-Oblique.ttf",
                               "DejaVuSans-BoldOblique.ttf"}) {
        std::error_code error;
        std::filesystem::create_symlink(
            std::filesystem::path("/usr/share/fonts/truetype/dejavu") / face,
            dir->Path() / "fonts" / face, error);
      }
      SB::FileSystem::AddResourcesSearchPath(dir->Path().string());
      return dir;
    }();
    (void)fonts;
    GLCoreFixture::SetUp();
  }
  StateSync::WorldState& World() { return *m_core->GetWorldState(); }
};

TEST_F(ScatterView, PointsAreFoundInTheObjectSceneThroughThePlotTransform) {
  GeometryRenderer spheres;
  Visualization plot(m_core.get(), &spheres, Cells(12));
  const glm::mat4 placed = glm::translate(glm::mat4(1.0f), glm::vec3(-2.5f, 0.0f, 0.5f));
  plot.SetTransform(placed);
  plot.BuildPoints();
  plot.Update();
  ObjectScene* scene = m_core->GetObjectScene();
  for (size_t k : {size_t(0), size_t(5), size_t(11)}) {
    const MVD::VisualizationPoint& point = plot.GetPoints()[k];
    const glm::vec3 at(placed * glm::vec4(point.position, 1.0f));
    EXPECT_EQ(scene->GetNearestObject(at, 0.0f), point.object) << k;
  }
  // Another plot rebuilding its points (the mask statistics) leaves the
  // shown plot's points where they are.
  Visualization other(m_core.get(), &spheres, Cells(3));
  other.BuildPoints();
  const glm::vec3 first(placed * glm::vec4(plot.GetPoints()[0].position, 1.0f));
  EXPECT_EQ(scene->GetNearestObject(first, 0.0f), plot.GetPoints()[0].object);
  // Handed to the scene again, they replace themselves.
  plot.ClearRenderedPoints();
  plot.Update();
  EXPECT_EQ(scene->GetNearestObject(first, 0.0f), plot.GetPoints()[0].object);
  // Cleared, the group no longer holds them.
  plot.ClearScenePoints();
  const glm::vec3 at(placed * glm::vec4(plot.GetPoints()[0].position, 1.0f));
  EXPECT_EQ(scene->GetNearestObject(at, 0.0f), nullptr);
}

TEST_F(ScatterView, TheSessionPlacesThePlotAndChoosesItsAxesWithinTheTable) {
  GeometryRenderer spheres;
  Visualization plot(m_core.get(), &spheres, Cells(6));
  plot.BuildPoints();
  const glm::mat4 start = glm::translate(glm::mat4(1.0f), glm::vec3(1, 2, 3));
  plot.SetTransform(start);

  // A session that never placed the plot holds zeros: not taken.
  World().SetRecordValue(StateSync::RecordOffset::MVDTransformation, glm::mat4(0.0f));
  plot.Update();
  EXPECT_EQ(plot.GetTransform(), start);
  const glm::mat4 shared = glm::translate(glm::mat4(1.0f), glm::vec3(-1, 0, 0));
  World().SetRecordValue(StateSync::RecordOffset::MVDTransformation, shared);
  plot.Update();
  EXPECT_EQ(plot.GetTransform(), shared);

  // A grab moves the handle: the move goes to the session.
  auto handle = std::dynamic_pointer_cast<InteractiveCuboid>(plot.GetTransformHandle());
  ASSERT_TRUE(handle);
  const glm::mat4 moved = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, 4));
  handle->SetTransform(moved);
  handle->m_wasDragged = true;
  plot.Update();
  EXPECT_EQ(World().GetRecordValue<glm::mat4>(StateSync::RecordOffset::MVDTransformation), moved);
  EXPECT_FALSE(handle->m_wasDragged);

  // The plot's own axis choice is sent.
  plot.SetAxisIndex(2, 0);
  EXPECT_EQ(World().GetRecordValue<glm::ivec4>(StateSync::RecordOffset::MVDAxisIndex),
            glm::ivec4(2, 1, 2, 3));
  // A peer's choice is taken, but its column 7 (another table) reads
  // nothing: that axis stays at 0.
  World().SetRecordValue(StateSync::RecordOffset::MVDAxisIndex, glm::ivec4(7, 1, 7, 3));
  plot.Update();
  EXPECT_EQ(plot.GetAxisIndices(), glm::ivec4(7, 1, 7, 3));
  ASSERT_EQ(plot.GetPoints().size(), 6u);
  for (const MVD::VisualizationPoint& point : plot.GetPoints()) {
    EXPECT_EQ(point.position.x, 0.0f);
    EXPECT_EQ(point.position.z, 0.0f);
  }
  // All zeros are never taken.
  World().SetRecordValue(StateSync::RecordOffset::MVDAxisIndex, glm::ivec4(0));
  plot.Update();
  EXPECT_EQ(plot.GetAxisIndices(), glm::ivec4(7, 1, 7, 3));
}

TEST_F(ScatterView, GridAxesLegendAndAHoveredLabelRenderAsReviewed) {
  m_core->GetGeometryRenderer()->Clear(false);
  GeometryRenderer spheres;
  spheres.LoadShaders();
  Visualization plot(m_core.get(), &spheres, Cells(9));
  plot.SetFollowShared(false);
  World().SetRecordValue(StateSync::RecordOffset::MVDTransformation, glm::mat4(0.0f));
  // The unit cube, seen from the front, a little from the right and above.
  const glm::mat4 placed(1.0f);
  plot.SetTransform(placed);
  plot.SetAxisIndex(-1, 2);  // no z: the points lie on the floor of the cube
  plot.BuildPoints();
  plot.GetPoints()[4].object->m_onHoverEnter(true);
  plot.Update();
  SB::Camera camera = FixedCamera();
  GeometryRenderer& frame = *m_core->GetGeometryRenderer();
  EXPECT_FALSE(frame.GetBillboards().empty()) << "axis, legend and row labels";
  // The plot's own spheres are drawn as the project draws them.
  const std::vector<uint8_t> pixels = RenderToImage(frame, spheres, plot.GetTransform(), camera);
  EXPECT_EQ(CompareWithReference("scatter_plot_frame", pixels), "");
  frame.Clear(false);
}

TEST_F(ScatterView, AnOpenedProjectShowsItsImportedTableAndTellsTheSession) {
  VelmoraTest::TempDir dir;
  auto source = std::make_shared<ConversionTest::ProceduralReader>(
      glm::ivec3(32, 32, 16), 1, ProjectIO::UINT8, ProjectIO::SingleChannel);
  ASSERT_TRUE(ConversionTest::ConvertInto(dir.Path(), "cells", DataProvider(source)));
  const std::filesystem::path folder = dir / "cells";
  VelmoraTest::WriteFileBytes(dir / "cells table.csv",
                              "x,y,z,kind\n1,2,3,axon\n4,5,6,soma\n7,8,9,axon\n");
  {
    ProjectIO::Project project = ProjectIO::OpenProject(folder.string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    const std::string experiment = project.GetCurrentExperiment();
    ASSERT_TRUE(project.ImportMultivariateDataCSV(experiment, (dir / "cells table.csv").string()));
    ProjectIO::DBAccessor db = project.GetDBAccessor();
    ASSERT_TRUE(db.PutExperimentValue("mvdAxisIndex", glm::ivec4(5, 1, 2, 3)));
  }
  std::unique_ptr<VoxelProject> opened = MakeProject();
  ASSERT_TRUE(opened->OpenProjectFile(folder.string().c_str(), false));
  EXPECT_EQ(opened->GetCurrentMultivariateDataSource(), MVD::ANNOTATION);
  auto& plots = opened->GetMultivariateDataMap();
  const auto& annotation = plots[MVD::ANNOTATION];
  EXPECT_EQ(annotation->GetData().GetColumnCount(), 4u);
  EXPECT_EQ(plots[MVD::MASK_ANNOTATION]->GetData().GetColumnCount(), 4u);
  EXPECT_EQ(annotation->GetAxisIndices(), glm::ivec4(0, 1, 2, 3)) << "column 5 is past the table";
  // The final line feed counts a fourth row, which has no place.
  EXPECT_EQ(annotation->GetPoints().size(), 3u);
  EXPECT_EQ(glm::vec3(annotation->GetTransform()[3]), glm::vec3(-2.5f, 0.0f, 0.5f));
  EXPECT_EQ(World().GetRecordValue<uint8_t>(StateSync::RecordOffset::MVDSource), 1);
  EXPECT_EQ(World().GetRecordValue<glm::ivec4>(StateSync::RecordOffset::MVDAxisIndex),
            glm::ivec4(0, 1, 2, 3));
}

}  // namespace
