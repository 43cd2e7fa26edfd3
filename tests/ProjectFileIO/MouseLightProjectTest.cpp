// MouseLight tile trees (a JSON project file and block files in the engine's
// raster file format, written by mouselight_fixture.py) opened in place: node
// folders, the project file's keys, blocks equal to their files, tiles that
// are missing or do not match the root, the cache's queueing, the SWC
// transform, the metadata archive, and a project whose last reference goes
// with a load on a pool worker.

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "ProjectFileIO/ProjectImplMouseLight.h"
#include "SBFramework/SBAssert.h"
#include "StorageTestSupport.h"

namespace {

namespace fs = std::filesystem;
using ProjectIO::ProjectImplMouseLight;

// ---- Node folders and project files ----

TEST(MouseLightNodeFolder, NamesTheOctantsFromTheRootDown) {
  // Children of node n are numbered 8n+1 to 8n+8, so the parent is (path-1)/8 and the folder digit
  // is (path-1)%8+1. Path 17 has digit 16%8+1 = 1 under parent 2, giving "2/1"; path 73 goes up
  // through 9 and 1, giving "1/1/1". 72 is the last node of the second level and 73 the first of
  // the third, so both sides of that boundary are covered.
  const std::vector<std::pair<int, std::string>> cases = {
      {0, ""}, {1, "1"}, {8, "8"}, {9, "1/1"}, {73, "1/1/1"}, {2, "2"}, {17, "2/1"}, {72, "8/8"}};
  for (const auto& [path, folder] : cases) {
    EXPECT_EQ(ProjectImplMouseLight::NodeFolder(path), folder) << "path " << path;
  }
}

TEST(MouseLightSettings, ReadsTheKeysAndTakesAbsentOnesAsZero) {
  ProjectImplMouseLight::Settings s;
  std::string why;
  ASSERT_TRUE(ProjectImplMouseLight::ParseSettings(
      R"({"voxelsize_used_um": [0.5, 0.25, 2], "origin_um": [1, 2, 3], "swc": "a.swc",
          "levels": 3, "block_filename": "default.0.tif"})",
      s, why))
      << why;
  EXPECT_EQ(s.voxelSize, glm::vec3(0.5f, 0.25f, 2.0f));
  EXPECT_EQ(s.origin, glm::vec3(1.0f, 2.0f, 3.0f));
  // The text above has no key for this offset, so it must come back as zero and not as an error.
  EXPECT_EQ(s.swcOffset, glm::vec3(0.0f));
  EXPECT_EQ(s.swc, "a.swc");
  EXPECT_EQ(s.levels, 3);
  EXPECT_EQ(s.blockFileName, "default.0.tif");
}

// One project file text that the parser must refuse; what names the case for the reader only and
// is not checked.
struct BadFileCase {
  const char* what;
  const char* text;
  const char* reason;  // part of the reason given
};

class MouseLightBadFile : public ::testing::TestWithParam<BadFileCase> {};

TEST_P(MouseLightBadFile, IsRefusedWithTheReason) {
  ProjectImplMouseLight::Settings s;
  std::string why;
  EXPECT_FALSE(ProjectImplMouseLight::ParseSettings(GetParam().text, s, why));
  // Only a fragment is compared, so the wording of a reason may change as long as it still names
  // the offending key or rule.
  EXPECT_NE(why.find(GetParam().reason), std::string::npos) << why;
}

// From the second row on, each text is valid JSON with a single fault, so the reason can come from
// that fault alone. The vector and swc rows leave out "levels", which is allowed because an absent
// key counts as zero. The name ".." has its own row because it holds no separator and would pass a
// check that looks only for slashes.
INSTANTIATE_TEST_SUITE_P(
    Keys, MouseLightBadFile,
    ::testing::Values(
        BadFileCase{"not JSON", R"({"levels": 2,)", ""},
        BadFileCase{"not an object", R"([1, 2, 3])", "JSON object"},
        BadFileCase{"levels as text", R"({"levels": "2", "block_filename": "b"})", "\"levels\""},
        BadFileCase{"negative levels", R"({"levels": -1, "block_filename": "b"})", "\"levels\""},
        BadFileCase{"levels too deep", R"({"levels": 10, "block_filename": "b"})", "\"levels\""},
        BadFileCase{"levels fraction", R"({"levels": 1.5, "block_filename": "b"})", "\"levels\""},
        BadFileCase{"no block file", R"({"levels": 1})", "block_filename"},
        BadFileCase{"block file outside", R"({"levels": 1, "block_filename": "../b"})",
                    "plain file name"},
        BadFileCase{"block file dots", R"({"levels": 1, "block_filename": ".."})",
                    "plain file name"},
        BadFileCase{"block file number", R"({"levels": 1, "block_filename": 4})",
                    "block_filename"},
        BadFileCase{"short vector", R"({"voxelsize_used_um": [1, 2], "block_filename": "b"})",
                    "voxelsize_used_um"},
        BadFileCase{"text in vector", R"({"origin_um": [1, "2", 3], "block_filename": "b"})",
                    "origin_um"},
        BadFileCase{"swc as number", R"({"swc": 5, "block_filename": "b"})", "\"swc\""}));

// ---- Trees on disk ----

class MouseLightProject : public StorageTest::StorageFixture {
 protected:
  // Written once per build tree and shared, read-only, by the test processes.
  static void SetUpTestSuite() {
    fixtures = VelmoraTest::SharedScriptFixture(
        VelmoraTest::SourceDir() / "tests/ProjectFileIO/mouselight_fixture.py", VELMORA_SHARED_FIXTURES);
  }

  // Opening and closing a project adds files to its tree, so tests work on a copy and leave the
  // shared fixtures as they are.
  fs::path CopyTree(const std::string& name) {
    const fs::path to = tmp / name;
    fs::copy(fixtures / name, to, fs::copy_options::recursive);
    return to;
  }

  // Folders are listed as well as files, so even an empty folder added to the tree shows up in a
  // comparison.
  static std::set<std::string> FilesUnder(const fs::path& folder) {
    std::set<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
      files.insert(fs::relative(entry.path(), folder).string());
    }
    return files;
  }

  // The voxels of a block file (after its 20-byte header).
  static std::vector<char> FileVoxels(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // A file shorter than the header gives an empty vector; without the check, begin() + 20 would
    // run past the end.
    return bytes.size() < 20 ? std::vector<char>() : std::vector<char>(bytes.begin() + 20, bytes.end());
  }

  // Requests the block until the load settles (loaded, or known missing).
  static Raster Settle(ProjectIO::ProjectImplInterface& impl, int path) {
    // The first request normally returns an invalid raster and queues the load. After Wait() the
    // second request returns the block, or an invalid raster again if the path turned out to be
    // missing. A block that was already cached is returned without asking twice.
    Raster raster = impl.GetBlock(0, path, true);
    impl.Wait();
    return raster.Valid() ? raster : impl.GetBlock(0, path, true);
  }

  // Set by SetUpTestSuite() before the first test of a suite; suites derived from this class, such
  // as the failed opens below, inherit that setup and use the same folder.
  static fs::path fixtures;
};

fs::path MouseLightProject::fixtures;

TEST_F(MouseLightProject, ServesEachNodeFromItsOwnFolder) {
  const fs::path tree = CopyTree("tiles");
  // Taken before the project is opened, so that anything the open, the loads or the close adds is
  // seen at the end.
  const std::set<std::string> before = FilesUnder(tree);
  ProjectIO::Project project = ProjectIO::OpenProject((tree / "tiles.json").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(project.GetTreeK(), 8);
  // Height counts the steps below the root: 2 means nodes 0, 1 to 8 and 9 to 72.
  EXPECT_EQ(project.GetPyramidHeight(), 2);
  EXPECT_EQ(project.GetBlockSize(), glm::ivec3(100, 100, 50));
  EXPECT_EQ(project.GetFrameCount(), 1);
  EXPECT_EQ(project.GetDataType(), ProjectIO::UINT8);
  EXPECT_EQ(project.GetChannelCount(), ProjectIO::SingleChannel);
  EXPECT_EQ(project.GetVoxelSize(), glm::vec3(0.5f, 0.5f, 1.0f));
  // The folder opens the same project.
  EXPECT_EQ(ProjectIO::OpenProject(tree.string()).GetImplementation(), project.GetImplementation());

  ProjectIO::ProjectImplInterface& impl = *project.GetImplementation();
  // The root, the first and last node of level 1, and nodes of level 2 under two different
  // parents.
  for (int path : {0, 1, 8, 9, 10, 17}) {
    const Raster block = Settle(impl, path);
    ASSERT_TRUE(block.Valid()) << "path " << path;
    const std::vector<char> expected = FileVoxels(
        tree / ProjectImplMouseLight::NodeFolder(path) / "default.0.raw");
    // Sizes must agree first, because memcmp reads expected.size() bytes from the block.
    ASSERT_EQ(block.GetDataSize(), expected.size()) << "path " << path;
    EXPECT_EQ(std::memcmp(block.GetData(), expected.data(), expected.size()), 0) << "path " << path;
    // Voxel (7, 5, 3) of the node, as the generator made it.
    EXPECT_EQ(block.GetData()[3 * 100 * 100 + 5 * 100 + 7], (37 * path + 7 + 15 + 15) % 251)
        << "path " << path;
    EXPECT_TRUE(impl.DoesBlockExist(0, path));
  }
  // A second frame and a path outside the pyramid have no block.
  EXPECT_FALSE(impl.GetBlock(0, 73, true).Valid());
  EXPECT_FALSE(impl.GetBlock(1, 0, true).Valid());
  // No masks, no synchronous reads, no writes.
  EXPECT_TRUE(impl.GetAllMaskIDs("").empty());
  EXPECT_FALSE(impl.GetBlockSynchronous(0, 0, impl.GetReserver().MakeAReservation(16), false).Valid());
  EXPECT_FALSE(impl.AddBlock(0, 0, Raster::ConstructEmpty(Raster::R8, glm::ivec3(100, 100, 50)),
                             MemoryReservation()));

  ASSERT_TRUE(project.Close());
  // Only the metadata archive was added to the tree.
  std::set<std::string> after = FilesUnder(tree);
  // The count of 1 proves that the close wrote the archive; the meshes folder below is optional,
  // so the result of its removal is not checked.
  EXPECT_EQ(after.erase("tiles.vlm"), 1u);
  after.erase("tiles_meshes");
  EXPECT_EQ(after, before);
  // Python's zipfile reads the archive independently of the engine. testzip() checks every member
  // and returns None when all are good; a damaged or empty archive ends with status 1.
  const std::string check = "/usr/bin/python3 -c \"import sys, zipfile; z = zipfile.ZipFile('" +
                            (tree / "tiles.vlm").string() +
                            "'); sys.exit(1 if z.testzip() is not None or not z.namelist() else 0)\"";
  EXPECT_EQ(std::system(check.c_str()), 0);
}

TEST_F(MouseLightProject, TilesThatAreMissingOrDoNotMatchTheRootAreNeverRetried) {
  const fs::path tree = CopyTree("tiles");
  ProjectIO::Project project = ProjectIO::OpenProject((tree / "tiles.json").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  ProjectIO::ProjectImplInterface& impl = *project.GetImplementation();
  VelmoraTest::RecordingSink sink;
  // 11: no file; 12: one plane short; 13: 16-bit.
  for (int path : {11, 12, 13}) {
    // Before a load has been tried the block is assumed to exist; only the failed load turns the
    // answer to false.
    EXPECT_TRUE(impl.DoesBlockExist(0, path));
    EXPECT_FALSE(Settle(impl, path).Valid()) << "path " << path;
    EXPECT_FALSE(impl.DoesBlockExist(0, path)) << "path " << path;
    EXPECT_FALSE(impl.DoesBlockExist(3, path)) << "path " << path;
  }
  // The log must give the size and type that were found, so that a mismatched tile can be told
  // from an absent one.
  EXPECT_TRUE(sink.Contains("100x100x49 voxels of raster type 0")) << sink.Text();
  EXPECT_TRUE(sink.Contains("100x100x50 voxels of raster type 1")) << sink.Text();
  // A file that appears later is not read: the path is known missing.
  fs::create_directories(tree / "1" / "3");
  // Node 1's file has the right size and type, so a load of path 11 would now succeed. Only the
  // remembered failure can keep the block invalid.
  fs::copy_file(tree / "1" / "default.0.raw", tree / "1" / "3" / "default.0.raw");
  std::atomic<int> runs{0};
  // The callback would count any load that ran; it must stay at zero.
  impl.GetBlock(0, 11, true, [&runs] { return ++runs, true; });
  impl.Wait();
  EXPECT_EQ(runs.load(), 0);
  EXPECT_FALSE(impl.GetBlock(0, 11, true).Valid());
  EXPECT_TRUE(project.Close());
}

TEST_F(MouseLightProject, QueuesOneLoadPerAbsentBlockAndReturnsRefusedOnes) {
  const fs::path tree = CopyTree("tiles");
  ProjectIO::Project project = ProjectIO::OpenProject((tree / "tiles.json").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  ProjectIO::ProjectImplInterface& impl = *project.GetImplementation();

  // request = false queues nothing.
  EXPECT_FALSE(impl.GetBlock(0, 2, false).Valid());
  impl.Wait();
  // Asked again after Wait(), because a load queued by mistake would have finished by now and left
  // the block in the cache.
  EXPECT_FALSE(impl.GetBlock(0, 2, false).Valid());

  // Two requests before the load ran: one load.
  std::promise<void> go;
  // The lambda below is passed to two requests and so must be copyable, which a plain std::future
  // would prevent.
  std::shared_future<void> released = go.get_future().share();
  std::atomic<int> runs{0};
  auto held = [&runs, released] {
    ++runs;
    released.wait();
    return true;
  };
  // The gate is still closed, so the load cannot have finished when the second request arrives.
  // That request has to find the pending load and not queue its own.
  EXPECT_FALSE(impl.GetBlock(0, 3, true, held).Valid());
  EXPECT_FALSE(impl.GetBlock(0, 3, true, held).Valid());
  // The gate must open before Wait(), which would otherwise wait for a load that is itself
  // waiting.
  go.set_value();
  impl.Wait();
  EXPECT_EQ(runs.load(), 1);
  // Passing request = false shows that the block is already cached, since this call cannot start a
  // load.
  EXPECT_TRUE(impl.GetBlock(0, 3, false).Valid());

  // A refused load leaves the slot absent: the next request loads it.
  EXPECT_FALSE(impl.GetBlock(0, 4, true, [] { return false; }).Valid());
  impl.Wait();
  EXPECT_FALSE(impl.GetBlock(0, 4, false).Valid());
  EXPECT_TRUE(impl.DoesBlockExist(0, 4));
  EXPECT_TRUE(Settle(impl, 4).Valid());

  // Eviction takes the oldest load first.
  EXPECT_TRUE(impl.FreeBlock());  // 3
  EXPECT_FALSE(impl.GetBlock(0, 3, false).Valid());
  EXPECT_TRUE(impl.GetBlock(0, 4, false).Valid());
  EXPECT_TRUE(impl.FreeBlock());  // 4
  EXPECT_FALSE(impl.FreeBlock());
  EXPECT_TRUE(project.Close());
}

TEST_F(MouseLightProject, CacheTakesSeventyPercentOfTheMemory) {
  const fs::path tree = CopyTree("tiles");
  ProjectIO::Project project = ProjectIO::OpenProject((tree / "tiles.json").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  auto impl = std::dynamic_pointer_cast<ProjectImplMouseLight>(project.GetImplementation());
  // Also shows that OpenProject recognised the layout and chose this implementation.
  ASSERT_NE(impl, nullptr);
  MemoryStatus status;
  status.availablePhysical = uint64_t{8} << 30;
  // A fixed memory status makes the expected size independent of the machine that runs the test.
  impl->SetMemoryStatusSource([status] { return status; });
  const uint64_t used = impl->GetReserver().GetUsed();
  // Memory the project has already reserved is added back before the 70 percent is taken, so a
  // filling cache does not shrink its own budget. With nothing reserved, 8 GiB gives 6012954214
  // bytes.
  EXPECT_EQ(impl->GetCacheSize(), ((uint64_t{8} << 30) + used) * 70 / 100);
  impl->SetMaxCacheSize(uint64_t{1} << 30);
  EXPECT_EQ(impl->GetCacheSize(), uint64_t{1} << 30);
  // The minimum is now above the maximum of 1 GiB, and the minimum wins.
  impl->SetMinCacheSize(uint64_t{2} << 30);
  EXPECT_EQ(impl->GetCacheSize(), uint64_t{2} << 30);
}

TEST_F(MouseLightProject, SwcTransformCentresThePyramidAtTheOrigin) {
  const fs::path tree = CopyTree("tiles");
  ProjectIO::Project project = ProjectIO::OpenProject((tree / "tiles.json").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  const glm::mat4 m = project.GetImplementation()->GetSWCTransform();
  // glm stores columns, so m[3] is the translation; the identity in the upper 3x3 part means that
  // nothing is scaled or rotated.
  EXPECT_EQ(glm::vec4(m[3]), glm::vec4(-110.0f, -120.0f, -130.0f, 1.0f));
  EXPECT_EQ(glm::mat3(m), glm::mat3(1.0f));
  auto impl = std::dynamic_pointer_cast<ProjectImplMouseLight>(project.GetImplementation());
  EXPECT_EQ(impl->GetSWCPath().string(), (fs::absolute(tree) / "neurons.swc").string());
}

TEST_F(MouseLightProject, ProjectFileVoxelSizeWinsAtEveryOpen) {
  const fs::path tree = CopyTree("tiles");
  {
    ProjectIO::Project project = ProjectIO::OpenProject((tree / "tiles.json").string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    // A value that exists only in the metadata; it later tells a restored archive from newly
    // created metadata.
    ASSERT_TRUE(project.GetImplementation()->GetDBAccessor().PutExperimentValue("note", 5));
    ASSERT_TRUE(project.Close());
  }
  // The temporary stream is flushed and closed at the end of this statement, so the next open
  // reads the complete file.
  std::ofstream(tree / "tiles.json")
      << R"({"voxelsize_used_um": [0.25, 0.25, 2], "levels": 2, "block_filename": "default.0.raw"})";
  ProjectIO::Project project = ProjectIO::OpenProject((tree / "tiles.json").string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(project.GetVoxelSize(), glm::vec3(0.25f, 0.25f, 2.0f));
  // The metadata came back from the archive.
  EXPECT_EQ(project.GetImplementation()->GetDBAccessor().GetExperimentValue("note", 0), 5);
  EXPECT_TRUE(project.Close());
}

// With no levels below it the root is the whole pyramid: its block file lies directly in the
// tree's folder, and path 1 is already outside.
TEST_F(MouseLightProject, LevelsZeroIsTheRootAlone) {
  const fs::path tree = CopyTree("rootonly");
  ProjectIO::Project project = ProjectIO::OpenProject(tree.string());
  ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_EQ(project.GetPyramidHeight(), 0);
  EXPECT_EQ(project.GetBlockSize(), glm::ivec3(20, 12, 8));
  EXPECT_EQ(project.GetDataType(), ProjectIO::UINT16);
  ProjectIO::ProjectImplInterface& impl = *project.GetImplementation();
  const Raster root = Settle(impl, 0);
  ASSERT_TRUE(root.Valid());
  const std::vector<char> expected = FileVoxels(tree / "root.raw");
  ASSERT_EQ(root.GetDataSize(), expected.size());
  EXPECT_EQ(std::memcmp(root.GetData(), expected.data(), expected.size()), 0);
  EXPECT_FALSE(impl.GetBlock(0, 1, true).Valid());
  EXPECT_TRUE(project.Close());
}

TEST_F(MouseLightProject, LastReferenceReleasedByALoadClosesTheProjectOffThePool) {
  const fs::path tree = CopyTree("tiles");
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  // Shared ownership keeps the flag alive for the worker even if a failed assertion ends the test
  // early. The gate needs no such care: destroying the promise also wakes whoever waits on it.
  auto started = std::make_shared<std::atomic<bool>>(false);
  {
    ProjectIO::Project project = ProjectIO::OpenProject((tree / "tiles.json").string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    project.GetImplementation()->GetBlock(0, 5, true, [started, released] {
      started->store(true);
      released.wait();
      return true;
    });
    // The load must be running before the handle is closed, so that it is the load that holds the
    // last reference once this scope ends.
    ASSERT_TRUE(StorageTest::WaitFor([&] { return started->load(); }));
    EXPECT_TRUE(project.Close());  // the load still holds the project
  }
  // Still absent, because packing has to wait until the load lets go of the project.
  EXPECT_FALSE(fs::exists(tree / "tiles.vlm"));
  go.set_value();
  // The load ends, drops the last reference on its worker, and the project
  // closes there: the archive appears and nothing waits for ever.
  EXPECT_TRUE(StorageTest::WaitFor([&] { return fs::exists(tree / "tiles.vlm"); }));
  // The same tree opens again.
  ProjectIO::Project again;
  // The archive can be seen before the old project has finished closing, so the open is repeated
  // until it succeeds.
  ASSERT_TRUE(StorageTest::WaitFor([&] {
    again = ProjectIO::OpenProject((tree / "tiles.json").string());
    return again.GetStatus() == ProjectIO::PS_VALID;
  }));
  EXPECT_TRUE(again.Close());
}

TEST_F(MouseLightProject, HostInfoReportsTheTreeInPlace) {
  const fs::path tree = CopyTree("tiles");
  // The command gets its own data folder, which keeps its working metadata away from the user's.
  // Error output is dropped here so that only the report is searched; the second run merges it,
  // because the message it looks for may be printed there.
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      "XDG_DATA_HOME=\"" + (tmp / "appdata").string() + "\" " VELMORA_HOST_BINARY " info \"" +
      tree.string() + "\" --json 2>/dev/null");
  ASSERT_EQ(result.status, 0) << result.output;
  // The size is the block size times 2 for each step below the root: 100*4, 100*4 and 50*4.
  // "levels" is 3 here because the report counts the root, while GetPyramidHeight() gives 2 for
  // the same tree.
  for (const char* field : {"\"layout\": \"MouseLight\"", "\"size\": [400, 400, 200]",
                            "\"levels\": 3", "\"blockSize\": [100, 100, 50]", "\"type\": \"8-Bit\"",
                            "\"voxelSize\": [0.5, 0.5, 1]", "\"frames\": 1"}) {
    EXPECT_NE(result.output.find(field), std::string::npos) << field << "\n" << result.output;
  }
  EXPECT_TRUE(fs::is_regular_file(tree / "tiles.vlm"));
  // A tree whose project file is not JSON is refused with a failed status.
  std::ofstream(tree / "tiles.json") << "{";
  const VelmoraTest::CommandResult broken = VelmoraTest::RunCommand(
      "XDG_DATA_HOME=\"" + (tmp / "appdata").string() + "\" " VELMORA_HOST_BINARY " info \"" +
      (tree / "tiles.json").string() + "\" 2>&1");
  EXPECT_NE(broken.status, 0) << broken.output;
  EXPECT_NE(broken.output.find("Error parsing json file"), std::string::npos) << broken.output;
}

TEST_F(MouseLightProject, DamagedArchiveFailsTheOpenAndIsKept) {
  const fs::path tree = CopyTree("tiles");
  // It starts with the signature of a zip entry, so looking at the first bytes is not enough to
  // recognise the damage.
  const std::string garbage = "PK\x03\x04 not an archive any more";
  std::ofstream(tree / "tiles.vlm", std::ios::binary) << garbage;
  {
    VelmoraTest::RecordingSink sink;
    ProjectIO::Project project = ProjectIO::OpenProject((tree / "tiles.json").string());
    EXPECT_NE(project.GetStatus(), ProjectIO::PS_VALID);
    EXPECT_TRUE(sink.Contains("is damaged and cannot be restored")) << sink.Text();
    // Closing after the failed open must not pack anything over the damaged file; the byte
    // comparison below checks that.
    EXPECT_TRUE(project.Close());
  }
  std::ifstream in(tree / "tiles.vlm", std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
            garbage);
  // Moved away, the project opens with new metadata.
  fs::rename(tree / "tiles.vlm", tmp / "kept.vlm");
  ProjectIO::Project project = ProjectIO::OpenProject((tree / "tiles.json").string());
  EXPECT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
  EXPECT_TRUE(project.Close());
}

// ---- Failed opens ----

struct FailedOpenCase {
  const char* what;
  const char* projectFile;  // written into the copy of "tiles" as tiles.json; null: removed
  const char* removeFile;   // removed from the copy, or null
  const char* message;
};

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class MouseLightFailedOpen : public MouseLightProject,
                             public ::testing::WithParamInterface<FailedOpenCase> {};

TEST_P(MouseLightFailedOpen, SaysWhyAndServesNothing) {
  const FailedOpenCase& c = GetParam();
  const fs::path tree = CopyTree("tiles");
  // With null the copied project file stays as it is, unless removeFile names it.
  if (c.projectFile) {
    std::ofstream(tree / "tiles.json") << c.projectFile;
  }
  if (c.removeFile) fs::remove(tree / c.removeFile);
  VelmoraTest::RecordingSink sink;
  ProjectIO::Project project = ProjectIO::OpenMouselight((tree / "tiles.json").string());
  EXPECT_NE(project.GetStatus(), ProjectIO::PS_VALID) << c.what;
  EXPECT_TRUE(sink.Contains(c.message)) << c.what << ": " << sink.Text();
  // Even a failed open returns an implementation, so callers can go on calling it and get empty
  // answers.
  ASSERT_NE(project.GetImplementation(), nullptr);
  EXPECT_FALSE(project.GetImplementation()->GetBlock(0, 0, true).Valid());
  project.GetImplementation()->Wait();
  // The request is repeated after Wait() to show that the first one did not load the block in the
  // background.
  EXPECT_FALSE(project.GetImplementation()->GetBlock(0, 0, true).Valid());
  EXPECT_TRUE(project.Close());
  // Nothing was opened, so the close must not leave an archive that a later open would take for
  // the project's metadata.
  EXPECT_FALSE(fs::exists(tree / "tiles.vlm")) << c.what;
}

// The name "../tiles/default.0.raw" leads back to the copy's real root block, so it is refused for
// its form and not because the file is absent. A missing root block fails the open, whereas a
// missing tile further down is only found when it is loaded.
INSTANTIATE_TEST_SUITE_P(
    Trees, MouseLightFailedOpen,
    ::testing::Values(
        FailedOpenCase{"missing project file", nullptr, "tiles.json", "Missing file: "},
        FailedOpenCase{"not JSON", "{\"levels\": 2,", nullptr, "Error parsing json file"},
        FailedOpenCase{"bad key", R"({"levels": "two", "block_filename": "default.0.raw"})",
                       nullptr, "\"levels\" is not an integer"},
        FailedOpenCase{"block file outside the tree",
                       R"({"levels": 2, "block_filename": "../tiles/default.0.raw"})", nullptr,
                       "is not a plain file name"},
        FailedOpenCase{"missing root block", nullptr, "default.0.raw",
                       "The root block file"}));

}  // namespace
