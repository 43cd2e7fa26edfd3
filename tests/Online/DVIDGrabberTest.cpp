// The project's DVID slices against a Python DVID instance on 127.0.0.1
// serving a noisy uint8 volume written by numpy: the link read from a real
// LevelDB store, slices fetched on the grabber's worker and applied by
// Update, compared texel for texel with numpy's slice; refused links and
// requests; the waiting fetch dropped; the drawn slice against a reviewed
// picture under Xvfb, and no GL state changed while it is hidden.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>
#include <leveldb/options.h>

#include "../SBFramework/SBScene/SceneImages.h"
#include "Core/Core.h"
#include "Online/DVIDGrabber.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "Projects/ProjectTestSupport.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBShader/SBShader.h"
#include "platform/SBGL.h"
#include "support/ServerProcess.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

std::string Script(const char* name) {
  return (VelmoraTest::SourceDir() / "tests/Online" / name).string();
}

class DVIDSlices : public ProjectsTest::GLCoreFixture {
 protected:
  void SetUp() override {
    ProjectsTest::GLCoreFixture::SetUp();
    if (!m_core) return;
    // A 24 x 20 x 16 volume (x, y, z) of noise around a gradient, stored z, y, x.
    const VelmoraTest::CommandResult made = VelmoraTest::RunCommand(
        "/usr/bin/python3 -c \"import numpy as np; r = np.random.default_rng(7); "
        "z, y, x = np.mgrid[0:16, 0:20, 0:24]; "
        "v = np.clip(40 + 6 * x + 3 * y + 2 * z + r.normal(0, 12, x.shape), 0, 255); "
        "np.save('" +
        Volume().string() + "', v.astype(np.uint8))\" 2>&1");
    ASSERT_EQ(made.status, 0) << made.output;
    m_db.SetDBPath((m_dir.Path() / "db").string());
    leveldb::Options options;
    options.create_if_missing = true;
    std::string error;
    ASSERT_TRUE(m_db.Open(options, &error)) << error;
  }
  void TearDown() override {
    m_grabber.reset();
    m_fake.reset();
    m_db.Close();
    ProjectsTest::GLCoreFixture::TearDown();
  }

  fs::path Volume() const { return m_dir.Path() / "volume.npy"; }
  fs::path Log() const { return m_dir.Path() / "requests.jsonl"; }

  void StartFake(const std::string& mode = "") {
    std::vector<std::string> arguments{Script("dvid_fake.py"), Volume().string(), "4,4,8",
                                       Log().string()};
    if (!mode.empty()) arguments.push_back(mode);
    m_fake = std::make_unique<VelmoraTest::ServerProcess>("/usr/bin/python3", arguments);
    ASSERT_GT(m_fake->Port(), 0) << "the DVID fake did not start";
  }
  // The link as the metadata layer stores it, then a grabber reading it.
  void Link(const std::string& server, const std::string& uuid, const std::string& name) {
    if (!server.empty()) ASSERT_TRUE(m_db.PutExperimentValue("dvid_server", server));
    if (!uuid.empty()) ASSERT_TRUE(m_db.PutExperimentValue("dvid_uuid", uuid));
    if (!name.empty()) ASSERT_TRUE(m_db.PutExperimentValue("dvid_datatypename", name));
    m_grabber = DVIDGrabber::Create();
    m_grabber->LoadSettings(m_db);
  }
  std::string FakeUrl() const { return m_fake->BaseUrl(); }

  static DVIDSliceRequest XYSlice(glm::vec3 center, int width, int height) {
    DVIDSliceRequest r;
    r.center = center;
    r.normal = {0, 0, 1};
    r.width = width;
    r.height = height;
    r.axis1 = {1, 0, 0};
    r.axis2 = {0, 1, 0};
    return r;
  }
  // Updates until the shown slice has the centre, or a bound passes.
  bool WaitForSlice(const glm::vec3& center, int seconds = 60) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
      m_grabber->Update(0.0f);
      if (m_grabber->GetCurrent().width > 0 && m_grabber->GetCurrent().center == center)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  std::vector<Json::Value> Requests(const char* event = nullptr) const {
    std::vector<Json::Value> out;
    std::ifstream in(Log());
    std::string line;
    while (std::getline(in, line)) {
      Json::Value value;
      std::istringstream(line) >> value;
      if (!event || value["event"].asString() == event) out.push_back(value);
    }
    return out;
  }
  std::vector<uint8_t> Texels() const {
    const SB::TexturePtr& texture = m_grabber->GetTexture();
    std::vector<uint8_t> texels(static_cast<size_t>(texture->GetWidth()) * texture->GetHeight());
    glBindTexture(GL_TEXTURE_2D, texture->GetName());
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, texels.data());
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glBindTexture(GL_TEXTURE_2D, 0);
    return texels;
  }
  // numpy's slice of the volume at z, rows y0.., columns x0.., as bytes.
  std::vector<uint8_t> NumpySlice(int z, int y0, int x0, int width, int height) const {
    const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
        "/usr/bin/python3 -c \"import numpy as np, sys; v = np.load('" + Volume().string() +
        "'); print(' '.join(str(int(t)) for t in v[" + std::to_string(z) + ", " +
        std::to_string(y0) + ":" + std::to_string(y0 + height) + ", " + std::to_string(x0) + ":" +
        std::to_string(x0 + width) + "].ravel()))\"");
    EXPECT_EQ(result.status, 0) << result.output;
    std::istringstream in(result.output);
    std::vector<uint8_t> values;
    int value = 0;
    while (in >> value) values.push_back(static_cast<uint8_t>(value));
    return values;
  }

  VelmoraTest::TempDir m_dir;
  ProjectIO::DBAccessor m_db;
  std::unique_ptr<VelmoraTest::ServerProcess> m_fake;
  std::shared_ptr<DVIDGrabber> m_grabber;
};

TEST_F(DVIDSlices, ASliceArrivesAsATightlyPackedTextureEqualToNumpysAndMovesAlongItsNormal) {
  ASSERT_NO_FATAL_FAILURE(StartFake());
  ASSERT_NO_FATAL_FAILURE(Link(FakeUrl(), "a1b2", "grayscale"));
  EXPECT_TRUE(m_grabber->HasSource());
  // Nothing is shown before the first slice arrives.
  EXPECT_EQ(m_grabber->GetCurrent().width, 0);
  const glm::vec3 centre(10.0f, 12.0f, 7.0f);
  m_grabber->GrabSlice(XYSlice(centre, 5, 5));
  ASSERT_TRUE(WaitForSlice(centre));
  EXPECT_EQ(m_grabber->GetTexture()->GetWidth(), 5);
  EXPECT_EQ(m_grabber->GetTexture()->GetHeight(), 5);
  // Pixel centres symmetric about the centre: columns 8..12, rows 10..14.
  EXPECT_EQ(Texels(), NumpySlice(7, 10, 8, 5, 5));
  // The request in real-world units (voxel size 4, 4, 8) at 4 per pixel.
  const std::vector<Json::Value> planes = Requests("start");
  ASSERT_EQ(planes.size(), 1u);
  EXPECT_EQ(planes[0]["path"].asString(),
            "/api/node/a1b2/grayscale/arb/32.000000_40.000000_56.000000/"
            "48.000000_40.000000_56.000000/32.000000_56.000000_56.000000/4.000000/png");
  EXPECT_EQ(planes[0]["query"].asString(), "u=anonymous");
  // One step against the normal: the plane below.
  m_grabber->MoveSlice(-1);
  ASSERT_TRUE(WaitForSlice(centre - glm::vec3(0, 0, 1)));
  EXPECT_EQ(Texels(), NumpySlice(6, 10, 8, 5, 5));
  EXPECT_EQ(m_grabber->GetNormal(), glm::vec3(0, 0, 1));
  // An odd width of 7 with 3 rows: unpacked at one-byte alignment.
  const glm::vec3 wide(11.0f, 5.0f, 3.0f);
  m_grabber->GrabSlice(XYSlice(wide, 7, 3));
  ASSERT_TRUE(WaitForSlice(wide));
  EXPECT_EQ(Texels(), NumpySlice(3, 4, 8, 7, 3));
  // The info was asked for once.
  size_t infos = 0;
  for (const Json::Value& request : Requests())
    infos += request["path"].asString().find("/info") != std::string::npos;
  EXPECT_EQ(infos, 1u);
}

TEST_F(DVIDSlices, LinksAndRequestsThatCannotBeServedFetchNothing) {
  ASSERT_NO_FATAL_FAILURE(StartFake());
  struct Row {
    const char* what;
    std::string server, uuid, name;
    bool hasSource;
  };
  const Row rows[] = {
      {"no link", "", "", "", false},
      {"a file address", "file:///etc", "a1b2", "grayscale", true},
      {"only a UUID", "", "a1b2", "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    VelmoraTest::TempDir dir;
    m_db.Close();
    m_db.SetDBPath((dir.Path() / "db").string());
    leveldb::Options options;
    options.create_if_missing = true;
    std::string error;
    ASSERT_TRUE(m_db.Open(options, &error)) << error;
    VelmoraTest::RecordingSink log;
    ASSERT_NO_FATAL_FAILURE(Link(row.server, row.uuid, row.name));
    EXPECT_EQ(m_grabber->HasSource(), row.hasSource);
    m_grabber->GrabSlice(XYSlice({10, 12, 7}, 5, 5));
    m_grabber->MoveSlice(1);
    EXPECT_FALSE(WaitForSlice({10, 12, 7}, 1));
    if (row.server == "file:///etc")
      EXPECT_TRUE(log.Contains("not an http(s) address")) << log.Text();
    if (row.server.empty() && !row.uuid.empty())
      EXPECT_TRUE(log.Contains("no DVID server address is set")) << log.Text();
    m_grabber.reset();
    m_db.Close();
  }
  EXPECT_TRUE(Requests().empty()) << "nothing may reach the server";

  // A good link; refused requests send nothing either.
  m_db.SetDBPath((m_dir.Path() / "db").string());
  leveldb::Options options;
  std::string error;
  ASSERT_TRUE(m_db.Open(options, &error)) << error;
  // Names from the metadata stay path segments of their own.
  ASSERT_NO_FATAL_FAILURE(Link(FakeUrl(), "..", "gray/../../x?y"));
  DVIDSliceRequest slanted = XYSlice({10, 12, 7}, 5, 5);
  slanted.axis2 = glm::vec3(0.01f, 1.0f, 0.0f);
  m_grabber->GrabSlice(slanted);
  m_grabber->GrabSlice(XYSlice({10, 12, 7}, 0, 5));
  EXPECT_FALSE(WaitForSlice({10, 12, 7}, 1));
  EXPECT_TRUE(Requests().empty());
  m_grabber->GrabSlice(XYSlice({10, 12, 7}, 5, 5));
  ASSERT_TRUE(WaitForSlice({10, 12, 7}));
  const std::vector<Json::Value> planes = Requests("start");
  ASSERT_EQ(planes.size(), 1u);
  EXPECT_EQ(planes[0]["uuid"].asString(), "..");
  EXPECT_EQ(planes[0]["name"].asString(), "gray/../../x?y");
  EXPECT_EQ(planes[0]["path"].asString().rfind("/api/node/%2E%2E/gray%2F..%2F..%2Fx%3Fy/arb/", 0),
            0u)
      << planes[0]["path"];
}

TEST_F(DVIDSlices, AReplyOfTheWrongSizeIsNotApplied) {
  ASSERT_NO_FATAL_FAILURE(StartFake("short"));
  ASSERT_NO_FATAL_FAILURE(Link(FakeUrl(), "a1b2", "grayscale"));
  VelmoraTest::RecordingSink log;
  m_grabber->GrabSlice(XYSlice({10, 12, 7}, 5, 5));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Requests("done").empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_FALSE(WaitForSlice({10, 12, 7}, 1));
  EXPECT_EQ(m_grabber->GetTexture()->GetWidth(), 4) << "the first blank image stays";
  EXPECT_TRUE(log.Contains("5 x 4 pixels, not the 5 x 5")) << log.Text();
}

TEST_F(DVIDSlices, ANewRequestDropsTheWaitingOneAndTheRunningOneStillLands) {
  ASSERT_NO_FATAL_FAILURE(StartFake("slow-first"));
  ASSERT_NO_FATAL_FAILURE(Link(FakeUrl(), "a1b2", "grayscale"));
  const glm::vec3 a(10, 12, 7), b(10, 12, 5), c(10, 12, 3);
  m_grabber->GrabSlice(XYSlice(a, 5, 5));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Requests("start").empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_EQ(Requests("start").size(), 1u);
  m_grabber->GrabSlice(XYSlice(b, 5, 5));
  m_grabber->GrabSlice(XYSlice(c, 5, 5));
  ASSERT_TRUE(WaitForSlice(c));
  const std::vector<Json::Value> planes = Requests("start");
  ASSERT_EQ(planes.size(), 2u) << "the waiting request must be dropped";
  EXPECT_NE(planes[1]["path"].asString().find("_24.000000/"), std::string::npos)
      << planes[1]["path"];
  EXPECT_EQ(Texels(), NumpySlice(3, 10, 8, 5, 5));
}

TEST_F(DVIDSlices, TheDrawnSliceMatchesItsPictureAndAHiddenOneChangesNoState) {
  ASSERT_NO_FATAL_FAILURE(StartFake());
  ASSERT_NO_FATAL_FAILURE(Link(FakeUrl(), "a1b2", "grayscale"));
  std::unique_ptr<VoxelProject> project = MakeProject();
  const glm::vec3 centre(12.0f, 10.0f, 8.0f);
  // Odd sizes put every pixel centre on a voxel.
  DVIDSliceRequest slice = XYSlice(centre, 23, 19);
  m_grabber->GrabSlice(slice);
  ASSERT_TRUE(WaitForSlice(centre));

  constexpr int kSize = 96;
  SB::FBO target;
  ASSERT_EQ(target.Init(kSize, kSize, true, false, true, false), 0);
  SB::Camera camera;
  camera.SetUp(glm::vec3(0, 1, 0));
  camera.SetPosition(glm::vec3(12.0f, 10.0f, 8.0f + 30.0f));
  camera.SetTarget(glm::vec3(12.0f, 10.0f, 8.0f));
  camera.SetFieldOfView(50.0f, 1.0f);
  camera.SetClipPlanes(0.1f, 100.0f);
  camera.Update();

  // Hidden: nothing is drawn and no state moves.
  target.Bind();
  glViewport(0, 0, kSize, kSize);
  glClearColor(0.2f, 0.0f, 0.3f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  glEnable(GL_CULL_FACE);
  glEnable(GL_BLEND);
  GLint before[4] = {};
  glGetIntegerv(GL_CURRENT_PROGRAM, &before[0]);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &before[1]);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &before[2]);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &before[3]);
  m_grabber->Draw(&camera, project.get());
  GLint after[4] = {};
  glGetIntegerv(GL_CURRENT_PROGRAM, &after[0]);
  glGetIntegerv(GL_TEXTURE_BINDING_2D, &after[1]);
  glGetIntegerv(GL_VERTEX_ARRAY_BINDING, &after[2]);
  glGetIntegerv(GL_ARRAY_BUFFER_BINDING, &after[3]);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(before[i], after[i]) << i;
  EXPECT_TRUE(glIsEnabled(GL_CULL_FACE));
  EXPECT_TRUE(glIsEnabled(GL_BLEND));

  m_grabber->SetVisible(true);
  m_grabber->Draw(&camera, project.get());
  glFinish();
  VelmoraTest::Image image;
  image.width = kSize;
  image.height = kSize;
  image.rgba.resize(static_cast<size_t>(kSize) * kSize * 4);
  glReadPixels(0, 0, kSize, kSize, GL_RGBA, GL_UNSIGNED_BYTE, image.rgba.data());
  target.Unbind();
  // Rows from the top, as the picture is looked at.
  VelmoraTest::Image flipped = image;
  for (int y = 0; y < kSize; ++y)
    std::copy_n(image.rgba.begin() + static_cast<long>(y) * kSize * 4, kSize * 4,
                flipped.rgba.begin() + static_cast<long>(kSize - 1 - y) * kSize * 4);
  VelmoraTest::WritePNG("dvid_slice.png", flipped);
  const fs::path reference = VelmoraTest::SourceDir() / "tests/Online/reference/dvid_slice.png";
  if (std::getenv("VELMORA_UPDATE_REFERENCES")) {
    fs::create_directories(reference.parent_path());
    VelmoraTest::WritePNG(reference.string(), flipped);
  }
  VelmoraTest::Image expected;
  ASSERT_TRUE(VelmoraTest::ReadPNG(reference.string(), expected)) << reference;
  ASSERT_EQ(expected.width, kSize);
  ASSERT_EQ(expected.height, kSize);
  int off = 0;
  for (size_t i = 0; i < flipped.rgba.size(); ++i)
    off += std::abs(int(flipped.rgba[i]) - int(expected.rgba[i])) > 8;
  EXPECT_LE(off, kSize * kSize / 100);
  // The slice covers the middle of the picture and is not the clear colour.
  const size_t middle = (static_cast<size_t>(kSize / 2) * kSize + kSize / 2) * 4;
  EXPECT_EQ(flipped.rgba[middle + 0], flipped.rgba[middle + 1]) << "grey";
  EXPECT_NE(flipped.rgba[middle + 2], 77) << "not the clear colour";
}

TEST_F(DVIDSlices, AGrabberDestroyedMidFetchGoesQuietly) {
  ASSERT_NO_FATAL_FAILURE(StartFake("slow"));
  ASSERT_NO_FATAL_FAILURE(Link(FakeUrl(), "a1b2", "grayscale"));
  m_grabber->GrabSlice(XYSlice({10, 12, 7}, 5, 5));
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (Requests("start").empty() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  m_grabber->GrabSlice(XYSlice({10, 12, 6}, 5, 5));
  const std::weak_ptr<DVIDGrabber> weak = m_grabber;
  m_grabber.reset();
  EXPECT_TRUE(weak.expired()) << "no fetch keeps the grabber alive";
  // The server's late answer finds nobody; a second grabber works on.
  ASSERT_NO_FATAL_FAILURE(Link(FakeUrl(), "a1b2", "grayscale"));
  m_grabber->GrabSlice(XYSlice({10, 12, 2}, 5, 5));
  ASSERT_TRUE(WaitForSlice({10, 12, 2}));
}

}  // namespace
