// The view settings of a volume project on converted projects under a real
// GL context: channel colours and switches, stored presets in the project's
// LevelDB, cut planes and slabs, the settings shared with the session (as
// the records the project publishes), the mask colour map and the meshing
// parameters.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <json/json.h>

#include "Foundation/MultivariateData/Visualization.h"
#include "Foundation/Voxels/Conversion/ConversionDriver.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "Narration/NarrationPlayer.h"
#include "ProjectFileIO/ProjectMeta/DBIterator.h"
#include "ProjectFileIO/ProjectMeta/DBTypedValues.h"
#include "FuzzBodies.h"
#include "Projects/ProjectTestSupport.h"
#include "Projects/SharedProjectSettings.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using ProjectsTest::GLCoreFixture;
using ProjectsTest::MakeConvertedProject;

// Opens small converted projects in a GL core, changes their view settings and reads the result
// back from three places: the project itself, its LevelDB, and the updates it hands to a recording
// publisher. The fixture loads the render schemes and offers helpers to convert, open and close a
// project and to reach its stored keys. A project must be closed before its keys are read or
// written from outside. Tests without the fixture cover the pure parts: colour names, the decoder
// for shared settings, mask statistics and meshing parameters.
class ViewSettingsTest : public GLCoreFixture {
 protected:
  void SetUp() override {
    GLCoreFixture::SetUp();
    // A skip in the base SetUp returns from that function alone, so this one has to stop by itself
    // before it uses what the base would have made.
    if (IsSkipped()) return;
    ProjectsTest::LoadRenderSchemesWithPalettes(VELMORA_GENERATED_RESOURCES);
    // Configuration values are static and outlive a test, so the setting is put back to a known
    // state before each one.
    ConfigManager::SetBoolVariable("mcSingleMask", false);
  }
  void TearDown() override {
    // Background tasks may still use the core, so they have to finish before the base fixture
    // takes it down.
    TaskManager::GetInstance()->WaitForAll();
    GLCoreFixture::TearDown();
  }

  // Opens the project's files apart from any VoxelProject, hands the accessor to the callback and
  // closes them again. LevelDB lets a database be open once at a time, so the VoxelProject on the
  // same folder must be gone and its tasks finished. A failed assertion here or in the callback
  // returns from that function alone; the test body goes on.
  template <class Write>
  void WriteKeys(const fs::path& folder, Write write) {
    TaskManager::GetInstance()->WaitForAll();
    ProjectIO::Project project = ProjectIO::OpenProject(folder.string());
    ASSERT_EQ(project.GetStatus(), ProjectIO::PS_VALID);
    ProjectIO::DBAccessor accessor = project.GetDBAccessor();
    write(accessor);
    ASSERT_TRUE(project.Close());
  }

  // Every key of the project's database, read after the project is closed.
  std::set<std::string> ListKeys(const fs::path& folder) {
    std::set<std::string> keys;
    WriteKeys(folder, [&](ProjectIO::DBAccessor& accessor) {
      // The iterator lives inside the callback and is destroyed before WriteKeys closes the
      // project, as LevelDB requires its iterators to go before their database. The empty prefix
      // matches every key.
      for (ProjectIO::DBIterator it(accessor, ""); it.IsValid(); it.Next()) keys.insert(it.GetKey());
    });
    return keys;
  }

  std::unique_ptr<VoxelProject> Open(const fs::path& folder) {
    auto project = MakeProject();
    // An expectation is used because ASSERT_TRUE needs a function that returns void. The caller
    // gets the project even when opening failed, and tests that depend on it check IsOpen
    // themselves.
    EXPECT_TRUE(project->OpenProjectFile(folder.string().c_str(), false));
    return project;
  }
  // Takes the pointer by reference and leaves it null. The wait comes after the reset so that
  // tasks started by the closing project are done as well, and the database is free for WriteKeys.
  static void Close(std::unique_ptr<VoxelProject>& project) {
    project.reset();
    TaskManager::GetInstance()->WaitForAll();
  }

  fs::path Converted(const std::string& name, ProjectIO::Channels channels) {
    return MakeConvertedProject(m_dir.Path(), name, glm::ivec3(32), channels);
  }

  // Records what a project publishes.
  struct Recorder {
    std::vector<SessionUpdate> updates;
    SessionPublisher Publisher() {
      // The closure points at this recorder, which must therefore stay in place and outlive the
      // project. Tests declare it before the project for that reason.
      return [this](const SessionUpdate& u) { updates.push_back(u); };
    }
    std::vector<std::string> Setters() const {
      std::vector<std::string> names;
      for (const auto& u : updates) names.push_back(u.setter);
      return names;
    }
    // The session's object: the last value per setter.
    Json::Value State() const {
      Json::Value state(Json::objectValue);
      for (const auto& u : updates) state[u.setter] = u.value;
      return state;
    }
  };

  VelmoraTest::TempDir m_dir;
};

// ---- Channels and colours ----

TEST(ColorNames, LookupIsExactAndCaseSensitive) {
  struct Case {
    const char* name;
    int id;
  };
  // An unmatched name gives 9. The case "light blue " with its trailing space shows that names are
  // not trimmed, and "Red" that case counts.
  for (const Case& c : {Case{"red", 0}, Case{"Red", 9}, Case{"light blue", 4},
                        Case{"lightblue", 9}, Case{"light blue ", 9}, Case{"grey", 8},
                        Case{"", 9}}) {
    EXPECT_EQ(VoxelProject::GetColorTypeFromStr(c.name), c.id) << "'" << c.name << "'";
  }
  EXPECT_EQ(VoxelProject::GetColorNameStr(static_cast<VoxelProject::Colors>(10)), "");
  EXPECT_EQ(VoxelProject::GetColorNameStr(static_cast<VoxelProject::Colors>(-1)), "");
  EXPECT_EQ(VoxelProject::GetColorNameStr(VoxelProject::LIGHT_BLUE), "light blue");
  // Every id from 0 to 9 must survive the way to its name and back, which would fail if two of the
  // names were equal.
  for (int id = 0; id < 10; ++id) {
    const auto c = static_cast<VoxelProject::Colors>(id);
    EXPECT_EQ(VoxelProject::GetColorTypeFromStr(VoxelProject::GetColorNameStr(c)), c);
  }
}

TEST_F(ViewSettingsTest, SwitchingAChannelOffSendsAZeroColumnToTheShader) {
  auto project = Open(Converted("four", ProjectIO::FourChannels));
  const glm::mat4 before = project->GetColorMatrix();
  const glm::vec3 colour2 = project->GetColorForChannel(2);
  project->ToggleColorChannelSwitch(2);
  EXPECT_FALSE(project->GetChannelEnabled(2));
  // The project's own matrix keeps the colour of a channel that is off, so switching it on again
  // can restore it. The zero column exists only in the matrix sent for display.
  EXPECT_EQ(project->GetColorMatrix(), before);
  EXPECT_EQ(project->GetColorForChannel(2), colour2);

  // What the shader receives: the renderer uploads its matrix with the brick.
  std::shared_ptr<DenseVoxelRenderer> dvr = project->GetDVR().lock();
  ASSERT_TRUE(dvr);
  SB::Shader* shader = project->GetRenderSchemes()->GetCurrentRender()->GetShader();
  ASSERT_NE(shader, nullptr);
  const GLuint program = shader->GetProgramID();
  const GLint location = glGetUniformLocation(program, "u_colorMatrix");
  // The location is -1 when the linked program has no active uniform of that name, and nothing
  // could be read back then.
  ASSERT_GE(location, 0);
  // Uniform uploads go to the program in use, so it has to be bound before the brick is drawn.
  // Reading back names the program explicitly.
  glUseProgram(program);
  SB::Camera camera;
  dvr->RenderBrick(&camera, shader, glm::vec3(0.0f));
  // Filled with -1 on the diagonal, so a read that wrote nothing cannot pass for the uploaded
  // matrix.
  glm::mat4 uploaded(-1.0f);
  glGetUniformfv(program, location, &uploaded[0][0]);
  glUseProgram(0);
  EXPECT_EQ(uploaded[2], glm::vec4(0.0f));
  EXPECT_EQ(uploaded[1], before[1]);
  EXPECT_EQ(uploaded[0], before[0]);

  // An out-of-range channel changes no switch but re-sends the matrix.
  dvr->SetColorMatrix(glm::mat4(5.0f));
  project->ToggleColorChannelSwitch(7);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(project->GetChannelEnabled(i), i != 2) << i;
  EXPECT_EQ(dvr->GetColorMatrix(), project->GetDisplayedColorMatrix());
  EXPECT_EQ(dvr->GetColorMatrix()[2], glm::vec4(0.0f));
}

// Switching a channel's brightness off and on shares the render with the
// session client and asks the current project for new statistics; while a
// narration plays nothing is shared, the statistics still follow.
TEST_F(ViewSettingsTest, AToggledChannelReachesTheSessionClientAndTheStatistics) {
  ASSERT_NE(m_core->GetMultiplayerClient(), nullptr);
  StateSync::WorldState* shared = m_core->GetWorldState();
  ASSERT_NE(shared, nullptr);
  // Ownership leaves the unique pointer here, and the project is released through
  // SetProject(nullptr) at the end of the test, not deleted by it.
  VoxelProject* project = Open(Converted("toggle", ProjectIO::TwoChannels)).release();
  m_core->SetProject(project);
  ASSERT_EQ(m_core->GetCurrentProject(), project);
  RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
  ASSERT_NE(render, nullptr);
  OctreeDriver* octree = project->GetOctree();
  ASSERT_NE(octree, nullptr);
  render->SaveSliderValue(1);
  // Both requests are cleared first, so finding them set after the toggle shows that the toggle
  // made them.
  octree->SetCreateHistogram(false);
  octree->SetCalculateColoc(false);

  render->ToggleIntensityByChannel(1, false, m_core.get());
  EXPECT_FALSE(render->IsChannelEnabled(1));
  // The shared text is compared character by character, so it has to be written with the same
  // default writer settings.
  EXPECT_EQ(shared->GetShaderUniforms(),
            Json::writeString(Json::StreamWriterBuilder(), render->Serialize()));
  EXPECT_TRUE(shared->GetAttachedShaderUniforms().empty());
  EXPECT_TRUE(octree->GetCreateHistogram());
  EXPECT_TRUE(octree->GetCalculateColoc());

  octree->SetCreateHistogram(false);
  octree->SetCalculateColoc(false);
  // Keeps the text shared while the channel was off. The toggle during playback must leave it as
  // it is, even though the render's own switch changes.
  const std::string sharedOff = shared->GetShaderUniforms();
  m_core->GetNarrationPlayer()->SetState(NarrationPlayer::Playing);
  render->ToggleIntensityByChannel(1, true, m_core.get());
  m_core->GetNarrationPlayer()->SetState(NarrationPlayer::Idle);
  EXPECT_TRUE(render->IsChannelEnabled(1));
  EXPECT_EQ(shared->GetShaderUniforms(), sharedOff);
  EXPECT_TRUE(octree->GetCreateHistogram());
  EXPECT_TRUE(octree->GetCalculateColoc());

  // Repeats the call made during playback, now with the player idle. The session still held the
  // state with the channel off, so its text has to change this time.
  render->ToggleIntensityByChannel(1, true, m_core.get());
  EXPECT_NE(shared->GetShaderUniforms(), sharedOff);
  m_core->SetProject(nullptr);
  TaskManager::GetInstance()->WaitForAll();
}

TEST_F(ViewSettingsTest, ColourBlindModeChangesOnlyMultiChannelProjectsWithTheSettingOn) {
  auto four = Open(Converted("four", ProjectIO::FourChannels));
  auto one = Open(Converted("one", ProjectIO::SingleChannel));
  const std::vector<int> fourBefore = {four->GetColorIdForChannel(0), four->GetColorIdForChannel(1),
                                       four->GetColorIdForChannel(2), four->GetColorIdForChannel(3)};
  // The mode does nothing while its configuration setting is off, so all four ids must stay as
  // they were.
  four->SetColorBlindMode();  // setting off
  for (int i = 0; i < 4; ++i) EXPECT_EQ(four->GetColorIdForChannel(i), fourBefore[i]);
  ConfigManager::SetBoolVariable("useColorBlindMode", true);
  const glm::mat4 oneBefore = one->GetColorMatrix();
  // With the setting on, a single-channel project still keeps white and its matrix; the
  // four-channel project below takes the new set.
  one->SetColorBlindMode();
  EXPECT_EQ(one->GetColorIdForChannel(0), VoxelProject::WHITE);
  EXPECT_EQ(one->GetColorMatrix(), oneBefore);
  four->SetColorBlindMode();
  // Switched off before the checks, because the setting is static and would reach later tests.
  ConfigManager::SetBoolVariable("useColorBlindMode", false);
  EXPECT_EQ(four->GetColorIdForChannel(0), VoxelProject::VIOLET);
  EXPECT_EQ(four->GetColorIdForChannel(1), VoxelProject::YELLOW);
  EXPECT_EQ(four->GetColorIdForChannel(2), VoxelProject::LIGHT_BLUE);
  EXPECT_EQ(four->GetColorIdForChannel(3), VoxelProject::BLUE);
}

TEST_F(ViewSettingsTest, ColourIdsArePublishedRefusedOutOfRangeAndFrozenDuringNarration) {
  Recorder session;  // outlives the project, which publishes when it closes
  auto project = Open(Converted("two", ProjectIO::TwoChannels));
  project->SetSessionPublisher(session.Publisher());
  // ORANGE is id 1. The update carries ids and not colours: element 1 of its value is the id of
  // channel 1, and the RGB value is looked up from the same id.
  project->SetColorIdForChannel(1, VoxelProject::ORANGE);
  ASSERT_EQ(session.Setters(), std::vector<std::string>{"UpdateColorMatrix"});
  EXPECT_EQ(session.updates[0].value[1].asInt(), 1);
  EXPECT_EQ(project->GetColorForChannel(1), VoxelProject::GetColorRGB(1));

  VelmoraTest::RecordingSink log;
  // Valid ids run from 0 to 9, so 12 is refused with a log line and channel 1 stays orange.
  project->SetColorIdForChannel(1, static_cast<VoxelProject::Colors>(12));
  EXPECT_TRUE(log.Contains("colour id 12 is no colour")) << log.Text();
  EXPECT_EQ(project->GetColorIdForChannel(1), VoxelProject::ORANGE);

  m_core->GetNarrationPlayer()->SetState(NarrationPlayer::Playing);
  project->SetColorIdForChannel(1, VoxelProject::BLUE);
  m_core->GetNarrationPlayer()->SetState(NarrationPlayer::Idle);
  EXPECT_EQ(project->GetColorIdForChannel(1), VoxelProject::ORANGE);
  // Still the single update from the first change: neither the refused id nor the change made
  // during playback was published.
  EXPECT_EQ(session.updates.size(), 1u);
}

TEST_F(ViewSettingsTest, PaletteSteppingWrapsAndAnUnknownNameStays) {
  auto project = Open(Converted("pal", ProjectIO::SingleChannel));
  RenderSchemes* schemes = project->GetRenderSchemes();
  const auto& palettes = schemes->GetPaletteMap();
  // With fewer than two palettes the first and the last would be the same, and the wrap could not
  // be seen.
  ASSERT_GE(palettes.size(), 2u);
  const std::string first = palettes.begin()->first;
  const std::string last = palettes.rbegin()->first;
  // The map is sorted by name, so stepping on from its last key has to arrive at its first, and
  // stepping back returns to the last.
  schemes->SetCurrentPalette(last);
  schemes->NextPalette();
  EXPECT_EQ(schemes->GetCurrentPaletteID(), first);
  schemes->PreviousePalette();
  EXPECT_EQ(schemes->GetCurrentPaletteID(), last);
  schemes->SetCurrentPalette(std::string("no such palette"));
  // A name that is not in the map has no neighbour to step to, so both directions leave it
  // unchanged.
  schemes->NextPalette();
  EXPECT_EQ(schemes->GetCurrentPaletteID(), "no such palette");
  schemes->PreviousePalette();
  EXPECT_EQ(schemes->GetCurrentPaletteID(), "no such palette");
}

// ---- Stored settings and presets, through the project's LevelDB ----

TEST_F(ViewSettingsTest, PresetKeysDropTheirFirstPCharacters) {
  const fs::path folder = Converted("presets", ProjectIO::TwoChannels);
  auto project = Open(folder);
  // Each round selects a number and saves under it. Preset p is stored under the usual key without
  // its first p characters: for preset 2, "colorSwitch::" becomes "lorSwitch::" and "playbackHz"
  // becomes "aybackHz".
  for (int preset = 0; preset < 4; ++preset) {
    project->SetShaderPresetIndex(preset);
    project->SetFrameHzIndex(7, false);
    project->SaveShaderSettings();
  }
  // The experiment's name is the prefix of its keys and has to be fetched now, because Close
  // destroys the project.
  const std::string experiment = project->GetCurrentExperimentName();
  Close(project);
  const std::set<std::string> keys = ListKeys(folder);
  const char* colours[] = {"colorSwitch::", "olorSwitch::", "lorSwitch::", "orSwitch::"};
  const char* rates[] = {"playbackHz", "laybackHz", "aybackHz", "ybackHz"};
  for (int p = 0; p < 4; ++p) {
    EXPECT_TRUE(keys.count(experiment + "::" + colours[p])) << colours[p];
    EXPECT_TRUE(keys.count(experiment + "::" + rates[p])) << rates[p];
  }
  EXPECT_FALSE(keys.count(experiment + "::rSwitch::")) << "preset 4 was never saved";
  WriteKeys(folder, [&](ProjectIO::DBAccessor& accessor) {
    std::string raw;
    ASSERT_TRUE(accessor.GetValue((experiment + "::aybackHz").c_str(), raw));
    // The rate 7 is stored as a four-byte integer with its low byte first. The length is given
    // explicitly, since the string would otherwise end at the first zero byte.
    EXPECT_EQ(raw, std::string("\x07\x00\x00\x00", 4));
  });
}

TEST_F(ViewSettingsTest, PresetTwoReadsBackItsOwnColoursAndRate) {
  const fs::path folder = Converted("preset2", ProjectIO::TwoChannels);
  auto project = Open(folder);
  EXPECT_FALSE(project->HasShaderPreset(2));
  // Choosing the index sets the number under which the next save goes; SetShaderPreset further
  // down also loads what is stored there.
  project->SetShaderPresetIndex(2);
  project->SetColorIdForChannel(0, VoxelProject::YELLOW);
  project->SetFrameHzIndex(3, false);
  project->SaveShaderSettings();
  EXPECT_TRUE(project->HasShaderPreset(2));
  // Leaves preset 2 and changes colour and rate without saving. When yellow and 3 come back below,
  // they must have been read from the database and not left over in memory.
  project->SetShaderPreset(0);
  project->SetColorIdForChannel(0, VoxelProject::GREY);
  project->SetFrameHzIndex(8, false);
  project->SetShaderPreset(2);
  EXPECT_EQ(project->GetShaderPreset(), 2);
  EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::YELLOW);
  EXPECT_EQ(project->GetFrameHzIndex(), 3);

  // A preset without stored settings changes only the number.
  project->SetShaderPreset(5);
  EXPECT_EQ(project->GetShaderPreset(), 5);
  EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::YELLOW);

  VelmoraTest::RecordingSink log;
  // Both numbers are refused with a log line, and the preset stays at 5. The log is checked for
  // each, so one refusal cannot stand in for the other.
  project->SetShaderPreset(1000);
  project->SetShaderPresetIndex(10);
  EXPECT_EQ(project->GetShaderPreset(), 5);
  EXPECT_TRUE(log.Contains("shader preset 1000 refused")) << log.Text();
  EXPECT_TRUE(log.Contains("shader preset 10 refused")) << log.Text();
}

TEST_F(ViewSettingsTest, SaveCutPlanesKeepsSetPlanesAndSaveSettingsWritesNoAxisIndex) {
  const fs::path folder = Converted("save", ProjectIO::SingleChannel);
  auto project = Open(folder);
  // Slot 0 gets an all-zero plane, which counts as unset, although its channel mask is 3. Slot 1
  // gets a real one. The saved lists must hold just the second plane and its mask 15, so planes
  // and masks are filtered together and keep matching positions.
  project->SetCutPlaneObject(glm::vec4(0.0f), 3);
  project->NextCutplaneObject();
  project->SetCutPlaneObject(glm::vec4(1, 0, 0, -5), 15);
  // The annotation plot is not shown here, which is the condition for leaving its axis key out.
  // The next test covers the opposite case.
  EXPECT_EQ(project->GetCurrentMultivariateDataSource(), 0);
  project->SaveSettings();
  const std::string experiment = project->GetCurrentExperimentName();
  Close(project);
  WriteKeys(folder, [&](ProjectIO::DBAccessor& accessor) {
    EXPECT_EQ(accessor.GetExperimentValue("cutPlaneList", std::vector<glm::vec4>()),
              std::vector<glm::vec4>{glm::vec4(1, 0, 0, -5)});
    EXPECT_EQ(accessor.GetExperimentValue("cutPlaneChannels", std::vector<uint8_t>()),
              std::vector<uint8_t>{15});
    std::string raw;
    EXPECT_FALSE(accessor.GetValue((experiment + "::mvdAxisIndex").c_str(), raw));
    EXPECT_TRUE(accessor.GetValue((experiment + "::cutPlanesColorList").c_str(), raw));
  });
}

TEST_F(ViewSettingsTest, TheAnnotationPlotsAxesAreSavedWhileItShows) {
  const fs::path folder = Converted("axes", ProjectIO::SingleChannel);
  auto project = Open(folder);
  auto a = std::make_shared<MVD::FloatColumn>("a");
  auto b = std::make_shared<MVD::FloatColumn>("b");
  auto plot = project->GetMultivariateDataMap()[MVD::ANNOTATION];
  ASSERT_TRUE(plot);
  plot->SetData(MVD::Dataset("cells", {a, b}));
  // Puts column 1 on axis 0. The table has two columns, so the third and fourth axes have none to
  // show and are stored as -1.
  plot->SetAxisIndex(1, 0);
  project->SetCurrentMultivariateDataSource(MVD::ANNOTATION);
  project->SaveSettings();
  const std::string experiment = project->GetCurrentExperimentName();
  Close(project);
  WriteKeys(folder, [&](ProjectIO::DBAccessor& accessor) {
    std::string raw;
    ASSERT_TRUE(accessor.GetValue((experiment + "::mvdAxisIndex").c_str(), raw));
    // x = column 1, y = column 1, z and colour none.
    const std::string expected("\x01\0\0\0\x01\0\0\0\xff\xff\xff\xff\xff\xff\xff\xff", 16);
    EXPECT_EQ(raw, expected);
  });
}

// One damaged value: the name serves as folder name and test suffix, so it is limited to letters,
// digits and underscores. The writer is a plain function pointer, so its lambda cannot capture
// anything. The last field is a piece of the expected log line.
struct DamageCase {
  const char* name;
  void (*write)(ProjectIO::DBAccessor&);
  const char* reported;
};

class DamagedStoredValues : public ViewSettingsTest,
                            public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedStoredValues, AreReportedByKeyAndTheDefaultsApply) {
  const fs::path folder = Converted(GetParam().name, ProjectIO::TwoChannels);
  // The damage is written after the conversion and before the project opens, so it meets the
  // loading code just as a stored value would. The sink has to exist before Open, because the
  // report is made while loading.
  WriteKeys(folder, GetParam().write);
  VelmoraTest::RecordingSink log;
  auto project = Open(folder);
  // Damaged settings do not keep a project from opening.
  ASSERT_TRUE(project->IsOpen());
  EXPECT_TRUE(log.Contains(GetParam().reported)) << log.Text();
  // A damaged list is dropped as a whole. With the ids 5, 6, 1000, 1 the first two are valid, yet
  // channels 0 and 1 show the default red and green.
  EXPECT_EQ(project->GetColorIdForChannel(0), VoxelProject::RED);
  EXPECT_EQ(project->GetColorIdForChannel(1), VoxelProject::GREEN);
  // In the case with a NaN the first plane is sound, but it is not taken either.
  EXPECT_EQ(project->GetPlaneCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Projects, DamagedStoredValues,
    ::testing::Values(
        DamageCase{"short_colours",
                   [](ProjectIO::DBAccessor& a) {
                     ASSERT_TRUE(a.PutExperimentValue("colorSwitch::", std::vector<int32_t>{5, 6}));
                   },
                   "\"colorSwitch::\" hold 2 colour ids instead of 4"},
        DamageCase{"bad_colour_id",
                   [](ProjectIO::DBAccessor& a) {
                     ASSERT_TRUE(a.PutExperimentValue("colorSwitch::",
                                                      std::vector<int32_t>{5, 6, 1000, 1}));
                   },
                   "colour id 1000, which is no colour"},
        DamageCase{"nan_plane",
                   [](ProjectIO::DBAccessor& a) {
                     const float nan = std::numeric_limits<float>::quiet_NaN();
                     ASSERT_TRUE(a.PutExperimentValue(
                         "cutPlaneList",
                         std::vector<glm::vec4>{{1, 0, 0, 0}, {nan, 0, 1, 0}}));
                   },
                   "\"cutPlaneList\" hold a value that is not a finite number"},
        DamageCase{"huge_palette",
                   [](ProjectIO::DBAccessor& a) {
                     ASSERT_TRUE(a.PutExperimentValue("paletteHash", std::string(10240, 'p')));
                   },
                   "(paletteHash) is not registered"}),
    [](const ::testing::TestParamInfo<DamageCase>& info) { return info.param.name; });

// ---- Cut planes and slab ----

TEST_F(ViewSettingsTest, SlabFromSlotNineLandsInSlotsZeroAndOne) {
  Recorder session;
  auto project = Open(Converted("slab", ProjectIO::SingleChannel));
  project->SetSessionPublisher(session.Publisher());
  EXPECT_EQ(project->GetPlaneList().size(), 10u);
  // Nine steps from slot 0 reach slot 9, the last of ten.
  for (int i = 0; i < 9; ++i) project->NextCutplaneObject();
  ASSERT_EQ(project->GetOctree()->GetCutplaneIndex(), 9);
  const glm::vec4 a(0, 0, 1, -2), b(0, 0, -1, 4);
  // The slab needs two slots and moves on from the current one: from 9 that wraps to 0 for the
  // first plane and 1 for the second. The index then names the slab's first slot.
  project->SetSlab(a, b, 15);
  EXPECT_TRUE(project->GetIsSlab());
  EXPECT_EQ(project->GetOctree()->GetCutplaneIndex(), 0);
  std::vector<glm::vec4> planes = project->GetPlaneList();
  ASSERT_EQ(planes.size(), 10u);
  EXPECT_EQ(planes[0], a);
  EXPECT_EQ(planes[1], b);
  ASSERT_EQ(session.Setters(), std::vector<std::string>{"UpdateCutplanes"});
  // Element 3 of plane 1 is the fourth component of b. Setting the slab publishes one update that
  // holds both planes.
  EXPECT_EQ(session.updates[0].value["planes"][1][3].asFloat(), 4.0f);

  // One plane after the slab replaces it.
  project->SetCutPlaneObject(glm::vec4(1, 0, 0, 0), 15);
  EXPECT_FALSE(project->GetIsSlab());
  planes = project->GetPlaneList();
  ASSERT_EQ(planes.size(), 10u);
  EXPECT_EQ(planes[0], glm::vec4(1, 0, 0, 0));
  for (int i = 1; i < 10; ++i) EXPECT_EQ(planes[i], glm::vec4(0.0f)) << i;
  EXPECT_EQ(project->GetPlaneCount(), 1);

  // Stepping wraps forward from 9 and stops at 0 backward.
  project->PreviousCutplaneObject();
  EXPECT_EQ(project->GetOctree()->GetCutplaneIndex(), 0);
  // Ten steps from slot 0 pass through all the slots and come back to 0.
  for (int i = 0; i < 10; ++i) project->NextCutplaneObject();
  EXPECT_EQ(project->GetOctree()->GetCutplaneIndex(), 0);
  project->ResetCutPlaneObject();
  EXPECT_EQ(project->GetPlaneCount(), 0);
  EXPECT_EQ(project->GetPlaneList().size(), 10u);
}

// ---- Shared settings ----

TEST_F(ViewSettingsTest, SharedRenderIdHundredSetsTheV2FlagAndMinusOneClearsIt) {
  auto project = Open(Converted("v2", ProjectIO::SingleChannel));
  RenderSchemes* schemes = project->GetRenderSchemes();
  // Starts from a known render, so the checks below can show that 100 and -1 change the flag and
  // leave the render alone.
  schemes->ActivateRender(0, true);
  SharedProjectSettings shared;
  shared.renderId = 100;
  project->ReceiveSharedProjectSettings(shared);
  EXPECT_TRUE(project->GetSaveV2Preset());
  EXPECT_EQ(schemes->GetCurrentRenderID(), 0);
  shared.renderId = -1;
  project->ReceiveSharedProjectSettings(shared);
  EXPECT_FALSE(project->GetSaveV2Preset());
  EXPECT_EQ(schemes->GetCurrentRenderID(), 0);
  shared.renderId = 1;
  project->ReceiveSharedProjectSettings(shared);
  EXPECT_EQ(schemes->GetCurrentRenderID(), 1);
  VelmoraTest::RecordingSink log;
  // 99 lies within the 0 to 100 that the decoder accepts, so the project has to test it against
  // its own list of renders. The current render stays.
  shared.renderId = 99;  // more than there are renders
  project->ReceiveSharedProjectSettings(shared);
  EXPECT_EQ(schemes->GetCurrentRenderID(), 1);
  EXPECT_TRUE(log.Contains("Shared render id 99 refused")) << log.Text();
}

TEST_F(ViewSettingsTest, SharedUniformsWaitWhileTheUserAdjusts) {
  auto project = Open(Converted("uniforms", ProjectIO::SingleChannel));
  RenderSchemes::Render* render = project->GetRenderSchemes()->GetCurrentRender();
  ASSERT_NE(render, nullptr);
  ASSERT_FALSE(render->GetFloatVect().empty());
  // This is a reference into the render, so assigning to it changes what Serialize writes and what
  // the checks read.
  auto& slider = render->GetFloatVect()[0];
  const float original = slider.value;
  const float shared = original + 0.25f;
  // The slider takes the shared value just long enough to be serialized, then returns to the
  // original. That gives a complete and valid uniform text which differs from the render's state
  // in one number.
  slider.value = shared;
  SharedProjectSettings settings;
  settings.uniforms = CompactJson(render->Serialize());
  slider.value = original;
  project->SetIsAdjustingUniforms(true);
  // While the user adjusts, the received uniforms are not applied, so an incoming value cannot
  // pull the slider away. The same settings are taken once the flag is down.
  project->ReceiveSharedProjectSettings(settings);
  EXPECT_FLOAT_EQ(slider.value, original);
  project->SetIsAdjustingUniforms(false);
  project->ReceiveSharedProjectSettings(settings);
  // A tolerance is needed because the value has travelled through JSON text.
  EXPECT_NEAR(slider.value, shared, 1e-4);
}

TEST_F(ViewSettingsTest, SharedSlotsZeroAndThreeBecomeDriverSlotsZeroAndOne) {
  auto project = Open(Converted("slots", ProjectIO::SingleChannel));
  // Moves the driver's current slot to 4, which receiving planes must not change, as the last
  // check shows.
  for (int i = 0; i < 4; ++i) project->NextCutplaneObject();
  SharedProjectSettings shared;
  shared.planes[0] = glm::vec4(1, 0, 0, -1);
  shared.planeChannels[0] = 1;
  // The planes arrive in shared slots 0 and 3 with empty ones between. The driver closes the gap,
  // so plane 3 lands in slot 1 and its channel mask 2 moves along with it.
  shared.planes[3] = glm::vec4(0, 1, 0, -2);
  shared.planeChannels[3] = 2;
  project->ReceiveSharedProjectSettings(shared);
  const std::vector<glm::vec4> planes = project->GetPlaneList();
  EXPECT_EQ(planes[0], shared.planes[0]);
  EXPECT_EQ(planes[1], shared.planes[3]);
  EXPECT_EQ(planes[2], glm::vec4(0.0f));
  EXPECT_EQ(project->GetOctree()->GetCutPlaneChannelsList()[1], 2);
  EXPECT_EQ(project->GetOctree()->GetCutplaneIndex(), 4);
}

TEST_F(ViewSettingsTest, NoPaletteSharedFallsBackToPaletteZeroUnlessOneIsCurrent) {
  auto project = Open(Converted("palette", ProjectIO::SingleChannel));
  RenderSchemes* schemes = project->GetRenderSchemes();
  schemes->SetCurrentPalette(4);
  ASSERT_EQ(schemes->GetCurrentPaletteIDint(), 4);
  SharedProjectSettings shared;  // no name, index -1
  // With neither a name nor an index shared, palette 4 gives way to palette 0, but palette 1 stays
  // when the same settings arrive again.
  project->ReceiveSharedProjectSettings(shared);
  EXPECT_EQ(schemes->GetCurrentPaletteIDint(), 0);
  schemes->SetCurrentPalette(1);
  ASSERT_EQ(schemes->GetCurrentPaletteIDint(), 1);
  project->ReceiveSharedProjectSettings(shared);
  EXPECT_EQ(schemes->GetCurrentPaletteIDint(), 1);
}

TEST_F(ViewSettingsTest, SharedSettingsRoundTripThroughThePublishedRecords) {
  Recorder session;
  auto sender = Open(Converted("sender", ProjectIO::FourChannels));
  auto receiver = Open(Converted("receiver", ProjectIO::FourChannels));
  // Only the sender publishes, so the recorder cannot pick up what the receiver does on taking the
  // settings.
  sender->SetSessionPublisher(session.Publisher());
  sender->GetRenderSchemes()->ActivateRender(1, true);
  sender->SetColorIdForChannel(2, VoxelProject::ORANGE);
  sender->SetCutPlaneObject(glm::vec4(0, 0, 1, -3), 5);
  // The changes above may publish on their own. Clearing here leaves just what
  // ShareProjectSettings sends, in its order.
  session.updates.clear();
  sender->ShareProjectSettings();
  // The mesh manager gives the project its mesh view: the opacities and
  // the mesh set's matrix go along (no mesh, so no per-mesh matrix).
  EXPECT_EQ(
      session.Setters(),
      (std::vector<std::string>{
          "UpdateShaderRenderID", "UpdateShaderVariant", "UpdateShaderUniforms",
          "UpdateColorMatrix", "UpdateNewColorPalette", "UpdateRasterPalette", "UpdateCutplanes",
          "UpdateSurfaceTagOpacities", "UpdateSurfaceGlobalOpacity", "UpdateTransferFunctionColors",
          "UpdateTransferFunctionOpacity", "UpdateMeshTransform"}));
  // The recorded updates become one object, are decoded as those of a main project, and are
  // applied to a project that was opened with default settings. This ties the written form to the
  // one that is read.
  receiver->ReceiveSharedProjectSettings(DecodeSharedProjectSettings(session.State(), false));
  EXPECT_EQ(receiver->GetRenderSchemes()->GetCurrentRenderID(), 1);
  EXPECT_EQ(receiver->GetColorIdForChannel(2), VoxelProject::ORANGE);
  EXPECT_EQ(receiver->GetColorForChannel(2), VoxelProject::GetColorRGB(1));
  EXPECT_EQ(receiver->GetPlaneList()[0], glm::vec4(0, 0, 1, -3));
  // The mask 5 has bits 0 and 2 set, so the plane applies to channels 0 and 2 and arrives
  // unchanged.
  EXPECT_EQ(receiver->GetOctree()->GetCutPlaneChannelsList()[0], 5);

  // Nothing is published while a narration plays.
  session.updates.clear();
  m_core->GetNarrationPlayer()->SetState(NarrationPlayer::Playing);
  sender->ShareProjectSettings();
  m_core->GetNarrationPlayer()->SetState(NarrationPlayer::Idle);
  EXPECT_TRUE(session.updates.empty());
}

TEST_F(ViewSettingsTest, MeshOpacitiesAndTransformsArePublishedInTheirPlaces) {
  Recorder session;
  auto project = Open(Converted("meshes", ProjectIO::SingleChannel));
  project->SetSessionPublisher(session.Publisher());
  VoxelProject::MeshView view;
  view.tagOpacities = {{"nucleus", 0.25f}, {"axon", 1.0f}};
  view.globalOpacity = 0.5f;
  view.transform = glm::mat4(1.0f);
  view.transform[3] = glm::vec4(-16.0f, -16.0f, -16.0f, 1.0f);
  view.meshTransforms = {{"mask 1", glm::mat4(2.0f)}};
  // The source captures the view by reference, and the view is destroyed before the project. It is
  // replaced by an empty source below, before the test ends.
  project->SetMeshViewSource([&] { return view; });
  project->ShareProjectSettings();
  const std::vector<std::string> setters = session.Setters();
  // Gives the position of a setter in the published order; a name that was not sent gives the
  // length of the list.
  const auto at = [&](const char* name) {
    return std::find(setters.begin(), setters.end(), name) - setters.begin();
  };
  // Opacities right after the planes, transforms after the transfer function.
  EXPECT_EQ(at("UpdateSurfaceTagOpacities"), at("UpdateCutplanes") + 1);
  EXPECT_EQ(at("UpdateSurfaceGlobalOpacity"), at("UpdateCutplanes") + 2);
  EXPECT_EQ(at("UpdateMeshTransform"), at("UpdateTransferFunctionOpacity") + 1);
  EXPECT_EQ(at("UpdateMeshTransforms"), at("UpdateMeshTransform") + 1);
  const Json::Value state = session.State();
  EXPECT_EQ(state["UpdateSurfaceTagOpacities"][0][0].asString(), "nucleus");
  EXPECT_FLOAT_EQ(state["UpdateSurfaceTagOpacities"][0][1].asFloat(), 0.25f);
  EXPECT_FLOAT_EQ(state["UpdateSurfaceGlobalOpacity"].asFloat(), 0.5f);
  ASSERT_EQ(state["UpdateMeshTransform"].size(), 16u);
  // Matrices travel as 16 numbers, column after column. Column 3 holds the translation, so its x
  // component is at 3 * 4 + 0 = 12.
  EXPECT_FLOAT_EQ(state["UpdateMeshTransform"][12].asFloat(), -16.0f) << "column by column";
  EXPECT_EQ(state["UpdateMeshTransforms"][0].asString(), "mask 1");
  // Names and matrices alternate in this list: element 0 is the mesh's name, element 1 its matrix.
  // Index 5 is column 1, row 1, a diagonal entry and therefore 2.
  EXPECT_FLOAT_EQ(state["UpdateMeshTransforms"][1][5].asFloat(), 2.0f);
  // Without the mesh manager's view nothing of the meshes is sent.
  session.updates.clear();
  project->SetMeshViewSource({});
  project->ShareProjectSettings();
  for (const std::string& setter : session.Setters()) {
    // Two searches are needed because the transforms carry "Mesh" in their names, while the
    // opacities carry "Surface".
    EXPECT_EQ(setter.find("Mesh"), std::string::npos) << setter;
    EXPECT_EQ(setter.find("Surface"), std::string::npos) << setter;
  }
}

// One damaged session state: the suffix of the test's name, the state as JSON text, and a piece of
// the log line it must cause.
struct DecodeCase {
  const char* name;
  const char* json;
  const char* reported;
};

class SharedDecoder : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(SharedDecoder, RefusesDamagedItemsAndLogsThem) {
  Json::Value state;
  // The text itself parses in each case; the damage lies in the values. The uniforms are JSON
  // inside a JSON string, so the outer text is valid while the inner one breaks off.
  Json::Reader().parse(GetParam().json, state);
  VelmoraTest::RecordingSink log;
  const SharedProjectSettings s = DecodeSharedProjectSettings(state, false);
  EXPECT_TRUE(log.Contains(GetParam().reported)) << log.Text();
  EXPECT_EQ(s.renderId, -1);
  // One bad entry refuses the whole item: the ids 0, 3, 10, 1 leave all four at -1, not just the
  // third. The same body serves all cases, so it checks that each field still has its default.
  EXPECT_EQ(s.colorIds, (std::array<int32_t, 4>{-1, -1, -1, -1}));
  EXPECT_TRUE(s.uniforms.empty());
  for (const glm::vec4& p : s.planes) EXPECT_EQ(p, glm::vec4(0.0f));
  EXPECT_TRUE(s.transferColors.empty());
}

// The cases sit just outside a limit where there is one: 101 above the highest render id 100,
// colour id 10 above 9, eleven planes where ten fit.
INSTANTIATE_TEST_SUITE_P(
    Projects, SharedDecoder,
    ::testing::Values(
        DecodeCase{"render_high", R"({"UpdateShaderRenderID": 101})", "outside 0 to 100"},
        DecodeCase{"render_low", R"({"UpdateShaderRenderID": -7})", "outside 0 to 100"},
        DecodeCase{"colour_id", R"({"UpdateColorMatrix": [0, 3, 10, 1]})", "outside 0 to 9"},
        DecodeCase{"colour_count", R"({"UpdateColorMatrix": [0, 3]})", "four colour ids"},
        DecodeCase{"uniforms", R"({"UpdateShaderUniforms": "{\"u_x\": "})", "does not parse"},
        DecodeCase{"uniforms_deep",
                   R"({"UpdateShaderUniforms": "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]"})",
                   "does not parse"},
        DecodeCase{"eleven_planes",
                   R"({"UpdateCutplanes": {"planes": [[1,0,0,0],[1,0,0,0],[1,0,0,0],[1,0,0,0],
                      [1,0,0,0],[1,0,0,0],[1,0,0,0],[1,0,0,0],[1,0,0,0],[1,0,0,0],[1,0,0,0]],
                      "channels": []}})",
                   "at most ten slots"},
        DecodeCase{"plane_text", R"({"UpdateCutplanes": {"planes": [[1,"a",0,0]], "channels": [1]}})",
                   "not a finite number"},
        DecodeCase{"tf_range",
                   R"({"UpdateTransferFunctionColors": [[0.5, 2.0, 0, 0]]})", "outside 0 to 1"},
        DecodeCase{"not_object", R"([1, 2, 3])", "not a JSON object"}),
    [](const ::testing::TestParamInfo<DecodeCase>& info) { return info.param.name; });

// The fuzz target's body over its seeds and kept regressions: no crash, and
// the seeds decode to what they hold.
TEST(SharedSettingsFuzz, SeedsAndRegressionsDecode) {
  int inputs = 0;
  for (const char* root : {"fuzz/seeds/shared-settings", "fuzz/regressions/shared-settings"}) {
    const fs::path dir = VelmoraTest::SourceDir() / root;
    // A folder that does not exist is skipped, so a checkout without kept regressions still
    // passes.
    if (!fs::is_directory(dir)) continue;
    for (const auto& entry : fs::directory_iterator(dir)) {
      SCOPED_TRACE(entry.path().string());
      const std::string bytes = VelmoraTest::ReadFileBytes(entry.path());
      VelmoraFuzz::SharedSettingsOneInput(reinterpret_cast<const uint8_t*>(bytes.data()),
                                          bytes.size());
      ++inputs;
    }
  }
  // At least the two seeds read by name below must have been run. Without this count, empty
  // folders would let the loop pass without testing anything.
  EXPECT_GE(inputs, 2);
  const std::string own = VelmoraTest::ReadFileBytes(VelmoraTest::SourceDir() /
                                                     "fuzz/seeds/shared-settings/own.json");
  Json::Value state;
  // The first byte of a seed file is not part of the JSON text, so it is cut off before parsing.
  ASSERT_TRUE(Json::Reader().parse(own.substr(1), state));
  const SharedProjectSettings s = DecodeSharedProjectSettings(state, false);
  EXPECT_EQ(s.renderId, 100);
  EXPECT_EQ(s.colorIds, (std::array<int32_t, 4>{7, 3, 5, 6}));
  EXPECT_EQ(s.planes[2], glm::vec4(0, 1, 0, 2));
  EXPECT_EQ(s.planeChannels[2], 3);
  EXPECT_EQ(s.transferOpacities.size(), 2u);
  EXPECT_EQ(s.multivariateDataSource, 2);
  const std::string attached = VelmoraTest::ReadFileBytes(
      VelmoraTest::SourceDir() / "fuzz/seeds/shared-settings/attached.json");
  // The parser replaces the earlier content of the state. The second argument below is true here,
  // so the settings of the attached project are the ones read.
  ASSERT_TRUE(Json::Reader().parse(attached.substr(1), state));
  const SharedProjectSettings a = DecodeSharedProjectSettings(state, true);
  EXPECT_EQ(a.renderId, 2);
  EXPECT_TRUE(a.paletteRaster.Valid());
  EXPECT_EQ(a.paletteRaster.GetData()[4], 0xff);
  EXPECT_EQ(a.paletteRaster.GetData()[5], 0x00);
}

// ---- Masks ----

TEST(MaskColours, PaletteNumberWrapsAtSixteen) {
  // Colours repeat over the numbers 1 to 16, as in (n - 1) % 16 + 1: 17 gives 1, while 16 stays 16
  // and does not become 0. Mask 0 keeps 0.
  EXPECT_EQ(VoxelProject::MaskPaletteColorNumber(17), 1);
  EXPECT_EQ(VoxelProject::MaskPaletteColorNumber(16), 16);
  EXPECT_EQ(VoxelProject::MaskPaletteColorNumber(1), 1);
  EXPECT_EQ(VoxelProject::MaskPaletteColorNumber(0), 0);
}

TEST(MaskStatistics, MinMaxFromTheOccupiedBinsAndEmptyChannelsKeepTheirStart) {
  std::vector<glm::vec4> histogram(256, glm::vec4(0.0f));
  // Channel 0 has two voxels at intensity 10 and one at 20, so the sum is 2 * 10 + 20 = 40 and the
  // mean passed in is 40 / 3. Channel 1 stays empty.
  histogram[10][0] = 2.0f;
  histogram[20][0] = 1.0f;
  const std::vector<std::string> row = VoxelProject::MaskStatisticsRow(
      7, histogram, 2, 1.0f, 3.0f, glm::vec4(40.0f / 3.0f, 0.0f, 0.0f, 0.0f));
  // Two leading fields and five for each channel: 2 + 2 * 5 = 12. Channel 0 fills fields 2 to 6,
  // channel 1 fields 7 to 11.
  ASSERT_EQ(row.size(), 12u);
  EXPECT_EQ(row[0], "7");
  EXPECT_EQ(row[1], "3.000000");
  EXPECT_EQ(row[2], "10.000000");  // min, channel 0
  EXPECT_EQ(row[3], "20.000000");  // max
  // The squared distances are 2 * (10 - 40/3)^2 + (20 - 40/3)^2 = 200/3, and a third of that is
  // 200/9.
  EXPECT_EQ(row[4], "40.000000");  // sum of intensity x count
  // The spread about the mean 40/3 over the three voxels: sqrt(200/9).
  EXPECT_EQ(row[6], "4.714045");
  // The search for the minimum starts at 255 and the one for the maximum at 0. With no occupied
  // bin both keep their start, so a minimum above the maximum marks an empty channel.
  EXPECT_EQ(row[7], "255.000000");  // channel 1 has no voxels
  EXPECT_EQ(row[8], "0.000000");
  EXPECT_EQ(row[11], "0.000000");  // and no spread
}

TEST_F(ViewSettingsTest, MaskColourMapIsASquareSrgbTextureOfTheLabelledProject) {
  const fs::path folder = Converted("cubes", ProjectIO::SingleChannel);
  // Two labelled cubes, converted into the project's mask octree.
  auto labels = std::make_shared<ConversionTest::ProceduralReader>(
      glm::ivec3(32), 1, ProjectIO::UINT16, ProjectIO::SingleChannel);
  // The upper bounds are exclusive: label 1 fills 8 x 8 x 8 voxels and label 2 fills 10 x 10 x 10.
  // They do not touch, and the rest is background 0.
  labels->value = [](int x, int y, int z, int, int) -> uint32_t {
    if (x >= 4 && x < 12 && y >= 4 && y < 12 && z >= 4 && z < 12) return 1;
    if (x >= 18 && x < 28 && y >= 18 && y < 28 && z >= 18 && z < 28) return 2;
    return 0;
  };
  {
    // The mask is converted into the folder of the existing project. The enclosing block ends
    // before Open, so the mask project and the driver are gone by the time the folder is opened
    // again.
    ProjectIO::Project mask = ProjectIO::CreateProject(folder.string(), "cubes.vlk", true);
    ConversionDriver driver(true);
    driver.SetInput(DataProvider(labels));
    driver.SetOutput(mask);
    driver.Start();
    ASSERT_EQ(mask.GetStatus(), ProjectIO::PS_VALID);
  }
  auto project = Open(folder);
  ASSERT_TRUE(project->LoadMaskColorMap(1));
  SB::TexturePtr texture = project->GetMaskColorMapTexture();
  ASSERT_TRUE(texture);
  // The level queries below read the texture bound to the target, so it has to be bound first; it
  // is unbound again afterwards.
  glBindTexture(GL_TEXTURE_2D, texture->GetName());
  GLint format = 0, width = 0, height = 0;
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
  glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
  glBindTexture(GL_TEXTURE_2D, 0);
  EXPECT_EQ(format, GL_SRGB8_ALPHA8);
  // The map is 256 x 256 even though the volume has just two labels.
  EXPECT_EQ(width, 256);
  EXPECT_EQ(height, 256);
  // The rebuilt map was stored, so the next load finds it as it is.
  const std::string experiment = project->GetCurrentExperimentName();
  Close(project);
  // The number at the end of the key is the one passed to LoadMaskColorMap. The keys can be listed
  // only because the project was closed first.
  EXPECT_TRUE(ListKeys(folder).count(experiment + "::maskColorMap::1"));
}

TEST_F(ViewSettingsTest, AMaskColourMapThatCannotBeBuiltIsNeverUploaded) {
  auto project = Open(Converted("nomap", ProjectIO::SingleChannel));
  // Opening loaded map 1; the renderer keeps it.
  const SB::TexturePtr opened = project->GetMaskColorMapTexture();
  // Without a texture to begin with, the comparison below could pass with two null pointers.
  ASSERT_TRUE(opened);
  VelmoraTest::RecordingSink log;
  // The load reports failure and the earlier texture stays in place, so a failed load does not
  // leave the renderer without a map.
  EXPECT_FALSE(project->LoadMaskColorMap(0));  // map 0 is never built
  EXPECT_EQ(project->GetMaskColorMapTexture(), opened);
  EXPECT_TRUE(log.Contains("\"maskColorMap::0\" is missing")) << log.Text();
}

// ---- Meshes from the volume ----

RenderSchemes::Render MeshingRender() {
  RenderSchemes::Render render("r", "f", "v", "");
  auto addFloat = [&](const char* name, float v) {
    RenderSchemes::Render::Slider<float> s;
    s.name = name;
    s.value = v;
    s.max = 10.0f;
    render.GetFloatVect().push_back(s);
  };
  addFloat("Contrast", 2.0f);
  addFloat("Brightness", 0.5f);
  // Sliders are found by name, so the two spaces after "Brightness" matter. The vec3 has no
  // component for the fourth channel, which is why that one has a float of its own.
  addFloat("Brightness  Ch. 4", 0.25f);
  RenderSchemes::Render::Slider<glm::vec3> b;
  b.name = "Brightness";
  b.value = glm::vec3(0.1f, 0.2f, 0.3f);
  render.GetVect3().push_back(b);
  RenderSchemes::Render::Slider<glm::vec4> c;
  c.name = "Contrast";
  c.value = glm::vec4(1.0f, 3.0f, 1.0f, 1.0f);
  render.GetVect4().push_back(c);
  RenderSchemes::Render::Slider<glm::vec2> t;
  t.name = "Threshold";
  t.value = glm::vec2(0.2f, 0.6f);
  render.GetVect2().push_back(t);
  // The push_back above stored a copy, so the same variable can be renamed and used for the second
  // slider.
  t.name = "Window";
  t.value = glm::vec2(0.0f, 1.0f);
  render.GetVect2().push_back(t);
  auto addVec4 = [&](const char* name, glm::vec4 v) {
    RenderSchemes::Render::Slider<glm::vec4> s;
    s.name = name;
    s.value = v;
    render.GetVect4().push_back(s);
  };
  addVec4("RGBA Threshold Low", glm::vec4(0.1f, 0.7f, 0.0f, 0.3f));
  addVec4("RGBA Threshold High", glm::vec4(1.0f, 0.9f, 1.0f, 0.5f));
  addVec4("RGBA Window Low", glm::vec4(0.0f));
  addVec4("RGBA Window High", glm::vec4(1.0f));
  return render;
}

TEST(MeshingParameters, FollowTheSlidersOfTheMeshingChannel) {
  const RenderSchemes::Render render = MeshingRender();
  // Channel 3 gives 0.5 * 0.25 = 0.125. Its own range of 0.3 to 0.5 lies within the render's
  // threshold of 0.2 to 0.6, so the narrower range is what remains.
  const auto ch3 = VoxelProject::ComputeMeshingParameters(render, 3, 4);
  EXPECT_FLOAT_EQ(ch3.intensity, 0.5f * 0.25f);  // "Brightness  Ch. 4"
  EXPECT_FLOAT_EQ(ch3.threshold.x, 0.3f);
  EXPECT_FLOAT_EQ(ch3.threshold.y, 0.5f);
  // For channel 1 the higher of the two lows is 0.7 and the lower of the two highs is 0.6. The
  // range would be reversed, so both ends become 0.6.
  const auto ch1 = VoxelProject::ComputeMeshingParameters(render, 1, 4);
  EXPECT_FLOAT_EQ(ch1.intensity, 0.5f * 0.2f);  // component 1 of "Brightness"
  EXPECT_FLOAT_EQ(ch1.contrast, 2.0f * 3.0f);
  // Low 0.7 above the render's high 0.6: one value.
  EXPECT_FLOAT_EQ(ch1.threshold.x, 0.6f);
  EXPECT_FLOAT_EQ(ch1.threshold.y, 0.6f);
  // With one channel in the volume the per-channel sliders are left out, although channel 1 is
  // asked for: brightness stays 0.5 and the threshold is the render's own.
  const auto single = VoxelProject::ComputeMeshingParameters(render, 1, 1);
  EXPECT_FLOAT_EQ(single.intensity, 0.5f);
  EXPECT_EQ(single.threshold, glm::vec2(0.2f, 0.6f));
}

TEST_F(ViewSettingsTest, SingleMaskSettingMeshesOnlyTheCurrentMask) {
  auto project = Open(Converted("mesh", ProjectIO::FourChannels));
  std::vector<VoxelProject::MeshingRequest> requests;
  // The sink receives the request instead of a mesh being waited for, so the test can look at the
  // chosen mask ids directly.
  project->SetMeshingSink([&](const VoxelProject::MeshingRequest& r) { requests.push_back(r); });
  project->SetMaskID(5, false);
  ConfigManager::SetBoolVariable("mcSingleMask", true);
  project->SetMeshChannel(3);
  project->CreateMesh();
  // Reset before the first assertion, since a failing one would leave the test with the static
  // setting still on.
  ConfigManager::SetBoolVariable("mcSingleMask", false);
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].ids, std::vector<uint16_t>{5});
  // Not current: nothing is asked.
  project->SetIsCurrent(false);
  project->CreateMesh();
  EXPECT_EQ(requests.size(), 1u);
}

}  // namespace
