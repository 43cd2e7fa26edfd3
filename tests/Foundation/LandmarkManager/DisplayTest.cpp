// The per-frame drawing, recorded from the real geometry renderer on a GL
// core (Mesa under Xvfb): the lone label of the landmark just placed, the
// radius filled in from the project's scale and stored, patches drawn from
// the frame their mesh is found (never without a mesh name), hidden
// landmarks with their handles kept, and handles following a moved project.
#include <png.h>

#include <glm/gtc/matrix_transform.hpp>

#include "Foundation/LabelManager/LabelTestSupport.h"
#include "Foundation/MeshSet/MeshSet.h"
#include "Foundation/ROIManager/ROIManagerTestSupport.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractiveObject.h"
#include "LandmarkSphere.h"
#include "LandmarkTestSupport.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBFBO.h"
#include "platform/SBGL.h"

namespace {

using namespace LandmarkTest;

// Draws through a renderer of its own rather than the project's, so what is recorded comes from
// the landmark manager alone. Tests change the landmarks, call Frame and then read the recorded
// spheres, lines and billboards.
class LandmarkDisplay : public RoiTest::ProjectFixture {
 protected:
  void SetUp() override {
    RoiTest::ProjectFixture::SetUp();
    // A skip in the base SetUp returns only from that function, so it has to be checked here
    // before the core is used.
    if (IsSkipped()) return;
    ConfigManager::SetBoolVariable("demoMode", false);
    // A project opened from its folder: its own manager, store and mesh set.
    m_project = Open(RoiTest::MakeNativeProject(m_dir.Path(), "p", 1, glm::ivec3(16)));
    // A borrowed pointer: the project owns the manager and stays open for the whole test.
    m_manager = m_project->GetLandmarkManager().get();
    m_db = m_project->GetProjectFile().GetDBAccessor();
    m_renderer = std::make_unique<GeometryRenderer>();
    m_renderer->LoadShaders();
    LabelTest::LoadText();  // label pictures with real glyphs
  }
  void TearDown() override {
    // The renderer goes first, while the core it was created under still exists in the base
    // fixture.
    m_renderer.reset();
    TextEngine::GetInstance().ReleaseResources();
    TextEngine::GetInstance().SetShader(nullptr);
    RoiTest::ProjectFixture::TearDown();
  }
  // One frame, recorded.
  void Frame() {
    // Without this the lists would keep growing, and the counts would no longer be those of one
    // frame.
    m_renderer->Clear(false);
    m_manager->Update(m_project, m_renderer.get(), nullptr);
  }
  // Each sphere is recorded as a single index, so the number of indices is the number of spheres.
  size_t Spheres() const { return m_renderer->GetSphereIndices().size(); }
  size_t Billboards() const { return m_renderer->GetBillboards().size(); }
  // A billboard holds only the index of its vertex; the position is looked up in the vertex list
  // shared with the spheres. A bad index throws.
  glm::vec3 BillboardAt(size_t i) const {
    return m_renderer->GetVertices()
        .at(static_cast<size_t>(m_renderer->GetBillboards()[i].vertex))
        .position;
  }
  VoxelProject* m_project = nullptr;
  Manager* m_manager = nullptr;
  ProjectIO::DBAccessor m_db;
  std::unique_ptr<GeometryRenderer> m_renderer;
};

TEST_F(LandmarkDisplay, WithLabelsOffOnlyTheLastPlacedLabelShows) {
  const auto a = m_manager->CreateLandmark("A", glm::ivec3(200, 10, 10), false);
  const auto b = m_manager->CreateLandmark("B", glm::ivec3(10, 200, 10), false);
  // The first vector is the sphere's position and the second the label's. B is placed after A,
  // which makes B the one whose label remains when labels are off.
  m_manager->PlaceLandmark(a, 0.5f, glm::vec3(1, 0, 0), glm::vec3(1, 1, 0), true);
  m_manager->PlaceLandmark(b, 0.5f, glm::vec3(2, 0, 0), glm::vec3(2, 1, 0), true);
  Frame();
  EXPECT_EQ(Spheres(), 2u);
  EXPECT_EQ(Billboards(), 2u) << "labels on: both";
  // Two indices for each line, and one line for each of the two labels.
  EXPECT_EQ(m_renderer->GetLineIndices().size(), 4u) << "a line to each label";
  m_manager->SetShowLandmarkLabels(false);
  Frame();
  EXPECT_EQ(Spheres(), 2u);
  ASSERT_EQ(Billboards(), 1u);
  EXPECT_EQ(BillboardAt(0), glm::vec3(2, 1, 0)) << "B's label, placed last";
  EXPECT_TRUE(b->labelTexture.texture) << "its picture made when first drawn";
  // The rectangle stores half the width of the picture, not the full width.
  EXPECT_EQ(m_renderer->GetBillboards()[0].rect[2], b->labelTexture.size.x / 2);
  // The final true commits the move. From then on B no longer counts as just placed, so with
  // labels off none is left to show.
  m_manager->MoveLandmarkLabel(b, glm::vec3(3, 1, 0), true);
  Frame();
  EXPECT_EQ(Billboards(), 0u) << "a committed move ends the lone label";
  // Hidden landmarks: nothing drawn, and the handles stay in the scene.
  m_manager->SetShowLandmarkLabels(true);
  // Labels are switched on again first, so that the empty frame below is due to the hidden
  // landmarks and not to the label setting.
  Manager::LandmarkSelection(a).SetVisible(false);
  Manager::LandmarkSelection(b).SetVisible(false);
  Frame();
  EXPECT_EQ(Spheres(), 0u);
  EXPECT_EQ(Billboards(), 0u);
  ASSERT_TRUE(a->placements[0].labelObject);
  EXPECT_TRUE(a->placements[0].labelObject->m_isVisible) << "the handle keeps its own visibility";
  // A search at the handle's own position finds that handle, so it is still registered in the
  // scene and not merely kept alive by the placement.
  EXPECT_EQ(
      m_core->GetObjectScene()->GetNearestObject(a->placements[0].labelObject->m_position, 0.001f),
      a->placements[0].labelObject);
}

TEST_F(LandmarkDisplay, MissingRadiusIsFilledInFromTheProjectScaleAndStored) {
  // An image box of extent 2 makes the default scale 0.5, so the patch point
  // radius is 0.004.
  m_project->GetTransformation()->SetImageBox({glm::vec3(-1), glm::vec3(1)});
  ASSERT_FLOAT_EQ(m_manager->GetPatchPointRadiusObject(), 0.004f);
  const auto a = m_manager->CreateLandmark("A", glm::ivec3(1), false);
  // A negative radius means that none is known yet.
  m_manager->PlaceLandmark(a, -1.0f, glm::vec3(1), glm::vec3(1), false);
  m_manager->SetShowLandmarks(false);
  Frame();
  EXPECT_EQ(a->placements[0].radius, -1.0f) << "nothing filled in while hidden";
  m_manager->SetShowLandmarks(true);
  Frame();
  // The filled-in radius is twice the patch point radius: 2 x 0.004 = 0.008. It is in project
  // units, so the size drawn is this times the project's scale.
  EXPECT_FLOAT_EQ(a->placements[0].radius, 0.008f);
  const float scale = m_project->GetTransformation()->GetScale();
  EXPECT_FLOAT_EQ(m_renderer->GetVertices().at(m_renderer->GetSphereIndices()[0]).size,
                  scale * 0.008f);
  // A second manager without a core reads the same store, which shows that the radius was written
  // and not only set in memory.
  Manager store(nullptr, false);
  store.InjectDB(m_db);
  EXPECT_FLOAT_EQ(store.GetPointLandmarks()[0]->placements[0].radius, 0.008f);
}

TEST_F(LandmarkDisplay, PatchesAreDrawnFromTheFrameTheirMeshIsFound) {
  Patch withMesh("On", glm::ivec3(5, 6, 7));
  withMesh.id = 1;
  withMesh.targetMeshName = "sphere";
  withMesh.grid.resize(25);
  // Gives each of the 25 points a position of its own, from 1, 1, 1 up to 25, 25, 25.
  for (int i = 0; i < 25; ++i)
    withMesh.grid[i].snapPos = withMesh.grid[i].interpPos = glm::vec3(i + 1);
  LandmarkManager::SetGridLayout(withMesh, true);
  withMesh.extraPointsX = 1;  // stored with counts its 5 x 5 grid does not have yet
  Patch noName("Off", glm::ivec3(1));
  // The second patch has the same grid but no mesh name, so it must add nothing to the count even
  // after the mesh arrives.
  noName.id = 2;
  noName.grid = withMesh.grid;
  for (const Patch& p : {withMesh, noName})
    PutStored(m_db, Manager::kPatchPrefix + std::to_string(p.id), LandmarkRecords::Encode(p));
  // The records were put straight into the store, so the manager knows of them only after this
  // load.
  m_manager->LoadFromDB();
  Frame();
  EXPECT_EQ(Spheres(), 0u) << "no mesh yet, and never without a name";
  // The mesh arrives after the patches were loaded; the next Update finds it by its name, with no
  // reload.
  m_project->GetMeshSetPtr()->AddMesh(MakeSphere("sphere", 20, 21));
  Frame();
  const auto patch = m_manager->GetPatchLandmarks()[0];
  ASSERT_TRUE(patch->targetMesh);
  // One extra point between neighbours turns a row of 5 into 5 + 4 = 9, and 9 x 5 = 45.
  EXPECT_EQ(patch->grid.size(), 45u) << "resampled to its counts once the mesh is known";
  EXPECT_EQ(Spheres(), 45u);
  const float r =
      m_manager->GetPatchPointRadiusObject() * m_project->GetTransformation()->GetScale();
  size_t anchors = 0;
  for (uint32_t index : m_renderer->GetSphereIndices()) {
    const GeometryVertex& v = m_renderer->GetVertices().at(index);
    // Exact comparison works because r is the product of the same radius and scale, and halving a
    // float is exact. Of the 45 points 16 have the full size and the other 29 half of it.
    anchors += v.size == r ? 1 : 0;
    EXPECT_TRUE(v.size == r || v.size == 0.5f * r) << v.size;
    EXPECT_EQ(v.color[0], 5);
  }
  EXPECT_EQ(anchors, 16u);
  Manager store(nullptr, false);
  store.InjectDB(m_db);
  EXPECT_EQ(store.GetPatchLandmarks()[0]->grid.size(), 45u) << "and stored";
}

TEST_F(LandmarkDisplay, HandlesFollowTheProjectOnlyWhenItMoves) {
  const auto a = m_manager->CreateLandmark("A", glm::ivec3(1), false);
  m_manager->PlaceLandmark(a, 0.5f, glm::vec3(1, 2, 3), glm::vec3(4, 5, 6), true);
  Frame();
  const auto handle = a->placements[0].labelObject;
  ASSERT_TRUE(handle);
  // Moved by hand to a place no update would choose: if it is still there after a frame, that
  // frame did not touch the handle.
  handle->m_position = glm::vec3(100);  // a stale pose is left alone while nothing moves
  Frame();
  EXPECT_EQ(handle->m_position, glm::vec3(100));
  ITransformation* t = m_project->GetTransformation();
  // The transform really changes here, so the next frame has to place the handle again and the
  // value 100 must disappear.
  t->SetTransform(glm::translate(t->GetTransform(), glm::vec3(0.5f, 0, 0)));
  Frame();
  // The handle belongs to the label, so it follows the label position 4, 5, 6 and not the sphere
  // at 1, 2, 3.
  EXPECT_NEAR(glm::distance(handle->m_position,
                            glm::vec3(t->GetCorrectedTransform() * glm::vec4(4, 5, 6, 1))),
              0, 1e-5f);
}

TEST_F(LandmarkDisplay, AStoreKeyWithoutAnIdIsSkippedAndTheProjectOpens) {
  Point good("Good", glm::ivec3(1), false);
  good.id = 4;
  // Both entries hold the same valid record; only the part of the key after the prefix differs. So
  // x1 is skipped because of its key, not its value.
  PutStored(m_db, std::string(Manager::kOrderedPrefix) + "4", LandmarkRecords::Encode(good));
  PutStored(m_db, std::string(Manager::kOrderedPrefix) + "x1", LandmarkRecords::Encode(good));
  // Must exist before the store is read again, or the message about the skipped key would be
  // missed.
  VelmoraTest::RecordingSink log;
  m_project->ReinjectDB();
  const auto landmarks = m_project->GetLandmarkManager()->GetPointLandmarks();
  ASSERT_EQ(landmarks.size(), 1u);
  EXPECT_EQ(landmarks[0]->id, 4);
  EXPECT_TRUE(log.Contains("landmarksOrdered::x1")) << log.Text();
}

// What a user sees: one frame drawn by the real renderer into a 256 x 256
// picture (written beside the test program to look at), the spheres in
// their colours where the camera sees them and the label billboard of the
// landmark just placed beside its sphere.
TEST_F(LandmarkDisplay, TheDrawnFrameShowsTheSpheresAndTheLabel) {
  ITransformation* t = m_project->GetTransformation();
  const float s = t->GetScale();
  const auto red = m_manager->CreateLandmark("Nasion", glm::ivec3(230, 20, 20), false);
  const auto green = m_manager->CreateLandmark("Bregma", glm::ivec3(20, 230, 20), false);
  // The scene is laid out in world space, while PlaceLandmark takes project space. Positions go
  // through this inverse and radii are divided by the scale, so both spheres have a world radius
  // of 0.04 however the project is placed.
  const glm::mat4 toProject = glm::inverse(t->GetCorrectedTransform());
  const auto local = [&](glm::vec3 world) { return glm::vec3(toProject * glm::vec4(world, 1)); };
  const glm::vec3 centre(t->GetCorrectedTransform() * glm::vec4(0, 0, 0, 1));
  m_manager->PlaceLandmark(red, 0.04f / s, local(centre + glm::vec3(-0.1f, 0, 0)),
                           local(centre + glm::vec3(-0.1f, 0.12f, 0)), false);
  m_manager->PlaceLandmark(green, 0.04f / s, local(centre + glm::vec3(0.1f, 0, 0)),
                           local(centre + glm::vec3(0.1f, 0.12f, 0)), false);
  m_manager->SetShowLandmarkLabels(false);
  m_manager->SetLabelSizeMultiplier(4.0f);
  Frame();
  ASSERT_EQ(Billboards(), 1u);

  constexpr int kSize = 256;
  SB::Camera camera;
  camera.SetUp(glm::vec3(0, 1, 0));
  // From 0.6 away a 40 degree view reaches about 0.6 x tan 20 = 0.22 to each side, enough for
  // spheres at 0.1 left and right. Aiming 0.05 above the centre puts the spheres in the lower half
  // and the labels, 0.12 above them, in the upper half.
  camera.SetPosition(centre + glm::vec3(0, 0.05f, 0.6f));
  camera.SetTarget(centre + glm::vec3(0, 0.05f, 0));
  camera.SetFieldOfView(40.0f, 1.0f);
  camera.SetClipPlanes(0.05f, 10.0f);
  camera.Update();
  SB::FBO fbo;
  ASSERT_EQ(fbo.Init(kSize, kSize, true, false, true, false), 0);
  fbo.Bind();
  glViewport(0, 0, kSize, kSize);
  // glClear leaves the depth buffer alone while depth writes are off, so they are switched on
  // first.
  glDepthMask(GL_TRUE);
  glClearColor(0.1f, 0.1f, 0.15f, 1.0f);
  glClearDepth(1.0);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  m_renderer->Draw(&camera, t->GetCorrectedTransform());
  std::vector<uint8_t> bottomUp(kSize * kSize * 4);
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, bottomUp.data());
  fbo.Unbind();
  std::vector<uint8_t> pixels(bottomUp.size());
  // OpenGL returns the bottom row first, while the PNG and the checks below count from the top, so
  // row 0 is taken from row 255.
  for (int y = 0; y < kSize; ++y)
    std::copy_n(&bottomUp[(kSize - 1 - y) * kSize * 4], kSize * 4, &pixels[y * kSize * 4]);
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = image.height = kSize;
  image.format = PNG_FORMAT_RGBA;
  const std::string path = std::string(VELMORA_LANDMARK_TEST_OUTPUT) + "/landmark-frame.png";
  // Written before the colours are checked, so the picture is there to look at when a check fails;
  // zero means that writing failed.
  EXPECT_NE(png_image_write_to_file(&image, path.c_str(), 0, pixels.data(), 0, nullptr), 0);

  // Red on the left half, green on the right, and white label text only
  // above the green sphere, which was placed last.
  int redLeft = 0, redRight = 0, greenLeft = 0, greenRight = 0, whiteLeft = 0, whiteRight = 0;
  for (int y = 0; y < kSize; ++y)
    for (int x = 0; x < kSize; ++x) {
      const uint8_t* p = &pixels[(y * kSize + x) * 4];
      const bool left = x < kSize / 2;
      if (p[0] > 120 && p[1] < 80 && p[2] < 80) (left ? redLeft : redRight)++;
      if (p[1] > 120 && p[0] < 80 && p[2] < 80) (left ? greenLeft : greenRight)++;
      // Rows now run from the top, so y below 128 is the upper half, where the labels are.
      if (p[0] > 180 && p[1] > 180 && p[2] > 180 && y < kSize / 2)
        (left ? whiteLeft : whiteRight)++;
    }
  // The lower bounds leave room for shading and differences in glyphs, while a single pixel on the
  // wrong side fails the test.
  EXPECT_GT(redLeft, 200) << path;
  EXPECT_EQ(redRight, 0) << path;
  EXPECT_GT(greenRight, 200) << path;
  EXPECT_EQ(greenLeft, 0) << path;
  EXPECT_GT(whiteRight, 20) << "the label of the landmark placed last: " << path;
  EXPECT_EQ(whiteLeft, 0) << "no label for the other: " << path;
}

}  // namespace
