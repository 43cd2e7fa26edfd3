// Learning-module records: every exercise kind's binary body per version,
// the module record and its ".vla" file (also as an independent Python
// writer makes them), and the exercises' JSON form.

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "Foundation/LearningModules/ControllerExercise.h"
#include "Foundation/LearningModules/LabelDraggingExercise.h"
#include "Foundation/LearningModules/LearningModule.h"
#include "Foundation/LearningModules/MenuExercise.h"
#include "Foundation/LearningModules/MeshSelectionExercise.h"
#include "Foundation/LearningModules/MultipleChoiceExercise.h"
#include "Foundation/LearningModules/PromptExercise.h"
#include "Foundation/LearningModules/SurveyExercise.h"
#include "Foundation/LearningModules/ToolSelectionExercise.h"
#include "Foundation/LearningModules/VoiceExercise.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "serialisation/SBSerialisation.h"
#include "support/TestSupport.h"

namespace {

// Checks learning modules by writing them to memory, reading them back and comparing both the
// bytes and the single fields. One helper turns a module into bytes and another turns bytes into a
// module, while a sample module with one exercise of each kind feeds the binary, file and JSON
// tests. Files from a separate Python writer cover older record versions and an invalid type. The
// constant below exists for its side effect: the private home is registered during static
// initialisation, ahead of the tests.
[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

// Builds the string from pointer and size, so zero bytes inside the record are kept and the result
// outlives the memory file.
std::string Bytes(const LearningModule& module) {
  SB::FileHandle memory(new SB::MemoryFileAppenable(), "module");
  LearningModule::Write(memory, module);
  return std::string(memory.GetPointerConst(), memory.GetSize());
}

// Leftover bytes mark the test as failed but the module is still returned; an exception from the
// read passes through to the caller.
LearningModule Parse(const std::string& bytes) {
  SB::FileHandle memory(new SB::MemoryFileCopy(bytes.data(), bytes.size()), "module");
  LearningModule module;
  SB::StreamReader reader(memory);
  LearningModule::Read(reader, module);
  EXPECT_EQ(reader.BytesLeft(), 0u) << "the record is the whole file";
  return module;
}

// Gives null for an index past the end or an exercise of another class. Callers dereference the
// result at once, so index and type have to match the module's order. The pointer shares the
// exercise with the module instead of copying it.
template <class T>
std::shared_ptr<T> As(const LearningModule& module, size_t i) {
  const auto list = module.GetExercises();
  EXPECT_LT(i, list.size());
  return i < list.size() ? std::dynamic_pointer_cast<T>(list[i].exercise) : nullptr;
}

// Makes a world state in which each part can be recognised after a round trip: the given skybox,
// an image under the given name, file offset 4242, and two groups of drawing nodes holding two and
// one.
NarrationFile::NarrationIndexEntry Scene(int skybox, const std::string& image) {
  NarrationFile::NarrationIndexEntry entry;
  // The reset comes first so that the values set below are not wiped.
  entry.state.Reset();
  entry.state.SetRecordValue(StateSync::RecordOffset::SkyboxID, int32_t{skybox});
  SB::FileHandle bytes(new SB::MemoryFileAppenable(), image);
  // Seven bytes, the text without its terminating zero.
  bytes.Write("PNGDATA", 7);
  entry.state.SetSupplementalImage(image, bytes);
  entry.fileOffset = 4242;
  SB::Records::DrawingNode node;
  node.position = {1, 2, 3};
  node.width = 0.5f;
  node.strokeId = 7;
  node.action = 1;
  entry.drawingNodes = {{node, node}, {node}};
  return entry;
}

// One exercise of every kind, each with its fields set.
LearningModule EveryKind() {
  // The order of the additions follows the numeric values of the exercise types, and the
  // round-trip test relies on it: position i must hold type i. A new kind put in the middle shifts
  // the indexes used with As.
  LearningModule module("Every kind");
  auto menu = std::make_shared<MenuExercise>();
  menu->SetPrompt("Open the tools");
  // Each event leaves different members empty, so empty and filled strings are both written side
  // by side.
  menu->SetEvents({{"open", "", "", "true", "Press"}, {"tool", "Count", "false", "", "Pick"}});
  module.AddExercise(LearningModule::ExerciseInfo(menu));
  module.AddExercise(LearningModule::ExerciseInfo(std::make_shared<MultipleChoiceExercise>(
      nullptr, "Which?", "Pick one", 3, std::vector<std::string>{"A", "B"}, "B")));
  module.AddExercise(LearningModule::ExerciseInfo(std::make_shared<ControllerExercise>(
      nullptr, "Press", "Controller Exercise", 100,
      std::vector<ControllerExercise::ButtonEvent>{ControllerExercise::ButtonEvent(33),
                                                   ControllerExercise::ButtonEvent(2)})));
  module.AddExercise(LearningModule::ExerciseInfo(
      std::make_shared<PromptExercise>(nullptr, "Read this", "Intro")));
  // Skybox 3 and slide.png here, against 5 and board.png in the label exercise, make a mix-up of
  // the two scenes visible.
  module.AddExercise(LearningModule::ExerciseInfo(std::make_shared<MeshSelectionExercise>(
      nullptr, "Select surface Soma", "Surface Selection Exercise", 1, "Soma", "Neuron",
      Scene(3, "slide.png"))));
  auto tools = std::make_shared<ToolSelectionExercise>();
  tools->SetPrompt("Pick two tools");
  tools->SetTools("CountingTool", "LabelTool");
  module.AddExercise(LearningModule::ExerciseInfo(tools));
  // Three label texts go with only two positions, so the last text has no place. The second
  // positions differ from the first in one coordinate (z 4 instead of 3), enough to tell the two
  // lists apart.
  module.AddExercise(LearningModule::ExerciseInfo(std::make_shared<LabelDraggingExercise>(
      nullptr, "Place", "Label Dragging Exercise", 2, "Neuron",
      std::vector<std::string>{"Axon", "Soma", "Decoy"},
      std::vector<glm::vec3>{{1, 2, 3}, {4, 5, 6}}, std::vector<float>{1.0f, 0.5f},
      Scene(5, "board.png"), std::vector<glm::vec3>{{1, 2, 4}, {4, 5, 6}})));
  module.AddExercise(
      LearningModule::ExerciseInfo(std::make_shared<VoiceExercise>(nullptr, "Say it", "Voice", 2)));
  auto survey = std::make_shared<SurveyExercise>();
  survey->SetPrompt("How was it?");
  survey->SetOptions({"Good", "Bad"});
  module.AddExercise(LearningModule::ExerciseInfo(survey));
  return module;
}

TEST(LearningModuleRecords, EveryKindRoundTripsFieldForField) {
  const LearningModule module = EveryKind();
  const std::string bytes = Bytes(module);
  const LearningModule read = Parse(bytes);
  // Equal bytes alone would not reveal a field that writer and reader both leave out, so the
  // fields are checked one by one below.
  EXPECT_EQ(Bytes(read), bytes) << "written back byte for byte";
  EXPECT_EQ(read.GetName(), "Every kind");
  // Fatal on a mismatch, because the loop and the lookups below index nine entries.
  ASSERT_EQ(read.GetExercises().size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    // The type is held twice, in the module's entry and by the exercise itself, and both must
    // agree.
    EXPECT_EQ(read.GetExercises()[i].type, static_cast<IExercise::Types>(i));
    EXPECT_EQ(read.GetExercises()[i].exercise->GetExerciseType(), static_cast<IExercise::Types>(i));
  }
  EXPECT_EQ(As<MenuExercise>(read, 0)->GetEvents(), As<MenuExercise>(module, 0)->GetEvents());
  auto question = As<MultipleChoiceExercise>(read, 1);
  EXPECT_EQ(question->GetOptions(), (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(question->GetAnswer(), "B");
  EXPECT_EQ(question->GetPossiblePoints(), 3);
  EXPECT_EQ(question->GetExplanation(), "Pick one");
  EXPECT_EQ(As<ControllerExercise>(read, 2)->GetButtonEvents(),
            As<ControllerExercise>(module, 2)->GetButtonEvents());
  EXPECT_EQ(As<PromptExercise>(read, 3)->GetExplanation(), "Intro");
  auto mesh = As<MeshSelectionExercise>(read, 4);
  EXPECT_EQ(mesh->GetMeshName(), "Soma");
  EXPECT_EQ(mesh->GetProjectName(), "Neuron");
  EXPECT_EQ(mesh->GetWorldStatePlus().state.GetSharedSkyboxID(), 3);
  EXPECT_EQ(mesh->GetWorldStatePlus().fileOffset, 4242u);
  EXPECT_EQ(mesh->GetWorldStatePlus().drawingNodes.size(), 2u);
  EXPECT_EQ(mesh->GetSupplementalFile(), "slide.png");
  EXPECT_EQ(As<ToolSelectionExercise>(read, 5)->GetTool2(), "LabelTool");
  auto labels = As<LabelDraggingExercise>(read, 6);
  EXPECT_EQ(labels->GetLabelTexts(), (std::vector<std::string>{"Axon", "Soma", "Decoy"}));
  EXPECT_EQ(labels->GetSecondLabelPositions()[0], glm::vec3(1, 2, 4));
  EXPECT_EQ(labels->GetLabelPositionSizes(), (std::vector<float>{1.0f, 0.5f}));
  EXPECT_EQ(labels->GetWorldStatePlus().state.GetSharedSkyboxID(), 5);
  EXPECT_EQ(As<VoiceExercise>(read, 7)->GetPossiblePoints(), 2);
  EXPECT_EQ(As<SurveyExercise>(read, 8)->GetOptions(), (std::vector<std::string>{"Good", "Bad"}));
  // Two exercises name the same project, which is listed once.
  EXPECT_EQ(read.GetProjectNames(), (std::vector<std::string>{"Neuron"}));
  // The result is in name order, not in order of addition: slide.png was added first.
  EXPECT_EQ(read.GetSupplementalFiles(), (std::vector<std::string>{"board.png", "slide.png"}));
  EXPECT_EQ(read.GetMultipleChoiceExercises().size(), 1u);
}

TEST(LearningModuleRecords, AnEmptyModuleIsTwelveBytesAndTheNameAndIsCompleted) {
  const std::string bytes = Bytes(LearningModule("Cells"));
  // The name "Cells" adds five bytes to the fixed twelve, 17 in all.
  EXPECT_EQ(bytes.size(), 12u + 5u);
  const LearningModule read = Parse(bytes);
  EXPECT_EQ(read.GetName(), "Cells");
  // With no exercises there is nothing left to complete.
  EXPECT_TRUE(read.IsCompleted());
  EXPECT_EQ(read.GetVersion(), k_learningModuleVersion);
}

TEST(LearningModuleRecords, ProjectNamesAreDistinctAndSorted) {
  LearningModule module("m");
  // Adds "b", "a", "b", so both the repeat and the wrong order have to be dealt with to get "a",
  // "b".
  for (const char* project : {"b", "a", "b"})
    module.AddExercise(LearningModule::ExerciseInfo(std::make_shared<MeshSelectionExercise>(
        nullptr, "p", "e", 1, "mesh", project, NarrationFile::NarrationIndexEntry())));
  // Kinds that need no project do not count, whatever they name.
  auto prompt = std::make_shared<PromptExercise>("p");
  prompt->SetProjectName("c");
  module.AddExercise(LearningModule::ExerciseInfo(prompt));
  EXPECT_EQ(module.GetProjectNames(), (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(module.IsCompleted());
}

// The Python fixture writer's files, written with struct alone.
class PythonModules : public ::testing::Test {
 protected:
  // Runs the script anew for each test into that test's own temporary directory. A failed run is a
  // fatal failure, so the test body does not start without its files, and the script's output is
  // shown.
  void SetUp() override {
    const std::string script =
        (VelmoraTest::SourceDir() / "tests/Presentations/write_presentation_fixtures.py").string();
    const auto result =
        VelmoraTest::RunCommand("/usr/bin/python3 " + script + " " + m_dir.Path().string());
    ASSERT_EQ(result.status, 0) << result.output;
  }
  std::string File(const std::string& name) { return VelmoraTest::ReadFileBytes(m_dir / name); }
  VelmoraTest::TempDir m_dir;
};

// Bytes made by a separate writer catch a mistake that the C++ reader and writer share and that a
// round trip would hide. Multiple choice appears twice here, as version 1 and as a later version,
// so the kinds after it sit one index higher than in EveryKind.
TEST_F(PythonModules, OlderRecordVersionsReadWithTheirDefaultsAndWriteBackAsTheyWere) {
  const std::string bytes = File("modules.vla");
  const LearningModule module = Parse(bytes);
  EXPECT_EQ(module.GetName(), "Cells");
  ASSERT_EQ(module.GetExercises().size(), 10u);
  // A reader that raised old records to the current version would fail here, so each exercise has
  // to remember the version it was read with.
  EXPECT_EQ(Bytes(module), bytes) << "every record in its own version";

  auto menu = As<MenuExercise>(module, 0);
  ASSERT_EQ(menu->GetEvents().size(), 2u);
  EXPECT_EQ(menu->GetEvents()[1].argument, "x");
  EXPECT_EQ(menu->GetPossiblePoints(), 3);

  auto old = As<MultipleChoiceExercise>(module, 1);
  EXPECT_EQ(old->GetVersion(), 1);
  EXPECT_EQ(old->GetPossiblePoints(), 1) << "version 1 carries no points";
  EXPECT_EQ(old->GetAnswer(), "Golgi");
  auto current = As<MultipleChoiceExercise>(module, 2);
  EXPECT_EQ(current->GetPossiblePoints(), 4);

  auto controller = As<ControllerExercise>(module, 3);
  ASSERT_EQ(controller->GetButtonEvents().size(), 2u);
  EXPECT_EQ(controller->GetButtonEvents()[0].button, 33);
  // The touch flag is stored per button: clear on the first, set on the second.
  EXPECT_FALSE(controller->GetButtonEvents()[0].isTouched);
  EXPECT_TRUE(controller->GetButtonEvents()[1].isTouched);
  EXPECT_EQ(controller->GetPossiblePoints(), 100);

  auto mesh = As<MeshSelectionExercise>(module, 5);
  EXPECT_EQ(mesh->GetVersion(), 1);
  EXPECT_EQ(mesh->GetMeshName(), "Soma");
  EXPECT_EQ(mesh->GetProjectName(), "") << "version 1 has no project name";

  auto tools = As<ToolSelectionExercise>(module, 6);
  EXPECT_EQ(tools->GetTool1(), "CountingTool");
  EXPECT_EQ(tools->GetTool2(), "");

  auto labels = As<LabelDraggingExercise>(module, 7);
  EXPECT_EQ(labels->GetVersion(), 2);
  EXPECT_EQ(labels->GetProjectName(), "Neuron");
  EXPECT_EQ(labels->GetSecondLabelPositions(), labels->GetLabelPositions())
      << "below version 4 the second positions are the positions";
  EXPECT_EQ(labels->GetLabelTexts().size(), 3u);

  EXPECT_EQ(As<VoiceExercise>(module, 8)->GetPrompt(), "Describe the cell");
  EXPECT_EQ(As<SurveyExercise>(module, 9)->GetOptions().size(), 2u);
  // The version 1 mesh exercise has an empty project name, and that adds no entry to the list.
  EXPECT_EQ(module.GetProjectNames(), (std::vector<std::string>{"Neuron"}));
}

TEST(LearningModuleRecords, LabelDraggingVersionThreeGetsSecondPositionsAndWritesBackWithout) {
  // The second position {9, 9, 9} is unlike the first, so it would show if it survived the cut
  // below. There is exactly one, which fixes the number of bytes to remove.
  LabelDraggingExercise exercise(nullptr, "Place", "e", 1, "Neuron", {"A"}, {{1, 2, 3}}, {1.0f},
                                 Scene(2, "x.png"), {{9, 9, 9}});
  SB::FileHandle memory(new SB::MemoryFileAppenable(), "body");
  SB::StreamWriter writer(memory);
  // The body with its version made 3: everything a version-4 body has
  // except the trailing list of second positions.
  exercise.WriteBody(writer);
  std::string bytes(memory.GetPointerConst(), memory.GetSize());
  const int32_t three = 3;
  // The version is the first four bytes of the body, so overwriting them changes nothing else.
  bytes.replace(0, 4, reinterpret_cast<const char*>(&three), 4);
  // Removes the trailing list: a four-byte count and one vector of three four-byte floats, 16
  // bytes.
  bytes.resize(bytes.size() - (4 + 12));
  SB::FileHandle in(new SB::MemoryFileCopy(bytes.data(), bytes.size()), "body");
  LabelDraggingExercise read;
  SB::StreamReader reader(in);
  read.ReadBody(reader);
  EXPECT_EQ(reader.BytesLeft(), 0u);
  EXPECT_EQ(read.GetVersion(), 3);
  // The stored second position is gone, so the reader falls back to the first positions.
  EXPECT_EQ(read.GetSecondLabelPositions(), (std::vector<glm::vec3>{{1, 2, 3}}));
  EXPECT_EQ(read.GetWorldStatePlus().state.GetSharedSkyboxID(), 2);
  SB::FileHandle out(new SB::MemoryFileAppenable(), "again");
  SB::StreamWriter again(out);
  read.WriteBody(again);
  // Although the object now has second positions, version 3 has no room for them, and the output
  // must equal the shortened body.
  EXPECT_EQ(std::string(out.GetPointerConst(), out.GetSize()), bytes);
}

TEST_F(PythonModules, AnUnknownTypeStopsTheReadInsteadOfMisreadingTheRest) {
  const std::string bytes = File("invalid.vla");
  SB::FileHandle memory(new SB::MemoryFileCopy(bytes.data(), bytes.size()), "invalid");
  LearningModule module;
  // Caught by hand because the message matters as well as the type; a stream error from misread
  // bytes is a runtime_error too and would pass a plain type check.
  try {
    LearningModule::Read(memory, module);
    FAIL() << "read an unknown exercise type";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Attempted to read invalid exercise type");
  }
}

TEST(LearningModuleRecords, EveryCutOffRecordIsAStreamError) {
  const std::string bytes = Bytes(EveryKind());
  // Every length short of the whole record fails; none reads as a module.
  for (size_t size = 0; size < bytes.size(); size += (size < 64 ? 1 : 37)) {
    SCOPED_TRACE(size);
    SB::FileHandle memory(new SB::MemoryFileCopy(bytes.data(), size), "cut");
    LearningModule module;
    EXPECT_THROW(LearningModule::Read(memory, module), std::runtime_error);
  }
}

TEST(LearningModuleRecords, WriteFileWritesNameVlaInTheNarrationFolderAndReplacesIt) {
  LearningModule module = EveryKind();
  module.SetName("Cells");
  const auto path = module.WriteFile(std::string("Cells"));
  EXPECT_EQ(path, boost::filesystem::path("narration") / "Cells.vla");
  // WriteFile returns a path relative to the program data location, so it is resolved before the
  // file is read directly from disk.
  const auto disk = SB::FileSystem::GetAbsolutePath(path, SB::Location::ProgramData);
  const std::string first = VelmoraTest::ReadFileBytes(disk.string());
  EXPECT_EQ(first, Bytes(module));
  // The second module has the same name but no exercises, so its 17 bytes are far fewer than those
  // already there and any leftover tail would show.
  LearningModule smaller("Cells");
  smaller.WriteFile(std::string("Cells"));
  EXPECT_EQ(VelmoraTest::ReadFileBytes(disk.string()), Bytes(smaller)) << "truncated, not appended";
  // The checks above are non-fatal, so the file is removed even when one of them fails.
  SB::FileSystem::Delete(path, SB::Location::ProgramData);
}

// ---- JSON ----

Json::Value ParseJson(const std::string& text) {
  // A syntax error in the text fails the test with the parser's message, yet a value is still
  // returned, so the caller's own checks run as well.
  Json::Value value;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, &errors)) << errors;
  return value;
}

// Tries small documents against the loaders. Many refused rows differ from an accepted one in a
// single point: an empty button list is refused while an empty prompt is accepted, and the second
// tool may be empty but not absent.
TEST(ExerciseJson, RequiredMembersAndValueKindsDecide) {
  struct Row {
    IExercise::Types type;
    const char* json;
    bool loads;
  };
  const Row rows[] = {
      {IExercise::ControllerExercise, R"({"version":1,"buttons":[]})", false},
      {IExercise::ControllerExercise, R"({"version":1,"buttons":[2,33]})", true},
      {IExercise::ControllerExercise, R"({"version":1,"buttons":"x"})", false},
      {IExercise::ControllerExercise, R"({"version":1,"buttons":["x"]})", false},
      {IExercise::PromptExercise, R"({"version":1,"prompt":""})", true},
      {IExercise::PromptExercise, R"({"version":1})", false},
      {IExercise::PromptExercise, R"({"version":"1","prompt":"a"})", false},
      {IExercise::MultipleChoiceExercise, R"({"version":2,"options":["a","b"]})", false},
      {IExercise::MultipleChoiceExercise, R"({"version":2,"options":["a"],"answer":"a"})", true},
      {IExercise::MultipleChoiceExercise, R"({"version":2,"options":{},"answer":"a"})", false},
      {IExercise::MultipleChoiceExercise, R"({"version":2,"options":"ab","answer":"a"})", false},
      {IExercise::SurveyExercise, R"({"version":1,"options":["x"]})", true},
      {IExercise::SurveyExercise, R"({"version":1,"options":null})", false},
      {IExercise::ToolSelectionExercise, R"({"version":1,"prompt":"p","tool1":"A"})", false},
      {IExercise::ToolSelectionExercise, R"({"version":1,"prompt":"p","tool1":"A","tool2":""})",
       true},
      {IExercise::MenuExercise, R"({"version":1,"events":[{"action":"open"}]})", true},
      {IExercise::MenuExercise, R"({"version":1,"events":[3]})", false},
      {IExercise::MeshSelectionExercise, R"({"version":2,"mesh":"Soma"})", true},
      {IExercise::MeshSelectionExercise, R"({"version":3,"mesh":"Soma","worldState":"AAAA"})",
       false},
      {IExercise::VoiceExercise, R"({"version":1,"prompt":"Say"})", true},
      {IExercise::LabelDraggingExercise, R"({"version":4})", false},
      {IExercise::LabelDraggingExercise,
       R"({"version":4,"labels":[{"label":"A","pos":{"x":1,"y":2,"z":"q"},"size":1}]})", false},
      {IExercise::Invalid, "[]", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.json);
    // The Invalid row is the case of a document whose root is an array; it is tried on a prompt
    // exercise, as it names no kind of its own.
    const IExercisePtr exercise =
        MakeExercise(row.type == IExercise::Invalid ? IExercise::PromptExercise : row.type);
    // Gives the exercise a value that a partly applied load could overwrite, so the comparison
    // below can notice it.
    exercise->SetPrompt("before");
    const Json::Value before = exercise->GetAsJson();
    EXPECT_EQ(exercise->LoadFromJson(ParseJson(row.json)), row.loads);
    if (!row.loads) EXPECT_EQ(exercise->GetAsJson(), before) << "a refusal changes nothing";
  }
}

// A missing prompt clears the old one instead of keeping it. A prompt exercise, in contrast,
// refuses to load without its prompt.
TEST(ExerciseJson, ASurveyWithoutPromptLoadsWithAnEmptyPrompt) {
  SurveyExercise survey;
  survey.SetPrompt("old");
  ASSERT_TRUE(survey.LoadFromJson(ParseJson(R"({"version":1,"options":["a","b"]})")));
  EXPECT_EQ(survey.GetPrompt(), "");
  EXPECT_EQ(survey.GetOptions(), (std::vector<std::string>{"a", "b"}));
}

TEST(ExerciseJson, EveryKindReadsBackItsOwnForm) {
  const LearningModule module = EveryKind();
  for (const LearningModule::ExerciseInfo& info : module.GetExercises()) {
    SCOPED_TRACE(k_exerciseTypeNames[info.type]);
    const Json::Value json = info.exercise->GetAsJson();
    // The copy starts with default values, so whatever it shares with the original beyond those
    // must have come through the JSON.
    const IExercisePtr copy = MakeExercise(info.type);
    ASSERT_TRUE(copy->LoadFromJson(json));
    EXPECT_EQ(copy->GetAsJson(), json);
  }
  auto labels = std::dynamic_pointer_cast<LabelDraggingExercise>(module.GetExercises()[6].exercise);
  LabelDraggingExercise read;
  ASSERT_TRUE(read.LoadFromJson(labels->GetAsJson()));
  // The sample has three labels but two positions, hence two points.
  EXPECT_EQ(read.GetPossiblePoints(), 2) << "one point per position";
  EXPECT_EQ(read.GetWorldStatePlus().state.GetSharedSkyboxID(), 5);
  EXPECT_EQ(read.GetWorldStatePlus().drawingNodes.size(), 2u);
}

TEST(ExerciseJson, AVersionThreeSceneWithoutWorldStateBecomesVersionTwo) {
  MeshSelectionExercise mesh;
  // The document says version 3, but without a world state the exercise drops to version 2 and
  // later leaves that member out of its own JSON.
  ASSERT_TRUE(mesh.LoadFromJson(ParseJson(R"({"version":3,"mesh":"Soma"})")));
  EXPECT_EQ(mesh.GetVersion(), 2);
  EXPECT_FALSE(mesh.GetAsJson().isMember("worldState"));
  LabelDraggingExercise labels;
  // Label "B" has neither position nor size: it counts as a text, giving two texts but one
  // position. The second positions are filled from the first.
  ASSERT_TRUE(labels.LoadFromJson(ParseJson(
      R"({"version":3,"labels":[{"label":"A","pos":{"x":1,"y":2,"z":3},"size":1},{"label":"B"}]})")));
  EXPECT_EQ(labels.GetVersion(), 2);
  EXPECT_EQ(labels.GetSecondLabelPositions(), (std::vector<glm::vec3>{{1, 2, 3}}));
  EXPECT_EQ(labels.GetLabelTexts().size(), 2u);
}

TEST(ExerciseResults, FreshResultsAndTheirTime) {
  PromptExercise prompt("Look");
  // Taken before Init, which replaces some of these starting values.
  const IExercise::Results fresh = prompt.GetResults();
  EXPECT_EQ(fresh.explanation, "N/A");
  EXPECT_EQ(fresh.elapsedTimeSeconds, 0.0f);
  EXPECT_EQ(fresh.earnedPoints, 0);
  EXPECT_EQ(fresh.possiblePoints, 1);
  EXPECT_EQ(fresh.selectedAnswer, "N/A");
  EXPECT_EQ(fresh.correctAnswer, "N/A");
  // Time adds up over calls, 0.5 + 0.5 = 1, even though the exercise was not started.
  prompt.ElapseTime(0.5f);
  prompt.ElapseTime(0.5f);
  EXPECT_FLOAT_EQ(prompt.GetResults().elapsedTimeSeconds, 1.0f);
  // Init accepts a null core here. It puts the prompt in quotes into the explanation and lowers
  // the possible points from 1 to 0.
  prompt.Init(nullptr);
  EXPECT_EQ(prompt.GetResults().explanation, "\"Look\"");
  EXPECT_EQ(prompt.GetResults().possiblePoints, 0);
  EXPECT_EQ(prompt.GetDetailedResultsHeader(), "");
  prompt.Complete();
  EXPECT_TRUE(prompt.GetIsCompleted());
  // Reset clears the completed flag that Complete has just set, so the exercise can be run again.
  prompt.Reset();
  EXPECT_FALSE(prompt.GetIsStarted());
  EXPECT_FALSE(prompt.GetIsCompleted());
  // The answer also comes out in quotes after Init, and the TrueFalse kind is written to JSON as
  // the number 0.
  MultipleChoiceExercise question("Q", {"a", "b"}, "b", MultipleChoiceExercise::TrueFalse);
  question.Init(nullptr);
  EXPECT_EQ(question.GetResults().correctAnswer, "\"b\"");
  EXPECT_EQ(question.GetResults().explanation, "\"Q\"");
  EXPECT_EQ(question.GetAsJson()["type"].asInt(), 0);
}

}  // namespace
