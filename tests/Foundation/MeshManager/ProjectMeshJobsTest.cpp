// The mesh jobs a host starts through an open project (ProjectIO::Project
// and the metadata layer under it): imports on the caller's thread and on
// the IO thread with the progress the host polls, exports whose name and
// path lists are split at line breaks, and the refusals (an unknown
// experiment, lists of different lengths, a signed project).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "ProjectFileIO/Project.h"
#include "ProjectFileIO/SigningTestSupport.h"
#include "ProjectFileIO/StorageTestSupport.h"
#include "platform/MessageBox.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;

namespace {

const char* const kTetrahedron = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 1 2 4\n";

class ProjectMeshJobs : public StorageTest::StorageFixture {
 protected:
  void SetUp() override {
    StorageFixture::SetUp();
    WriteClosed("cells", StorageTest::SmallLayout(8, 1, 1));
    in = tmp / "in";
    out = tmp / "out";
    fs::create_directories(in);
    fs::create_directories(out);
    for (const char* name : {"a.obj", "b.obj"})
      VelmoraTest::WriteFileBytes(in / name, kTetrahedron);
    previousResponder =
        SB::Platform::SetMessageBoxResponder([this](const SB::Platform::MessageBoxRequest& r) {
          boxes.push_back(r.text);
          return SB::Platform::MessageBoxResult::Ok;
        });
  }
  void TearDown() override {
    if (project.GetImplementation()) project.Close();
    SB::Platform::SetMessageBoxResponder(previousResponder);
  }

  void Open() { project = ProjectIO::OpenProject(VlgOf("cells").string()); }
  fs::path MeshFile(const std::string& name) const {
    return fs::path(project.GetPathToMeshes().string()) / "default" / name;
  }
  // Polls as a host does, until the job reports 100 (bounded far beyond
  // what two tiny files need, so a loaded machine cannot fail it).
  float WaitForJob() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    float progress = 0.0f;
    while ((progress = project.GetMeshIOPercentage()) < 100.0f &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return progress;
  }

  ProjectIO::Project project;
  fs::path in, out;
  std::vector<std::string> boxes;
  SB::Platform::MessageBoxResponder previousResponder;
};

}  // namespace

TEST_F(ProjectMeshJobs, ImportsOnTheCallersThreadAndOnTheIOThread) {
  Open();
  ASSERT_TRUE(project.GetImplementation());
  // Before any job the host reads nothing.
  EXPECT_EQ(project.GetMeshIOPercentage(), 0.0f);
  EXPECT_EQ(project.GetMeshIOName(), "");
  EXPECT_EQ(project.GetMeshIOItemizedProgress(), (std::pair<int32_t, int32_t>{0, 0}));

  EXPECT_TRUE(project.ImportMeshOBJsSync("default", {(in / "a.obj").string()}));
  EXPECT_TRUE(fs::exists(MeshFile("a.obj")));
  // A file the readers refuse makes the whole call false; the good one is
  // still stored.
  VelmoraTest::WriteFileBytes(in / "notes.txt", "not a mesh");
  VelmoraTest::WriteFileBytes(in / "c.obj", kTetrahedron);
  EXPECT_FALSE(project.ImportMeshOBJsSync("default",
                                          {(in / "notes.txt").string(), (in / "c.obj").string()}));
  EXPECT_TRUE(fs::exists(MeshFile("c.obj")));

  // On the IO thread: true at once, then the progress the host polls; the
  // reading of 100 releases the job.
  EXPECT_TRUE(project.ImportMeshOBJs("default", (in / "b.obj").string() + "\r\n"));
  EXPECT_EQ(WaitForJob(), 100.0f);
  EXPECT_TRUE(fs::exists(MeshFile("b.obj")));
  EXPECT_EQ(project.GetMeshIOPercentage(), 0.0f) << "the finished job was released";
  EXPECT_EQ(project.GetMeshIOItemizedProgress(), (std::pair<int32_t, int32_t>{0, 0}));
  project.CancelMeshIO();  // nothing to stop: no effect

  // An experiment that does not exist starts nothing.
  EXPECT_FALSE(project.ImportMeshOBJs("nowhere", (in / "a.obj").string()));
  EXPECT_FALSE(project.ImportMeshOBJsSync("nowhere", {(in / "a.obj").string()}));
  EXPECT_EQ(project.GetMeshIOPercentage(), 0.0f);
  // The only boxes raised are the store's report of the missing experiment.
  for (const std::string& box : boxes)
    EXPECT_NE(box.find("Specified dbAccessor directory does not exist"), std::string::npos) << box;

  // An empty handle answers without a project.
  ProjectIO::Project none;
  EXPECT_FALSE(none.ImportMeshOBJsSync("default", {(in / "a.obj").string()}));
  EXPECT_FALSE(none.ExportMeshGLBs("default", "a.obj", (out / "a.glb").string()));
  EXPECT_EQ(none.GetMeshIOPercentage(), 0.0f);
}

TEST_F(ProjectMeshJobs, ExportsPairNamesAndPathsSplitAtLineBreaks) {
  Open();
  ASSERT_TRUE(
      project.ImportMeshOBJsSync("default", {(in / "a.obj").string(), (in / "b.obj").string()}));
  // A run of CR and LF is one separator.
  EXPECT_TRUE(project.ExportMeshOBJs("default", "a.obj\r\n\r\nb.obj",
                                     (out / "a.obj").string() + "\n" + (out / "b.obj").string()));
  EXPECT_EQ(WaitForJob(), 100.0f);
  for (const char* name : {"a.obj", "a.mtl", "b.obj", "b.mtl"})
    EXPECT_TRUE(fs::exists(out / name)) << name;
  EXPECT_NE(VelmoraTest::ReadFileBytes(out / "b.obj").find("f "), std::string::npos);

  EXPECT_TRUE(project.ExportMeshGLBs("default", "b.obj", (out / "b.glb").string()));
  EXPECT_EQ(WaitForJob(), 100.0f);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(out / "b.glb").substr(0, 4), "glTF");

  // Lists of different lengths export nothing and say so at once.
  EXPECT_FALSE(project.ExportMeshGLBs("default", "a.obj\nb.obj", (out / "x.glb").string()));
  EXPECT_FALSE(fs::exists(out / "x.glb"));
  EXPECT_EQ(project.GetMeshIOPercentage(), 0.0f) << "no job was started";
  EXPECT_FALSE(project.ExportMeshOBJs("nowhere", "a.obj", (out / "y.obj").string()));
  EXPECT_FALSE(fs::exists(out / "y.obj"));
}

TEST_F(ProjectMeshJobs, ASignedProjectRefusesAnImportAndSaysSo) {
  SigningTest::Sign(VlgOf("cells"), SigningTest::SelfSigned());
  Open();
  ASSERT_TRUE(project.IsSigned());
  EXPECT_FALSE(project.ImportMeshOBJs("default", (in / "a.obj").string()));
  EXPECT_FALSE(project.ImportMeshOBJsSync("default", {(in / "b.obj").string()}));
  EXPECT_FALSE(fs::exists(MeshFile("a.obj")));
  EXPECT_FALSE(fs::exists(MeshFile("b.obj")));
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0], "Cannot import surfaces into a signed project\n");
  // The refused job ends at 100, and the host's read releases it.
  EXPECT_EQ(project.GetMeshIOPercentage(), 100.0f);
  EXPECT_EQ(project.GetMeshIOPercentage(), 0.0f);
}
