// The commands that act on the open volume project, through the channel in
// a running engine: the shader settings export and import, and the cell
// finder.
#include <fstream>

#include <json/json.h>

#include "Application/vlApplication.h"
#include "Core/VRSelector.h"
#include "EngineFixture.h"
#include "Foundation/Voxels/Conversion/ConversionTestSupport.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "Projects/VoxelProject.h"
#include "Projects/VoxelProject/BlockSelector.h"

namespace {

using IPCTest::kEnd;
using IPCTest::Reply;
using Lines = std::vector<std::string>;

// One converted two-channel project, opened in each test that asks for it.
class ProjectCommands : public IPCTest::Engine {
 protected:
  // Runs once for the suite, so the tests share one converted project. The volume must span more
  // than one block, which the cell finder test asserts. The reader computes each sample from its
  // position and takes it modulo 220, so it fits UINT8: at x 1, y 2, z 3, channel 1 it gives 7 + 6
  // + 15 + 50 = 78.
  static void SetUpTestSuite() {
    s_files = new VelmoraTest::TempDir();
    auto reader = std::make_shared<ConversionTest::ProceduralReader>(
        glm::ivec3(300, 280, 90), 1, ProjectIO::UINT8, ProjectIO::TwoChannels);
    reader->value = [](int x, int y, int z, int c, int) -> uint32_t {
      return static_cast<uint32_t>((x * 7 + y * 3 + z * 5 + c * 50) % 220);
    };
    s_converted = ConversionTest::ConvertInto(s_files->Path(), "Cells", DataProvider(reader));
  }
  static void TearDownTestSuite() {
    delete s_files;
    s_files = nullptr;
  }
  void TearDown() override {
    if (m_core) {
      m_core->SetAttachedProject(nullptr);
      m_core->SetProject(nullptr);
    }
    IPCTest::Engine::TearDown();
  }
  // Opens the converted project, then runs frames until the core has it and it is no longer busy.
  // Gives nullptr if the conversion failed, the open was refused or 60 seconds went by, so callers
  // assert on the result before using it.
  VoxelProject* Open() {
    if (!s_converted) return nullptr;
    if (!m_driver->GetApp()->OpenProjectByPath((s_files->Path() / "Cells").string()))
      return nullptr;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
      Frame();
      VoxelProject* project = m_core->GetCurrentProject();
      if (project && !project->IsBusy()) return project;
    }
    return nullptr;
  }
  std::string Path(const std::string& name) const { return (m_runtime->Path() / name).string(); }

  static VelmoraTest::TempDir* s_files;
  static bool s_converted;
};
VelmoraTest::TempDir* ProjectCommands::s_files = nullptr;
bool ProjectCommands::s_converted = false;

// The reply line is compared as JSON text, where a quotation mark inside the message is written
// with a backslash before it. Both backslashes therefore have to be part of the expected text.
std::string Quoted(const std::string& text) { return "\\\"" + text + "\\\""; }

TEST_F(ProjectCommands, WithoutAProjectEachCommandSaysSoAndTouchesNoFile) {
  const std::string file = Path("settings.bin");
  // A writable path, an empty one and one in a missing folder get the same reply, so the project
  // check comes before any complaint about the path.
  for (const std::string& path : {file, std::string(""), Path("missing/dir/x.bin")}) {
    EXPECT_EQ(Send(3, path),
              (Lines{Reply("Cannot export shader settings because no project is open."), kEnd}));
    EXPECT_EQ(Send(2, path),
              (Lines{Reply("Cannot import shader settings because no project is open."), kEnd}));
  }
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(ProjectCommands, ExportThenImportRestoresEveryRenderSchemeValue) {
  VoxelProject* project = Open();
  ASSERT_NE(project, nullptr);
  RenderSchemes* schemes = project->GetRenderSchemes();
  ASSERT_NE(schemes, nullptr);
  const Json::Value before = schemes->Serialize();
  const std::string file = Path("settings.bin");
  EXPECT_EQ(Send(3, file),
            (Lines{Reply("Exported shader settings to " + Quoted(file) + "."), kEnd}));
  const std::string bytes = VelmoraTest::ReadFileBytes(file);
  ASSERT_GT(bytes.size(), 5u);
  // The first four bytes hold the length of what follows them, the closing newline included, so a
  // file of 104 bytes starts with the number 100.
  int32_t n = 0;
  std::memcpy(&n, bytes.data(), 4);
  EXPECT_EQ(static_cast<size_t>(n), bytes.size() - 4);
  EXPECT_EQ(bytes.back(), '\n');
  EXPECT_EQ(schemes->Serialize(), before) << "exporting changes nothing";

  // Another state in memory; the import brings the exported one back.
  Json::Value other = before;
  const std::vector<std::string> renders = before["Renders"].getMemberNames();
  ASSERT_GE(renders.size(), 2u);
  // Picks a renderer that is not the active one: the first name unless that is active, else the
  // second. Member names are distinct, so two of them are enough to guarantee a change.
  other["ActiveRenderer"] =
      renders[0] == before["ActiveRenderer"].asString() ? renders[1] : renders[0];
  ASSERT_TRUE(schemes->Deserialize(other));
  // Without this difference an import that did nothing would pass the comparison below.
  ASSERT_NE(schemes->Serialize(), before);
  EXPECT_EQ(Send(2, file),
            (Lines{Reply("Loaded shader settings from " + Quoted(file) + "."), kEnd}));
  EXPECT_EQ(schemes->Serialize(), before);

  // A second export replaces the first one.
  EXPECT_EQ(Send(3, file),
            (Lines{Reply("Exported shader settings to " + Quoted(file) + "."), kEnd}));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(file), bytes);
}

TEST_F(ProjectCommands, BadPathsAndDamagedFilesAreRefusedAndChangeNothing) {
  VoxelProject* project = Open();
  ASSERT_NE(project, nullptr);
  RenderSchemes* schemes = project->GetRenderSchemes();
  const Json::Value before = schemes->Serialize();
  const std::string folder = m_runtime->Path().string();
  EXPECT_EQ(
      Send(2, folder),
      (Lines{Reply("Could not open shader settings JSON file at " + Quoted(folder) + "."), kEnd}));
  EXPECT_EQ(
      Send(2, Path("none.bin")),
      (Lines{Reply("Could not open shader settings JSON file at " + Quoted(Path("none.bin")) + "."),
             kEnd}));
  for (const std::string& path : {folder, Path("missing/x.bin")})
    EXPECT_EQ(Send(3, path),
              (Lines{Reply("Could not open file " + Quoted(path) + " for writing."), kEnd}));
  EXPECT_FALSE(std::filesystem::exists(Path("missing")));

  // A file that is no earlier export is never replaced.
  const std::string notes = Path("notes.txt");
  VelmoraTest::WriteFileBytes(notes, "my notes\n");
  EXPECT_EQ(
      Send(3, notes),
      (Lines{Reply("Did not replace " + Quoted(notes) + ": it is not a shader settings file."),
             kEnd}));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(notes), "my notes\n");

  // Damaged files: refused, the render schemes as they were.
  const std::string good = Path("good.bin");
  ASSERT_EQ(Send(3, good),
            (Lines{Reply("Exported shader settings to " + Quoted(good) + "."), kEnd}));
  const std::string bytes = VelmoraTest::ReadFileBytes(good);
  // Puts a correct length in front of the text, so that a refusal must come from the text and not
  // from the framing. {"Renders": 5} is 14 characters long and gets the prefix 14.
  auto record = [](const std::string& text) {
    const auto n = static_cast<int32_t>(text.size());
    return std::string(reinterpret_cast<const char*>(&n), 4) + text;
  };
  struct Case {
    std::string name, bytes, why;
  };
  // Each file breaks a different rule: short.bin keeps the prefix of the full export over half its
  // bytes, tiny.bin cannot even hold a prefix, notjson.bin is framed correctly but its text breaks
  // off, and shape.bin is valid JSON with a number where the renderers belong.
  const Case cases[] = {
      {"short.bin", bytes.substr(0, bytes.size() / 2), "it is shorter than its length announces"},
      {"tiny.bin", bytes.substr(0, 3), "it is shorter than its 4-byte length"},
      {"notjson.bin", record("{\"ActiveRenderer\": "), "its text is not JSON"},
      {"shape.bin", record("{\"Renders\": 5}"), "it does not hold render settings"},
  };
  Json::Value other = before;
  const std::vector<std::string> renders = before["Renders"].getMemberNames();
  other["ActiveRenderer"] =
      renders[0] == before["ActiveRenderer"].asString() ? renders[1] : renders[0];
  // The state in memory is moved away from the exported one, so a damaged file that was loaded
  // after all would show in the comparison with changed.
  ASSERT_TRUE(schemes->Deserialize(other));
  const Json::Value changed = schemes->Serialize();
  for (const Case& c : cases) {
    VelmoraTest::WriteFileBytes(Path(c.name), c.bytes);
    EXPECT_EQ(Send(2, Path(c.name)), (Lines{Reply("Shader settings were not loaded from " +
                                                  Quoted(Path(c.name)) + ": " + c.why + "."),
                                            kEnd}))
        << c.name;
    EXPECT_EQ(schemes->Serialize(), changed) << c.name;
  }
  // A path with a NUL inside names no file, and neither does a very long one.
  EXPECT_EQ(Send(2, good + std::string("\0x", 2)).size(), 2u);
  // good.bin exists and holds the earlier state. Had the path been cut at the NUL, that file would
  // have been loaded and the schemes would no longer equal changed.
  EXPECT_EQ(schemes->Serialize(), changed);
  const std::string longPath(60000, 'p');  // past what a path may be
  EXPECT_EQ(Send(3, longPath).size(), 2u);
  EXPECT_EQ(schemes->Serialize(), changed);
}

TEST_F(ProjectCommands, CellFinderChecksItsFieldsThenPreparesTheProject) {
  struct Case {
    std::string text;
    bool project;
    std::string reply;
    float sizeAfter;  // the setting afterwards
  };
  const std::string invalid =
      "Invalid argument for running vlFind; arguments must be positive integers.";
  // The loop sets 17 before each command, so 17 afterwards means that nothing was stored. A
  // refused channel 5 still leaves 30, so the diameter is stored before the channel is checked,
  // and the missing project is reported after both.
  const Case cases[] = {
      {"30 1", false, "Project must be open to run vlFind.", 30},
      {"0 1", false, "Channel diameter must be between 1 and 200.", 17},
      {"201 1", false, "Channel diameter must be between 1 and 200.", 17},
      {"30 5", false, "Channel number must be between 1 and 4.", 30},
      {"30 -1", false, invalid, 17},
      {"3.5 1", false, invalid, 17},
      {"30", false, invalid, 17},
      {"30  1", false, invalid, 17},
      {"", false, invalid, 17},
      {"99999999999 1", false, "Channel diameter must be between 1 and 200.", 17},
      {"30 3", true, "Project does not contain specified channel.", 30},
      {"45 1", true, "vlFind finished.", 45},
      {"200 2 ignored", true, "vlFind finished.", 200},
  };
  VoxelProject* project = nullptr;
  for (const Case& c : cases) {
    // Opened at the first row that asks for it and kept for the rest, so rows that expect no
    // project must stand before it.
    if (c.project && !project) {
      project = Open();
      ASSERT_NE(project, nullptr);
      ASSERT_EQ(project->GetChannelCount(), 2);
    }
    ConfigManager::SetFloatVariable("vlFindCellSize", 17);
    std::shared_ptr<BlockSelector> selector = project ? project->GetBlockSelector() : nullptr;
    if (selector) {
      // Clears the level, selection and preview left by the previous row, so what is found after
      // the command is its own work.
      selector->SetLevel(0);
      selector->UnselectAll();
      project->GetOctree()->ToggleMaskPreviewMode(false);
    }
    EXPECT_EQ(Send(13, c.text), (Lines{Reply(c.reply), kEnd})) << c.text;
    EXPECT_EQ(ConfigManager::GetFloatVariable("vlFindCellSize"), c.sizeAfter) << c.text;
    if (!selector) continue;
    const bool ran = c.reply == "vlFind finished.";
    EXPECT_EQ(project->GetOctree()->GetIsMaskPreviewEnabled(), ran) << c.text;
    if (!ran) {
      EXPECT_TRUE(selector->GetSelectedNodeIds().empty()) << c.text;
      continue;
    }
    const int finest = project->GetProjectFile().GetPyramidHeight();
    // With a single level the finest would be 0, the value set before the command, and the level
    // check would prove nothing.
    ASSERT_GT(finest, 0) << "a project of more than one block";
    EXPECT_EQ(selector->GetLevel(), finest);
    // Copied before SelectAll replaces the selection. The two lists are compared element by
    // element, so their order counts too.
    const std::vector<uint64_t> selected = selector->GetSelectedNodeIds();
    selector->SelectAll();
    EXPECT_EQ(selected, selector->GetSelectedNodeIds()) << "every finest-level block";
    EXPECT_GT(selected.size(), 1u);
    EXPECT_EQ(m_core->GetVRSelector()->GetCurrentState(), 0);
  }
  ConfigManager::SetFloatVariable("vlFindCellSize", 30);
}

}  // namespace
