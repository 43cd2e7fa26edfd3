// OME-Zarr stores written by zarr-python, opened in place as projects: the
// pyramid geometry, blocks equal to the reader's levels, the hidden folder's
// hand-off files, the metadata archive written at close, and failures.

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

#include "Foundation/Voxels/ZarrReader.h"
#include "ProjectFileIO/ProjectImplZarr.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "SBFramework/SBAssert.h"
#include "StorageTestSupport.h"
#include "support/ServerProcess.h"

namespace {

namespace fs = std::filesystem;
using ProjectIO::ProjectImplZarr;
using StorageTest::SameBytes;

// ---- Geometry ----

struct GeometryCase {
  // Streamed into each failure message, since the cases share one test body and would otherwise be
  // hard to tell apart.
  const char* what;
  glm::ivec3 size;
  // Levels present in the store, which may exceed the levels the project tree ends up with: five
  // levels with K 8 still expect height 1.
  int levels;
  int K;
  glm::ivec3 block;
  int height;
  // Total over the whole tree, not just the leaves: height 1 gives 1 + 8 = 9 for K 8 and 1 + 4 = 5
  // for K 4, while height 0 leaves the root alone.
  int nodes;
};

class ZarrGeometry : public ::testing::TestWithParam<GeometryCase> {};

TEST_P(ZarrGeometry, MergesCoarseLevelsIntoTheRoot) {
  const GeometryCase& c = GetParam();
  const ProjectImplZarr::Geometry g = ProjectImplZarr::ComputeGeometry(c.size, c.levels, c.K);
  EXPECT_EQ(g.block, c.block) << c.what;
  EXPECT_EQ(g.height, c.height) << c.what;
  EXPECT_EQ(ProjectIO::NodeCount(c.K, g.height), c.nodes) << c.what;
}

// The first two cases share a result because 1024 x 1024 x 256 halves once to the 512 x 512 x 128
// block; levels coarser than that add no height. The single level is one block with its sides
// raised to multiples of 4: 1001 to 1004, 999 to 1000, 30 to 32. With K 4 only x and y are halved,
// 2000 to 1000, and z stays at 30 before it is raised to 32.
INSTANTIATE_TEST_SUITE_P(
    Stores, ZarrGeometry,
    ::testing::Values(
        GeometryCase{"five levels", {1024, 1024, 256}, 5, 8, {512, 512, 128}, 1, 9},
        GeometryCase{"two levels", {1024, 1024, 256}, 2, 8, {512, 512, 128}, 1, 9},
        GeometryCase{"one level", {1001, 999, 30}, 1, 8, {1004, 1000, 32}, 0, 1},
        GeometryCase{"quadtree", {2000, 2000, 30}, 4, 4, {1000, 1000, 32}, 1, 5}));

// ---- Stores on disk ----

class ZarrProject : public StorageTest::StorageFixture {
 protected:
  // Written once per build tree and shared, read-only, by the test processes.
  static void SetUpTestSuite() {
    fixtures = VelmoraTest::SharedScriptFixture(
        VelmoraTest::SourceDir() / "tests/ProjectFileIO/zarr_project_fixture.py", VELMORA_SHARED_FIXTURES);
  }

  // A copy of a fixture store under this test's folder.
  fs::path CopyStore(const std::string& name, const fs::path& to) {
    // A recursive copy creates the target folder itself but not its parents, so nested targets
    // such as a/channels need them made first. The target's folder name matters, because the
    // metadata archive is named after it.
    fs::create_directories(to.parent_path());
    fs::copy(fixtures / name, to, fs::copy_options::recursive);
    return to;
  }

  // Gives null when the project has no implementation or one of another kind, so a test can assert
  // on it. The result shares ownership and keeps the implementation alive while it is held.
  static std::shared_ptr<ProjectImplZarr> ImplOf(const ProjectIO::Project& project) {
    return std::dynamic_pointer_cast<ProjectImplZarr>(project.GetImplementation());
  }

  // Static because SetUpTestSuite runs before any fixture object exists. Tests that need to write
  // beside a store work on a copy from CopyStore, never in this folder.
  static fs::path fixtures;
};

fs::path ZarrProject::fixtures;

TEST_F(ZarrProject, ServesTheReadersLevelsAndSavesItsMetadataBesideTheStore) {
  const fs::path store = CopyStore("pyramid", tmp / "pyramid");
  ProjectIO::Project project = ProjectIO::OpenProject(store.string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(project.GetTreeK(), 8);
  EXPECT_EQ(project.GetBlockSize(), glm::ivec3(256, 256, 128));
  EXPECT_EQ(project.GetPyramidHeight(), 1);
  EXPECT_EQ(project.GetFrameCount(), 1);
  EXPECT_EQ(project.GetVoxelSize(), glm::vec3(0.5f, 0.25f, 2.0f));
  // Extent is the voxel count times the voxel size: 512 x 0.5 = 256, 512 x 0.25 = 128 and 256 x 2
  // = 512.
  EXPECT_EQ(project.GetProjectDimensions(), glm::vec3(256.0f, 128.0f, 512.0f));

  // A second reader, independent of the project, supplies the expected voxels straight from the
  // store.
  ZarrReader reader;
  ASSERT_TRUE(reader.OpenFile(store.string()));
  auto impl = ImplOf(project);
  ASSERT_NE(impl, nullptr);
  // Nine nodes: the root and its eight children at height 1.
  for (int path = 0; path < 9; ++path) {
    const glm::ivec4 node = impl->GetNodeOfPath(path);
    // The node's xyz counts blocks within its own level, so the offset is in voxels of that level.
    // Tree depth and store level run in opposite directions: the root has w = 0 and reads level 1,
    // while a child has w = 1 and reads level 0. Child (1, 0, 1), for example, starts at voxel
    // (256, 0, 128).
    const glm::ivec3 offset = glm::ivec3(node) * glm::ivec3(256, 256, 128);
    const Raster expected = reader.ReadBlock(offset, glm::ivec3(256, 256, 128), 0, 1 - node.w);
    // LoadAsync gives up after 10 s with an invalid raster, and SameBytes rejects invalid rasters
    // on either side, so a block that never arrives fails here instead of hanging the test.
    EXPECT_TRUE(SameBytes(StorageTest::LoadAsync(project, 0, path), expected)) << "path " << path;
  }
  // The opened path may also be the metadata file; the open project is shared.
  ProjectIO::Project again = ProjectIO::OpenProject((store / ".zattrs").string());
  EXPECT_EQ(again.GetImplementation(), project.GetImplementation());
  // The second handle and the implementation pointer are dropped so that `project` is the only
  // holder left in this test when it closes.
  again = ProjectIO::Project();
  impl.reset();

  ASSERT_TRUE(project.Close());
  const fs::path vlm = store / ".Velmora" / "pyramid.vlm";
  ASSERT_TRUE(fs::is_regular_file(vlm));
  // testzip returns the name of the first damaged entry, or None. The script therefore exits with
  // 1 for a corrupt entry and also for an archive with no entries at all.
  const std::string check = "/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile('" +
                            vlm.string() +
                            "'); sys.exit(1 if z.testzip() is not None or not z.namelist() else 0)\"";
  EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST_F(ZarrProject, AppliesTheChannelFileOnceAndKeepsTheSelection) {
  const fs::path store = CopyStore("channels", tmp / "channels");
  fs::create_directories(store / ".Velmora");
  // The temporary stream is destroyed at the end of the statement, which flushes and closes the
  // file before the project is opened.
  std::ofstream(store / ".Velmora" / "includedChannels.txt") << "0,2";
  {
    ProjectIO::Project project = ProjectIO::OpenProject(store.string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    // The list is consumed by the open. Were the file left behind, it could override the selection
    // stored later in this test.
    EXPECT_FALSE(fs::exists(store / ".Velmora" / "includedChannels.txt"));
    EXPECT_EQ(ImplOf(project)->GetZarrReader()->GetIncludedChannels(), (std::vector<int>{0, 2}));
    EXPECT_EQ(project.GetImplementation()->GetChannelNames(),
              (std::vector<std::string>{"a", "b", "c"}));
    // Refused lists change nothing.
    EXPECT_FALSE(project.GetImplementation()->SetIncludedChannels({0, 3}));
    // Every index here is in range, unlike the 3 above, so the refusal has to come from the
    // repeats or from the list being longer than the three channels.
    EXPECT_FALSE(project.GetImplementation()->SetIncludedChannels({0, 1, 2, 0, 1}));
    EXPECT_TRUE(project.GetImplementation()->SetIncludedChannels({1}));
    ASSERT_TRUE(project.Close());
  }
  // The stored selection wins at the next open; the voxel size was stored.
  ProjectIO::Project project = ProjectIO::OpenProject(store.string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  // Only {1} was accepted before the close; seeing {0, 2} would mean that the channel file's list
  // had been stored instead.
  EXPECT_EQ(ImplOf(project)->GetZarrReader()->GetIncludedChannels(), (std::vector<int>{1}));
  // The zero vector passed in differs from the expected value, so the call cannot pass by handing
  // its argument back.
  EXPECT_EQ(project.GetImplementation()->GetDBAccessor().GetExperimentValue("voxelSize",
                                                                             glm::vec3(0.0f)),
            glm::vec3(1.0f));
  ASSERT_TRUE(project.Close());
}

TEST_F(ZarrProject, IgnoresAChannelFileThatIsNotNumbers) {
  const fs::path store = CopyStore("channels", tmp / "channels");
  fs::create_directories(store / ".Velmora");
  // The trailing comma spoils the whole list. A parser that kept the leading numbers would select
  // {0, 2}, which the last check rules out, and the file must stay in place because it was not
  // applied.
  std::ofstream(store / ".Velmora" / "includedChannels.txt") << "0,2,";
  ProjectIO::Project project = ProjectIO::OpenProject(store.string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_TRUE(fs::exists(store / ".Velmora" / "includedChannels.txt"));
  EXPECT_NE(ImplOf(project)->GetZarrReader()->GetIncludedChannels(), (std::vector<int>{0, 2}));
}

TEST_F(ZarrProject, SameNamedProjectsKeepSeparateWorkingCopies) {
  const fs::path a = CopyStore("channels", tmp / "a" / "channels");
  const fs::path b = CopyStore("channels", tmp / "b" / "channels");
  ProjectIO::Project first = ProjectIO::OpenProject(a.string());
  ProjectIO::Project second = ProjectIO::OpenProject(b.string());
  ASSERT_EQ(first.GetStatus(), ProjectIO::PS_VALID);
  ASSERT_EQ(second.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_NE(first.GetImplementation(), second.GetImplementation());
  // Both folders are called channels and share one application data folder, so a working copy
  // named by the project name alone would collide.
  EXPECT_NE(first.GetImplementation()->GetDBAccessor().GetDBPath(),
            second.GetImplementation()->GetDBAccessor().GetDBPath());
  // Different values under the same key, with the second project closed last: if the two shared
  // storage, reopening the first would read 2.
  ASSERT_TRUE(first.GetImplementation()->GetDBAccessor().PutExperimentValue("note", 1));
  ASSERT_TRUE(second.GetImplementation()->GetDBAccessor().PutExperimentValue("note", 2));
  EXPECT_TRUE(first.Close());
  EXPECT_TRUE(second.Close());
  ProjectIO::Project reopened = ProjectIO::OpenProject(a.string());
  EXPECT_EQ(reopened.GetImplementation()->GetDBAccessor().GetExperimentValue("note", 0), 1);
}

TEST_F(ZarrProject, StorePathFileNamesAStoreElsewhere) {
  const fs::path store = CopyStore("channels", tmp / "data" / "channels");
  const fs::path project = tmp / "elsewhere";
  fs::create_directories(project / ".Velmora");
  // A trailing line break is not part of the location.
  std::ofstream(project / ".Velmora" / "storePath.txt") << store.string() << "\n";
  ProjectIO::Project opened = ProjectIO::OpenProject(project.string());
  ASSERT_EQ(opened.GetStatus(), ProjectIO::PS_VALID);
  // The archive takes its name and place from the project folder, not from the store it points to.
  EXPECT_EQ(opened.GetImplementation()->GetVlmPath(), project / ".Velmora" / "elsewhere.vlm");
  EXPECT_TRUE(StorageTest::LoadAsync(opened, 0, 0).Valid());
  EXPECT_TRUE(opened.Close());
  EXPECT_TRUE(fs::is_regular_file(project / ".Velmora" / "elsewhere.vlm"));
  // The store's own folder gets no hidden folder, so a store elsewhere is only read.
  EXPECT_FALSE(fs::exists(store / ".Velmora"));
}

TEST_F(ZarrProject, UnopenableStoreFailsTheOpenAndReadsNothing) {
  const fs::path project = tmp / "missing";
  fs::create_directories(project / ".Velmora");
  std::ofstream(project / ".Velmora" / "storePath.txt") << (tmp / "nothing here").string();
  ProjectIO::Project opened = ProjectIO::OpenProject(project.string());
  EXPECT_NE(opened.GetStatus(), ProjectIO::PS_VALID);
  // A failed open may or may not leave an implementation behind. Both are accepted, but one that
  // exists has to report no frames and deliver no block.
  if (opened.GetImplementation()) {
    EXPECT_FALSE(opened.GetBlock(0, 0, true).Valid());
    EXPECT_EQ(opened.GetFrameCount(), 0);
  }
}

TEST_F(ZarrProject, ArchiveThatCannotBeWrittenKeepsTheWorkingCopyAndSaysWhere) {
  const fs::path store = CopyStore("channels", tmp / "channels");
  // A folder in the archive's place: the finished archive cannot be renamed
  // into place.
  fs::create_directories(store / ".Velmora" / "channels.vlm" / "occupied");
  ProjectIO::Project project = ProjectIO::OpenProject(store.string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  // The path is taken before closing, because it is needed afterwards to look for the working
  // copy.
  const fs::path working = project.GetImplementation()->GetDBAccessor().GetDBPath().string();
  // Gives the working copy a change that would be lost if it were deleted after the failed save.
  ASSERT_TRUE(project.GetImplementation()->GetDBAccessor().PutExperimentValue("note", 7));
  VelmoraTest::RecordingSink sink;
  EXPECT_FALSE(project.Close());
  EXPECT_TRUE(fs::is_directory(working));
  EXPECT_TRUE(sink.Contains("they are kept in " + working.string()));
}

TEST_F(ZarrProject, HostInfoReportsTheStoreInPlace) {
  const fs::path store = CopyStore("pyramid", tmp / "pyramid");
  // The macro has to be a string literal, as it is joined to its neighbours at compile time. The
  // data folder is set for the child process explicitly, and its error stream is dropped to keep
  // diagnostics out of the JSON.
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "XDG_DATA_HOME=\"" + (tmp / "appdata").string() + "\" " VELMORA_HOST_BINARY " info \"" +
      store.string() + "\" --json 2>/dev/null");
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_NE(result.output.find("\"layout\": \"OME-Zarr\""), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("\"size\": [512, 512, 256]"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("\"levels\": 2"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("\"blockSize\": [256, 256, 128]"), std::string::npos)
      << result.output;
  // The store itself is untouched; the metadata went to its hidden folder.
  EXPECT_TRUE(fs::is_regular_file(store / ".Velmora" / "pyramid.vlm"));
}

TEST_F(ZarrProject, OpensAStoreServedOverHttp) {
  VelmoraTest::ServerProcess server(
      "/usr/bin/python3",
      {(VelmoraTest::SourceDir() / "tests/Foundation/Voxels/ZarrHelpers/zarr_http_server.py").string(),
       fixtures.string(), (tmp / "requests.log").string()});
  // Everything below builds on the server's address, so the test stops here if no port was
  // obtained.
  ASSERT_NE(server.Port(), 0);
  const fs::path project = tmp / "remote";
  fs::create_directories(project / ".Velmora");
  std::ofstream(project / ".Velmora" / "storePath.txt") << server.BaseUrl() << "/channels\n";
  ProjectIO::Project opened = ProjectIO::OpenProject(project.string());
  ASSERT_EQ(opened.GetStatus(), ProjectIO::PS_VALID);
  ZarrReader local;
  ASSERT_TRUE(local.OpenFile((fixtures / "channels").string()));
  // The same store read from disk is the reference. Node 0 is compared with level 0 at the origin,
  // so this store's first node has to hold full-resolution data.
  const Raster expected = local.ReadBlock(glm::ivec3(0), opened.GetBlockSize(), 0, 0);
  EXPECT_TRUE(SameBytes(StorageTest::LoadAsync(opened, 0, 0), expected));
  EXPECT_TRUE(opened.Close());
  // A remote store cannot take the metadata, so the archive belongs in the local project folder.
  EXPECT_TRUE(fs::is_regular_file(project / ".Velmora" / "remote.vlm"));

  // velmora info takes the URL itself.
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "XDG_DATA_HOME=\"" + (tmp / "appdata").string() + "\" " VELMORA_HOST_BINARY " info \"" +
      server.BaseUrl() + "/pyramid\" --json 2>/dev/null");
  ASSERT_EQ(result.status, 0) << result.output;
  for (const char* field : {"\"layout\": \"OME-Zarr\"", "\"size\": [512, 512, 256]", "\"levels\": 2",
                            "\"blockSize\": [256, 256, 128]"}) {
    EXPECT_NE(result.output.find(field), std::string::npos) << field << "\n" << result.output;
  }
  // The address must come back exactly as given, without being turned into a local path.
  EXPECT_NE(result.output.find("\"volumeFile\": \"" + server.BaseUrl() + "/pyramid\""),
            std::string::npos)
      << result.output;
}

}  // namespace
