// The tool chain without a display: the component class registry (what the
// library registers at load, in a fresh process), creation by name, the tool
// factory over Toolchain.xml documents (good and damaged), typed parameters,
// the dispatch inside a tool, an event through the tool chain without one
// heap allocation, and the menu handler base under real event dispatch.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <list>
#include <memory>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include <glm/gtc/quaternion.hpp>
#include <pugixml.hpp>

#include "Profiler/Profiler.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBVR/IVR.h"
#include "Toolchain/Components/CameraTool/CameraTool.h"
#include "Toolchain/Components/CountingTool/CountingTool.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneTool.h"
#include "Toolchain/Components/DefaultToolDevices.h"
#include "Toolchain/Components/LinePointerComponent.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/ROITool/RoiTool.h"
#include "Toolchain/Components/ToolMenuHandler.h"
#include "Toolchain/ToolFactory/ToolFactory.h"
#include "Toolchain/ToolFactory/ToolParameter.h"
#include "Toolchain/Toolchain.h"
#include "Toolchain/ToolchainClassRegistry.h"
#include "support/TestSupport.h"

// ---- Heap allocations, counted while a test asks for it ----

namespace {
// Both counters are constant-initialized atomics, so the replaced operator new below can read them
// even for allocations made during static initialization, before main. Relaxed order is enough
// because each is a plain flag or tally that guards no other data.
std::atomic<bool> g_countAllocations{false};
std::atomic<long> g_allocations{0};
}  // namespace

// Replaces the global allocator for the whole test program. The array and nothrow forms all end up
// here, so one new expression counts once, and everything comes from malloc, which is why each
// operator delete below calls free. Adding a form that allocates elsewhere would break that
// pairing.
void* operator new(std::size_t size) {
  if (g_countAllocations.load(std::memory_order_relaxed))
    g_allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null without having failed, so a request for zero bytes is made for one
  // byte. After that, null means that memory ran out, and the standard requires bad_alloc rather
  // than a null result from this form.
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
// The library's nothrow forms (std::stable_sort's buffer uses one) would
// otherwise allocate elsewhere and be freed here.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  // The function is noexcept, so a bad_alloc leaving it would end the program. Catching it here
  // turns the failure into the null result that callers of the nothrow form test for.
  try {
    return operator new(size);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return operator new(size, std::nothrow);
}
// The language calls the nothrow deletes itself when a constructor throws inside a new
// (std::nothrow) expression, so they must release malloc memory as well.
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
// The sized forms ignore the size, since free needs the pointer alone. They are defined because
// the compiler may pick them for an ordinary delete of a complete type.
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {

// Environment variable that tells a child process which role to play. RunChild sets it to a mode
// such as "log", and IsChild compares it inside the test that was started again.
const char* const kChildEnv = "VELMORA_TOOLCHAIN_CHILD";
// Tools of these tests work without an engine.
Core* const kNoCore = nullptr;

// The 81 classes in the order the library registers them.
const char* const kClasses[] = {"DefaultToolScene",
                                "DefaultToolDevices",
                                "DefaultToolMenuAction",
                                "DefaultToolObjectMover",
                                "BlockSelectorToolLogic",
                                "BlockSelectorToolMenuHandler",
                                "TeleportComponent",
                                "LinePointerComponent",
                                "TransformationTool",
                                "CutPlane",
                                "CutPlaneToolScene",
                                "SWCToolScene",
                                "SWCToolLogic",
                                "CountingToolScene",
                                "CountingToolLogic",
                                "MeasuringToolLogic",
                                "MeasuringToolScene",
                                "RoiToolLogic",
                                "RoiToolScene",
                                "RoiToolMenuHandler",
                                "CoordinateReaderScene",
                                "DecoratorToolScene",
                                "DecoratorToolLogic",
                                "MeshSelectorToolLogic",
                                "MeshCorrectorToolLogic",
                                "MeshCorrectorToolScene",
                                "CameraToolLogic",
                                "CameraToolMenuHandler",
                                "MultivariateDataToolLogic",
                                "MultivariateDataToolMenuHandler",
                                "VoiceRecorderToolLogic",
                                "VoiceRecorderToolMenuHandler",
                                "HexaRadialMenuComponent",
                                "RadialMenuComponent",
                                "MultiplayerToolMenuHandler",
                                "MultiplayerToolLogic",
                                "SwipeControlComponent",
                                "LabelToolLogic",
                                "LabelToolMenuHandler",
                                "KeyFrameToolLogic",
                                "KeyFrameToolScene",
                                "KeyFrameToolMenuHandler",
                                "ProofreadToolLogic",
                                "ProofreadToolScene",
                                "DVIDSliceToolLogic",
                                "DVIDSliceToolScene",
                                "DVIDSliceToolMenuHandler",
                                "DroneDirectorToolLogic",
                                "DroneDirectorToolScene",
                                "DroneDirectorToolMenuHandler",
                                "RayCasterToolLogic",
                                "RayCasterToolMenuHandler",
                                "NarratorToolLogic",
                                "NarratorToolMenuHandler",
                                "SWCToolMenuHandler",
                                "TransformationToolMenuHandler",
                                "TransformationToolScene",
                                "CutPlaneToolMenuHandler",
                                "CountingToolMenuHandler",
                                "MeasuringToolMenuHandler",
                                "CoordinateToolMenuHandler",
                                "DecoratorToolMenuHandler",
                                "MeshSelectorToolMenuHandler",
                                "MeshCorrectorToolMenuHandler",
                                "DrawingToolLogic",
                                "DrawingToolMenuHandler",
                                "MovementComponent",
                                "ControllerExerciseComponent",
                                "MeshMover",
                                "VoiceControlComponent",
                                "ControllerExerciseRecorderComponent",
                                "ExerciseCreatorToolLogic",
                                "ExerciseCreatorToolMenuHandler",
                                "AutoTrackingToolLogic",
                                "AutoTrackingToolMenuHandler",
                                "AutoTrackingToolScene",
                                "LandmarkToolLogic",
                                "LandmarkToolMenuHandler",
                                "LineageTrackingToolLogic",
                                "LineageTrackingToolMenuHandler",
                                "LineageTrackingToolScene"};

// Sorts a class name into the slot it is expected to fill, by suffix alone:
// "CutPlaneToolMenuHandler" gives "handler", "CutPlaneToolScene" gives "scene", while "CutPlane"
// and "DefaultToolMenuAction" give "other". EveryClassBuildsIntoItsKindsSlot relies on this, so a
// new scene or handler class has to keep the suffix.
std::string EndsWithKind(const std::string& name) {
  auto ends = [&](const char* suffix) {
    const std::string s(suffix);
    // The length test must come first: for a name shorter than the suffix the unsigned subtraction
    // would wrap to a huge position, and compare would throw out_of_range.
    return name.size() >= s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
  };
  if (ends("MenuHandler")) return "handler";
  if (ends("Scene")) return "scene";
  return "other";
}

// This program again, running one test in a process of its own.
std::string RunChild(const std::string& mode, const std::string& test) {
  // The shell command looks like VELMORA_TOOLCHAIN_CHILD=log /proc/1234/exe
  // --gtest_filter=Suite.Test. The process id is written out because /proc/self/exe would name the
  // shell that resolves it. Standard error is dropped, so the result holds what the child printed
  // on standard output, including gtest's own lines.
  const VelmoraTest::CommandResult result = VelmoraTest::RunCommand(
      std::string(kChildEnv) + "=" + mode + " /proc/" + std::to_string(getpid()) +
      "/exe --gtest_filter=" + test + " 2>/dev/null");
  // EXPECT rather than ASSERT, because a fatal assertion returns without a value and does not
  // compile in a function that returns a string. The output is still returned after a failure, so
  // the caller's comparisons report too.
  EXPECT_EQ(result.status, 0) << result.output;
  return result.output;
}

// Picks the lines that begin with the prefix and cuts it off, which separates a child's data from
// the gtest output around it. "id CutPlane 1" with prefix "id " becomes "CutPlane 1"; a line
// starting "ids " does not match "id " because of the blank.
std::vector<std::string> Lines(const std::string& text, const std::string& prefix) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) lines.push_back(line.substr(prefix.size()));
  return lines;
}

// getenv returns null in the parent, where the variable is not set, so the null check has to
// precede building the string.
bool IsChild(const char* mode) {
  const char* value = std::getenv(kChildEnv);
  return value && std::string(value) == mode;
}

}  // namespace

// ---- Registration and type ids, each in a fresh process ----

namespace {

// What the children print, each in a process of its own (the parent test
// runs itself again with the child variable set).
void PrintLog() { std::printf("%s", Profiler::GetLogText().c_str()); }

// The order of these calls is what is being tested, since a type id is handed out on first use.
// Handlers get 0, CutPlane 1 and scenes 2; the last three queries must then repeat a number
// already given. Moving or adding a query changes the list expected in
// TypeIdsFollowFirstUseInAFreshProcess.
void PrintFirstUseIds() {
  // Asking a tool for its menu handler assigns the shared handler id now.
  Tool tool(kNoCore, "T");
  std::printf("id handler-query %d %d\n", ToolMenuHandler::GetTypeID(),
              tool.GetMenuHandler() == nullptr);
  std::printf("id CutPlane %d\n", CutPlane::GetTypeID());
  std::printf("id scene %d\n", ToolScene::GetTypeID());
  std::printf("id CutPlaneToolScene %d\n", CutPlaneToolScene::GetTypeID());
  std::printf("id CountingToolMenuHandler %d\n", CountingToolMenuHandler::GetTypeID());
  std::printf("id CutPlane-again %d\n", CutPlane::GetTypeID());
}

// Here the document assigns the ids as its components are built: a scene comes first (0), then
// CutPlane (1), a handler (2) and the line pointer (3). DefaultToolScene and RoiToolMenuHandler
// take no new number because their kinds already have one.
void PrintIdsOfADocument() {
  ToolFactory factory;
  factory.ReadToolsDocument(
      R"(<tools><tool name="A"><component class="CountingToolScene"/>
         <component class="CutPlane"/><component class="CameraToolMenuHandler"/>
         <component class="DefaultToolScene"/><component class="LinePointerComponent"/>
         <component class="RoiToolMenuHandler"/></tool></tools>)",
      "test", {}, false);
  // C++ leaves the evaluation order of these arguments open. That does no harm because the
  // document has already fixed all four ids, so the calls just read them.
  std::printf("ids %d %d %d %d\n", ToolScene::GetTypeID(), CutPlane::GetTypeID(),
              ToolMenuHandler::GetTypeID(), LinePointerComponent::GetTypeID());
}

}  // namespace

TEST(ToolchainRegistry, LoadingTheLibraryRegistersTheClassesInTableOrder) {
  // The same test body serves parent and child. The child must print and return before it reaches
  // RunChild, or it would start another child of itself without end.
  if (IsChild("log")) return PrintLog();
  const std::vector<std::string> lines =
      Lines(RunChild("log", "ToolchainRegistry.LoadingTheLibraryRegistersTheClassesInTableOrder"),
            "I: Registered toolchain class: ");
  // Fatal on purpose: the loop below indexes both lists up to 81, so a shorter list has to stop
  // the test before it reads past the end.
  ASSERT_EQ(lines.size(), 81u);
  for (size_t i = 0; i < 81; ++i) EXPECT_EQ(lines[i], kClasses[i]) << "line " << i;
  EXPECT_EQ(ToolchainClassRegistry::GetClassCount(), 81u);
}

TEST(ToolchainRegistry, TypeIdsFollowFirstUseInAFreshProcess) {
  // One test has two child modes, because each sequence of first uses needs a process in which no
  // id has been taken yet. Ids taken by other tests in the parent would make the numbers depend on
  // test order.
  if (IsChild("ids")) return PrintFirstUseIds();
  if (IsChild("document")) return PrintIdsOfADocument();
  const std::vector<std::string> ids =
      Lines(RunChild("ids", "ToolchainRegistry.TypeIdsFollowFirstUseInAFreshProcess"), "id ");
  const std::vector<std::string> expected = {
      "handler-query 0 1",         "CutPlane 1",      "scene 2", "CutPlaneToolScene 2",
      "CountingToolMenuHandler 0", "CutPlane-again 1"};
  EXPECT_EQ(ids, expected);
  // Nothing asked before the factory reads a document: the ids follow the
  // classes' first appearance there, one for all scenes, one for all
  // handlers.
  EXPECT_EQ(
      Lines(RunChild("document", "ToolchainRegistry.TypeIdsFollowFirstUseInAFreshProcess"), "ids "),
      std::vector<std::string>{"0 1 2 3"});
}

TEST(ToolchainRegistry, CreationByNameIsExact) {
  struct Row {
    const char* name;
    bool creates;
  };
  // One exact name and several near misses: a name that is absent from kClasses, wrong case in
  // both directions, and a trailing blank. They show that the lookup neither folds case nor trims.
  const Row rows[] = {{"CutPlane", true},  {"CutPlaneToolLogic", false},
                      {"cutplane", false}, {"CUTPLANE", false},
                      {"", false},         {"CutPlane ", false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Tool tool(kNoCore, "T");
    // A component is placed in the table beforehand so that a failed creation has something to
    // disturb. The later comparison covers the length of the table and each pointer in it, so a
    // slot added or cleared by a failed lookup would show.
    auto kept = std::make_shared<LinePointerComponent>(&tool);
    tool.SetComponent(LinePointerComponent::GetTypeID(), kept);
    const std::vector<std::shared_ptr<ToolComponent>> before = tool.GetComponents();
    ToolComponent* created = ToolchainClassRegistry::Create(&tool, row.name);
    EXPECT_EQ(created != nullptr, row.creates);
    if (row.creates) {
      EXPECT_NE(dynamic_cast<CutPlane*>(created), nullptr);
      // Create returns a plain pointer, but the component sits in the tool's own table under its
      // type id. The tool holds it, and the caller must not delete it.
      EXPECT_EQ(tool.GetComponent(CutPlane::GetTypeID()), created);
      EXPECT_EQ(created->GetOwner(), &tool);
    } else {
      EXPECT_EQ(tool.GetComponents(), before);
    }
  }
}

TEST(ToolchainRegistry, EveryClassBuildsIntoItsKindsSlot) {
  for (const char* name : kClasses) {
    SCOPED_TRACE(name);
    Tool tool(kNoCore, "T");
    ToolComponent* component = ToolchainClassRegistry::Create(&tool, name);
    // Fatal, since every check after it dereferences the component; the trace set above names the
    // class that could not be built.
    ASSERT_NE(component, nullptr);
    const std::string kind = EndsWithKind(name);
    if (kind == "scene" || std::string(name) == "DefaultToolScene") {
      EXPECT_EQ(tool.GetScene(), component);
      EXPECT_FALSE(component->IsHidden());
    } else if (kind == "handler") {
      EXPECT_EQ(tool.GetMenuHandler(), component);
      EXPECT_TRUE(component->IsHidden());
    } else {
      // The tool is new for each class, so both special slots must still be empty when the class
      // is neither a scene nor a handler. Reusing one tool across the loop would leave earlier
      // components in those slots.
      EXPECT_EQ(tool.GetScene(), nullptr);
      EXPECT_EQ(tool.GetMenuHandler(), nullptr);
      // The mesh mover answers "not hidden"; only scenes are asked.
      EXPECT_EQ(component->IsHidden(), std::string(name) != "MeshMover");
    }
    // Without a project the multivariate-data tool has no data to show, and
    // without a session the multiplayer tool has nobody to show.
    EXPECT_EQ(component->IsRestricted(), std::string(name) == "MultivariateDataToolLogic" ||
                                             std::string(name) == "MultiplayerToolLogic");
    // A component made directly by the registry has the default input mode and priority. Other
    // values come from the attributes of a document, as the factory tests below show.
    EXPECT_EQ(component->GetInputMode(), ToolComponent::kAlways);
    EXPECT_EQ(component->GetPriority(), 0);
  }
}

// Two scenes share one type id, as do two handlers, so the second lands in the slot of the first.
// The third pair covers the same class created twice.
TEST(ToolchainRegistry, ASecondSceneOrHandlerReplacesTheFirst) {
  const std::pair<const char*, const char*> pairs[] = {
      {"DefaultToolScene", "CountingToolScene"},
      {"CameraToolMenuHandler", "RoiToolMenuHandler"},
      {"CutPlane", "CutPlane"}};
  for (const auto& [first, second] : pairs) {
    SCOPED_TRACE(std::string(first) + " then " + second);
    Tool tool(kNoCore, "T");
    ToolComponent* old = ToolchainClassRegistry::Create(&tool, first);
    ASSERT_NE(old, nullptr);
    // A weak pointer observes the first component without keeping it alive. When it has expired
    // after the second Create, the tool held the last reference and the old component was really
    // destroyed, not merely moved out of view.
    std::weak_ptr<ToolComponent> watch;
    for (const auto& entry : tool.GetComponents())
      if (entry.get() == old) watch = entry;
    ASSERT_FALSE(watch.expired());
    ToolComponent* now = ToolchainClassRegistry::Create(&tool, second);
    EXPECT_TRUE(watch.expired());
    // The table is indexed by type id and may contain empty slots below the one in use, so
    // non-null entries are counted instead of comparing the table's size with one.
    size_t filled = 0;
    for (const auto& entry : tool.GetComponents()) filled += entry != nullptr;
    EXPECT_EQ(filled, 1u);
    for (const auto& entry : tool.GetComponents())
      if (entry) EXPECT_EQ(entry.get(), now);
  }
  Tool tool(kNoCore, "T");
  ToolchainClassRegistry::Create(&tool, "CountingToolScene");
  EXPECT_NE(dynamic_cast<CountingToolScene*>(tool.GetScene()), nullptr);
  // A table shorter than a class's id holds nothing of that class.
  Tool empty(kNoCore, "E");
  // The id 1000 lies far beyond the end of this tool's table, and the lookup has to answer null
  // instead of indexing past it.
  EXPECT_EQ(empty.GetComponent(1000), nullptr);
  EXPECT_EQ(empty.GetDevices(), nullptr);
}

// ---- The tool factory over documents ----

namespace {

// Shared by several tests, whose numbers depend on it. Tools "A" and "B" tie at order 5, "C"
// occurs twice, "0x10" checks hexadecimal reading, and tool "B" mixes an unknown class, a misspelt
// mode and missing priorities. Changing an element means changing the counts and orders expected
// below.
const char* const kDocument = R"(<?xml version="1.0"?>
<tools>
  <tool name="B" icon="b.pvr" displayName="Bee" voiceCmd="bee" order="5">
    <description text="About B"/>
    <component class="CountingToolScene" inputmode="always"/>
    <component class="NoSuchClass" inputmode="queue" priority="9"/>
    <component class="CountingToolLogic" inputmode="queue" priority="3"/>
    <component class="RadialMenuComponent" inputmode="Queue" priority="7"/>
    <component class="CameraToolMenuHandler" inputmode="queue"/>
  </tool>
  <premium_tool name="A" displayName="Ay" order="5"/>
  <tool name="ToolSelector" order="-5"/>
  <tool2 name="Ignored" order="1"/>
  <other name="AlsoIgnored"/>
  <tool name="C" displayName="First C" order="1"/>
  <tool name="C" displayName="Second C" order="2">
    <component class="CutPlane"/>
  </tool>
  <tool name="D" order="0x10"/>
</tools>)";

}  // namespace

TEST(ToolFactoryDocuments, BuildsFourDistinctInstancesPerTool) {
  ToolFactory factory;
  VelmoraTest::RecordingSink log;
  // Six is the number of elements read as tools: B, the premium tool A, ToolSelector, both Cs and
  // D. Repeated names count here, unlike in GetToolCount, which gives five at the end of this
  // test.
  EXPECT_EQ(factory.ReadToolsDocument(kDocument, "Doc.xml", {}, true), 6);
  EXPECT_EQ(factory.ReadToolsDocument(kDocument, "Doc.xml", {}, false), 6);
  // The unknown class: one warning naming it and its tool, local pass only.
  size_t warnings = 0;
  for (const std::string& line : log.Calls())
    warnings +=
        line.find("unknown component class \"NoSuchClass\" in tool \"B\"") != std::string::npos;
  EXPECT_EQ(warnings, 1u);
  // Primary and secondary instances alternate in this array, which is what the i % 2 check below
  // depends on. The first two come from the local pass and the last two from the remote one.
  const ToolPtr tools[] = {factory.FindTool("B"), factory.FindSecondaryTool("B"),
                           factory.GetTool("B", true), factory.GetTool("B", false)};
  for (int i = 0; i < 4; ++i) {
    ASSERT_NE(tools[i], nullptr);
    // Each instance is compared with all earlier ones, six pairs in total. Tools, scenes and menu
    // handlers must all differ, since state shared between two hands or between local and remote
    // use would leak from one to the other.
    for (int j = 0; j < i; ++j) {
      EXPECT_NE(tools[i], tools[j]);
      EXPECT_NE(tools[i]->GetScene(), tools[j]->GetScene());
      EXPECT_NE(tools[i]->GetMenuHandler(), tools[j]->GetMenuHandler());
    }
    EXPECT_EQ(tools[i]->GetIsPrimary(), i % 2 == 0);
    // Four components in every instance: the unknown class is left out of
    // both hands.
    EXPECT_EQ(tools[i]->GetInputList().size(), 4u);
  }
  const ToolPtr& b = tools[0];
  EXPECT_EQ(b->GetDisplayStringList(), (std::vector<std::string>{"b.pvr", "Bee", "About B"}));
  EXPECT_EQ(b->GetVoiceCommand(), "bee");
  EXPECT_EQ(b->GetOrder(), 5);
  EXPECT_EQ(b->GetOwner().lock(), nullptr);
  // Remote scenes are prepared at load, local ones when handed out.
  EXPECT_FALSE(tools[2]->GetIsScenePending());
  EXPECT_TRUE(tools[0]->GetIsScenePending());
  // FindTool only looked the tool up and left its scene pending; GetPrimaryTool hands it out and
  // thereby loads the scene. The pending check therefore has to stand before this call, and the
  // load count of 1 after it shows a single load.
  EXPECT_EQ(factory.GetPrimaryTool("B"), tools[0]);
  EXPECT_FALSE(tools[0]->GetIsScenePending());
  EXPECT_EQ(tools[0]->GetScene()->GetLoadCount(), 1);
  EXPECT_TRUE(tools[0]->GetScene()->GetLoadedForPrimary());
  // "Queue" is not "queue"; a missing priority is 0.
  auto* radial = b->GetRadialMenu();
  // The radial menu is dereferenced next, so a missing one must stop the test here.
  ASSERT_NE(radial, nullptr);
  EXPECT_EQ(radial->GetInputMode(), ToolComponent::kAlways);
  EXPECT_EQ(radial->GetPriority(), 7);
  EXPECT_EQ(b->GetMenuHandler()->GetInputMode(), ToolComponent::kQueue);
  EXPECT_EQ(b->GetMenuHandler()->GetPriority(), 0);
  // A tool without description has an empty one; the later "C" replaced
  // the earlier in every map; "tool2" and other elements are ignored.
  std::string icon, name, description = "x";
  // The description starts as "x", so that an output argument left untouched could not pass for an
  // empty description.
  factory.FindTool("A")->GetDisplayStrings(icon, name, description);
  EXPECT_EQ(description, "");
  EXPECT_EQ(factory.FindTool("C")->GetDisplayStrings().displayName, "Second C");
  EXPECT_EQ(factory.GetTool("C", false)->GetDisplayStrings().displayName, "Second C");
  EXPECT_EQ(factory.FindTool("Ignored"), nullptr);
  EXPECT_EQ(factory.FindTool("AlsoIgnored"), nullptr);
  // A lookup of an unknown name adds nothing.
  EXPECT_EQ(factory.GetPrimaryTool("Nope"), nullptr);
  EXPECT_EQ(factory.GetToolCount(), 5u);
}

TEST(ToolFactoryDocuments, TheToolListIsSortedByOrderStablyWithoutTheSelector) {
  ToolFactory factory;
  factory.ReadToolsDocument(kDocument, "Doc.xml", {}, false);
  // C carries 2 because its second definition replaced the one with order 1. A stands before B at
  // order 5 although B comes first in the document, so ties do not follow document order. D's
  // "0x10" reads as 16.
  const std::vector<ToolListEntry> expected = {{"C", 2}, {"A", 5}, {"B", 5}, {"D", 16}};
  EXPECT_EQ(factory.GetToolList(), expected);
}

TEST(ToolFactoryDocuments, InputListPutsAlwaysFirstThenQueueByPriority) {
  ToolFactory factory;
  factory.ReadToolsDocument(kDocument, "Doc.xml", {}, false);
  const ToolPtr b = factory.FindTool("B");
  std::vector<std::pair<int, int>> order;
  for (const auto& component : b->GetInputList())
    order.emplace_back(component->GetInputMode(), component->GetPriority());
  // Table order among the "always" components: the scene's id, then the
  // radial menu's.
  ASSERT_EQ(order.size(), 4u);
  // The radial menu has priority 7 yet gains nothing by it, because "always" components keep table
  // order. Mode 1 is "always" and 0 is "queue", so the last two entries are the logic with
  // priority 3 and the handler with its missing priority taken as 0.
  EXPECT_EQ(order[0].first, 1);
  EXPECT_EQ(order[1].first, 1);
  EXPECT_EQ(order[2], std::make_pair(0, 3));
  EXPECT_EQ(order[3], std::make_pair(0, 0));
}

TEST(ToolFactoryDocuments, ADamagedDocumentCostsOneErrorAndBuildsNothing) {
  struct Row {
    const char* what;
    // A std::string instead of a character pointer, since the binary row begins with a zero byte,
    // where a C string would end. That row passes its length explicitly for the same reason.
    std::string text;
    const char* message;
  };
  const Row rows[] = {
      {"empty", "", "No document element found at offset 0"},
      {"not xml", "this is not xml", "at offset"},
      {"unclosed", "<tools><tool name=\"A\">", "at offset"},
      {"truncated attribute", "<tools><tool name=\"A", "at offset"},
      {"binary", std::string("\x00\xff\xfe<tools>\x01", 10), "at offset"},
      {"other root", "<toolbox><tool name=\"A\"/></toolbox>", "no <tools> element"},
      {"mismatched", "<tools><tool name=\"A\"></tools></tool>", "at offset"},
      {"cut start tag", "<tools", "at offset"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    ToolFactory factory;
    VelmoraTest::RecordingSink log;
    // The remote pass must fail silently and the local pass must log, so that one damaged document
    // does not produce the same error twice. The log has to be checked between the two calls to
    // tell them apart.
    EXPECT_EQ(factory.ReadToolsDocument(row.text, "Damaged.xml", {}, true), 0);
    EXPECT_TRUE(log.Calls().empty()) << log.Text();
    EXPECT_EQ(factory.ReadToolsDocument(row.text, "Damaged.xml", {}, false), 0);
    EXPECT_EQ(factory.GetToolCount(), 0u);
    EXPECT_TRUE(factory.GetToolList().empty());
    const std::string text = log.Text();
    EXPECT_NE(text.find("E: Damaged.xml: "), std::string::npos) << text;
    EXPECT_NE(text.find(row.message), std::string::npos) << text;
    // Exactly one line may start with "E: ", so a parser failure must not be followed by a second
    // complaint about the missing root element.
    EXPECT_EQ(Lines(text, "E: ").size(), 1u) << text;
  }
}

TEST(ToolFactoryDocuments, AMissingToolchainXmlIsOneErrorWithItsLocation) {
  ToolFactory factory;
  VelmoraTest::RecordingSink log;
  // No Toolchain.xml can be found where this test runs, and Load must return normally with an
  // empty factory instead of throwing.
  factory.Load({});
  const std::string text = log.Text();
  EXPECT_NE(text.find("I: Reading tools list: Toolchain.xml"), std::string::npos) << text;
  EXPECT_EQ(Lines(text, "E: "), std::vector<std::string>{"Missing file: Toolchain.xml"}) << text;
  EXPECT_NE(text.find("File:"), std::string::npos);
  EXPECT_NE(text.find("line:"), std::string::npos);
  EXPECT_EQ(factory.GetToolCount(), 0u);
  // A tool chain without tools: events reach nothing and answer as usual.
  auto toolchain = std::make_shared<Toolchain>();
  // Init needs the tool chain to be owned by a shared_ptr, hence make_shared above; the next test
  // shows what happens to one on the stack.
  toolchain->Init();
  auto controller = std::make_shared<SB::VR::NullController>("right", 1);
  controller->SetRightHand(true);
  std::list<SB::VR::IDevicePtr> devices;
  toolchain->OnControllersChanged(devices, nullptr, controller);
  EXPECT_EQ(toolchain->GetActiveTool(controller), nullptr);
  // The answer is true although no tool is active, so a caller cannot read it as proof that some
  // tool handled the button.
  EXPECT_TRUE(toolchain->OnButtonPress(controller, nullptr, 4));
  EXPECT_TRUE(toolchain->OnButtonTouch(controller, nullptr, 4));
  EXPECT_EQ(toolchain->GetPrimaryToolName(), "");
}

TEST(ToolFactoryDocuments, InitWithoutASharedOwnerThrowsBadWeakPtr) {
  Toolchain toolchain;
  VelmoraTest::RecordingSink log;
  // An object on the stack has no shared owner, so asking it for a shared pointer to itself throws
  // std::bad_weak_ptr. The checks after this line show that Init fails before it logs anything or
  // creates the fake controller.
  EXPECT_THROW(toolchain.Init(), std::bad_weak_ptr);
  // Nothing else happened: the factory did not even start reading.
  EXPECT_TRUE(log.Calls().empty());
  EXPECT_EQ(toolchain.GetMultiplayerFakeController(), nullptr);
}

// ---- Typed parameters ----

TEST(ToolParameters, ValuesByType) {
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(R"(<component>
      <parameter name="i" type="int" value="  42abc"/>
      <parameter name="iNone" type="int" value="abc"/>
      <parameter name="f" type="float" value="2.5e1x"/>
      <parameter name="s" type="string" value=" a b "/>
      <parameter name="v2" type="vec2" value="1 2"/>
      <parameter name="v3" type="vec3" value="1 2 3 4"/>
      <parameter name="v3short" type="vec3" value="7"/>
      <parameter name="v4" type="vec4" value="  1	2
3 4 "/>
      <parameter name="q" type="quat" value="1 0 0 0"/>
      <parameter name="q2" type="quat" value="0 1 0 0"/>
      <parameter name="m3" type="mat3" value="1 2 3 4 5 6 7 8 9"/>
      <parameter name="m4" type="mat4" value="1 0 0 0 0 1 0 0 0 0 1 0 5 6 7 1"/>
      <parameter name="m4short" type="mat4" value="2"/>
      <parameter name="junk" type="vec2" value="x y"/>
      <parameter name="unknown" type="double" value="1"/>
      <parameter name="untyped" value="1"/>
      <parameter name="dup" type="int" value="1"/>
      <parameter name="dup" type="int" value="2"/>
    </component>)"));
  // Reading and lookup are separate steps: the map is built once from the component element, and
  // the lambda below only searches it by name.
  const ToolParameterMap map = ReadToolParameters(document.child("component"));
  auto get = [&](const char* name) { return FindToolParameter(map, name); };
  EXPECT_EQ(get("i")->Get<int>(), 42);
  // The result is 0 and not the given default of -1: the parameter exists and has the right type,
  // so its unreadable text converts to zero. In the line above, leading blanks are skipped and
  // reading stops at the first letter, which gives 42.
  EXPECT_EQ(get("iNone")->Get<int>(-1), 0);
  EXPECT_FLOAT_EQ(get("f")->Get<float>(), 25.0f);
  EXPECT_EQ(get("s")->Get<std::string>(), " a b ");
  EXPECT_EQ(get("v2")->Get<glm::vec2>(), glm::vec2(1, 2));
  EXPECT_EQ(get("v3")->Get<glm::vec3>(), glm::vec3(1, 2, 3));
  // Missing numbers are filled with zeros, so "7" becomes (7, 0, 0). Surplus ones are dropped, as
  // the fourth number of "v3" was in the line above.
  EXPECT_EQ(get("v3short")->Get<glm::vec3>(), glm::vec3(7, 0, 0));
  EXPECT_EQ(get("v4")->Get<glm::vec4>(), glm::vec4(1, 2, 3, 4));
  // Quaternion text is written with w first, as in glm's constructor. "1 0 0 0" is therefore the
  // identity rotation, and "0 1 0 0" below puts its 1 into x.
  EXPECT_EQ(get("q")->Get<glm::quat>(), glm::quat(1, 0, 0, 0));
  EXPECT_EQ(glm::mat4_cast(get("q")->Get<glm::quat>()), glm::mat4(1.0f));
  EXPECT_EQ(get("q2")->Get<glm::quat>().x, 1.0f);
  // Matrix text fills glm's columns in turn: the first three numbers form column 0 and the last
  // three column 2. In "m4" the numbers 5 6 7 1 thus land in column 3, the translation.
  const glm::mat3 m3 = get("m3")->Get<glm::mat3>();
  EXPECT_EQ(m3[0], glm::vec3(1, 2, 3));
  EXPECT_EQ(m3[2], glm::vec3(7, 8, 9));
  EXPECT_EQ(get("m4")->Get<glm::mat4>()[3], glm::vec4(5, 6, 7, 1));
  // A matrix given too few numbers is padded with zeros and not with the identity, so "2" leaves
  // even the last diagonal element at 0.
  EXPECT_EQ(get("m4short")->Get<glm::mat4>()[0], glm::vec4(2, 0, 0, 0));
  EXPECT_EQ(get("m4short")->Get<glm::mat4>()[3], glm::vec4(0, 0, 0, 0));
  EXPECT_EQ(get("junk")->Get<glm::vec2>(), glm::vec2(0, 0));
  EXPECT_EQ(get("dup")->Get<int>(), 2);
  EXPECT_EQ(get("v3")->GetType(), "vec3");
  EXPECT_EQ(get("v3")->GetName(), "v3");
  EXPECT_FALSE(get("v3")->IsEmpty());
  // An unknown or missing type: null under its name.
  EXPECT_TRUE(HasToolParameter(map, "unknown"));
  // Present but null differs from absent: a parameter of unknown type is found under its name and
  // yields a null pointer, whereas a missing name yields a usable empty parameter. Code that
  // dereferences the result must allow for the first case.
  EXPECT_EQ(get("unknown"), nullptr);
  EXPECT_EQ(get("untyped"), nullptr);
  // A missing name: the shared empty parameter.
  EXPECT_FALSE(HasToolParameter(map, "absent"));
  ASSERT_NE(get("absent"), nullptr);
  EXPECT_TRUE(get("absent")->IsEmpty());
  EXPECT_EQ(get("absent"), get("other absent"));
}

// ---- Dispatch ----

namespace {

// Answers as told and writes its name into the journal when called.
class Scripted : public ToolComponent {
 public:
  Scripted(Tool* owner, std::string name, std::vector<std::string>* journal)
      : ToolComponent(owner), m_name(std::move(name)), m_journal(journal) {}
  // The name is recorded before the answer is given, so the journal shows components that were
  // asked and declined as well as the one that handled the event.
  bool OnButtonPress(const ControllerPtr&, const ControllerPtr&, uint32_t) override {
    m_journal->push_back(m_name);
    return answer;
  }
  bool answer = false;

 private:
  std::string m_name;
  // Borrowed from the DispatchTool that creates the component; it has to outlive any button press
  // delivered here.
  std::vector<std::string>* m_journal;
};

// Builds a tool with five scripted components and keeps plain pointers to them, while the tool
// owns them. The components hold the address of this object's journal, so a copied or moved
// DispatchTool would still write into the journal of the original.
struct DispatchTool {
  DispatchTool() : tool(std::make_shared<Tool>(kNoCore, "T")) {
    // In the table in this order (ids 100..104, far above the ids the
    // registered classes take), so that table order and dispatch order
    // differ.
    const struct {
      const char* name;
      int mode;
      int priority;
    } parts[] = {
        {"queue1", 0, 1}, {"always1", 1, 0}, {"odd", 2, 9}, {"queue5", 0, 5}, {"always2", 1, 0}};
    int id = 100;
    for (const auto& part : parts) {
      // The component "odd" has mode 2, which is neither "queue" nor "always", and the highest
      // priority of all. It shows that priority cannot bring a component with an unknown mode into
      // the dispatch.
      auto component = std::make_shared<Scripted>(tool.get(), part.name, &journal);
      component->SetInputMode(part.mode);
      component->SetPriority(part.priority);
      components.push_back(component.get());
      tool->SetComponent(id++, component);
    }
    // Must follow the loop: the input list is derived from the table, the modes and the
    // priorities, which are all complete only now.
    tool->BuildInputList();
  }
  // The names repeat the order of parts in the constructor, because the position here is the index
  // into components. Change both lists together. An unknown name gives null, which the caller
  // below would dereference.
  Scripted* Named(const std::string& name) {
    const char* names[] = {"queue1", "always1", "odd", "queue5", "always2"};
    for (size_t i = 0; i < 5; ++i)
      if (name == names[i]) return components[i];
    return nullptr;
  }
  std::shared_ptr<Tool> tool;
  std::vector<Scripted*> components;
  std::vector<std::string> journal;
};

}  // namespace

TEST(ToolDispatch, AlwaysComponentsFirstThenQueueByPriorityUntilHandled) {
  struct Row {
    std::vector<std::string> answering;
    std::vector<std::string> seen;
    bool result;
  };
  // Both "always" components are asked even if the first one handles the event, but a handled
  // event never reaches the queue. Within the queue, the first component to answer true ends the
  // round: with queue5 and queue1 both willing, queue1 is not asked.
  const Row rows[] = {
      {{}, {"always1", "always2", "queue5", "queue1"}, false},
      {{"always1"}, {"always1", "always2"}, true},
      {{"always2"}, {"always1", "always2"}, true},
      {{"queue5"}, {"always1", "always2", "queue5"}, true},
      {{"queue1"}, {"always1", "always2", "queue5", "queue1"}, true},
      {{"queue5", "queue1"}, {"always1", "always2", "queue5"}, true},
      {{"odd"}, {"always1", "always2", "queue5", "queue1"}, false},
  };
  for (const Row& row : rows) {
    std::string answering;
    for (const auto& name : row.answering) answering += name + " ";
    SCOPED_TRACE("answering: " + answering);
    // A new tool for each row, so that neither answers nor journal entries carry over from the row
    // before.
    DispatchTool t;
    for (const auto& name : row.answering) t.Named(name)->answer = true;
    const bool result =
        Tool::HandleInput(t.tool, [](const std::shared_ptr<ToolComponent>& component) {
          return component->OnButtonPress(nullptr, nullptr, 4);
        });
    EXPECT_EQ(result, row.result);
    EXPECT_EQ(t.journal, row.seen);
  }
  // An empty tool pointer delivers nothing.
  EXPECT_FALSE(Tool::HandleInput(std::shared_ptr<Tool>(), [](const auto&) { return true; }));
}

TEST(ToolDispatch, AnEventThroughTheToolChainAllocatesNothing) {
  auto toolchain = std::make_shared<Toolchain>();
  DispatchTool primary, secondary;
  // Both instances are registered under the tool's own name "T", which SetPrimaryTool uses further
  // down to make the first one active.
  ASSERT_TRUE(toolchain->GetToolFactory()->RegisterTool(primary.tool, secondary.tool));
  auto controller = std::make_shared<SB::VR::NullController>("right", 1);
  auto other = std::make_shared<SB::VR::NullController>("left", 0);
  std::list<SB::VR::IDevicePtr> devices;
  // The controller passed last becomes the primary one, as the check of its active tool confirms.
  // Without that assignment the loop would send events to no tool and count zero allocations for
  // the wrong reason.
  toolchain->OnControllersChanged(devices, other, controller);
  toolchain->SetPrimaryTool("T");
  ASSERT_EQ(toolchain->GetActiveTool(controller), primary.tool);
  // Growing the journal inside the loop would be counted as an allocation of the tool chain, so
  // its room is reserved first. The component names are short enough for the small-string buffer
  // of the common standard libraries, so copying them allocates nothing either; longer names would
  // break the test.
  primary.journal.reserve(100000);
  g_allocations = 0;
  g_countAllocations = true;
  for (int i = 0; i < 1000; ++i) {
    toolchain->OnButtonPress(controller, other, SB::VR::IController::BUTTON_TRIGGER);
    toolchain->OnButtonTouch(controller, other, SB::VR::IController::BUTTON_TOUCHPAD);
  }
  // Counting stops before the first EXPECT, because the test framework may allocate for its own
  // work.
  g_countAllocations = false;
  EXPECT_EQ(g_allocations.load(), 0);
  // 1000 presses times four names: always1, always2, queue5 and queue1, since nobody answers true
  // and "odd" is not asked. Touches leave no entry because Scripted overrides the press alone.
  EXPECT_EQ(primary.journal.size(), 4000u);
  EXPECT_TRUE(secondary.journal.empty());
  // The counter does count: a plain allocation is seen.
  g_allocations = 0;
  g_countAllocations = true;
  auto* probe = new int(1);
  g_countAllocations = false;
  delete probe;
  EXPECT_EQ(g_allocations.load(), 1);
}

// ---- The menu handler base under real event dispatch ----

namespace {

// Wraps a real menu handler class so that a test can see which actions reach it and how often its
// menu is built. Mask and colour behaviour remain those of Base.
template <class Base>
class Listening : public Base {
 public:
  Listening() : Base(nullptr) {}
  // Declaring this overload hides the other OnEvent overloads of the base, so passing a GUIPress
  // takes a cast to ToolMenuHandler, as the last test does.
  void OnEvent(const SB::BasicEvents::GUIAction& e) override { heard.push_back(e.action); }
  GUIWidget* BuildMenu() override {
    ++built;
    // The index moves with each call: the first build returns documents[1], the second
    // documents[2], and the fifth comes back to documents[1]. Consecutive builds therefore differ
    // by address. The member is reached through this because Base is a template parameter, whose
    // members are not found by plain name.
    this->m_menu = &documents[static_cast<size_t>(built % 4)];
    return this->m_menu;
  }
  std::vector<std::string> heard;
  int built = 0;
  GUIWidget documents[4];
};

// Does what attaching a menu takes: build it, listen to both event types with the mask for the
// hand, then lift the disabled state. It may be called again for a registered handler; the test
// below hears "again" just once after a second call.
void Attach(ToolMenuHandler& handler, SB::EventManager& events, bool primary) {
  handler.BuildMenu();
  const uint64_t mask = handler.GetListenerMask(primary);
  events.AddListener<SB::BasicEvents::GUIAction>(&handler, mask);
  events.AddListener<SB::BasicEvents::GUIPress>(&handler, mask);
  handler.SetDisabled(false);
}

void Send(SB::EventManager& events, const std::string& action, uint64_t mask) {
  SB::BasicEvents::GUIAction e;
  e.action = action;
  // Dispatches on the channel directly, so the handlers have been called by the time Send returns
  // and the tests can check them at once.
  events.GetChannel<SB::BasicEvents::GUIAction>().Dispatch(e, mask);
}

}  // namespace

TEST(ToolMenuHandlers, MasksFollowTheHandAndWhatTheHandlerAsksFor) {
  Tool tool(kNoCore, "T");
  // A mask is a sum of bits: 40 is 32 + 8, and 49 is 32 + 16 + 1. The bit 8 appears for the
  // primary hand and 16 for the other. The camera handler asks for nothing beyond its hand and so
  // hears "left" alone below.
  EXPECT_EQ(CountingToolMenuHandler(&tool).GetListenerMask(true), 40u);
  EXPECT_EQ(RoiToolMenuHandler(&tool).GetListenerMask(false), 49u);
  EXPECT_EQ(CameraToolMenuHandler(&tool).GetListenerMask(false), 16u);
  // Declared before the handlers so that it is destroyed after them: a handler takes itself out of
  // the channels when it is destroyed, and they must still exist then.
  SB::EventManager events;
  Listening<CountingToolMenuHandler> counting;
  Listening<RoiToolMenuHandler> roi;
  Listening<CameraToolMenuHandler> camera;
  Attach(counting, events, true);
  Attach(roi, events, false);
  Attach(camera, events, false);
  Send(events, "wrist", 32);
  Send(events, "direct", 1);
  Send(events, "left", 16);
  Send(events, "right", 8);
  EXPECT_EQ(counting.heard, (std::vector<std::string>{"wrist", "right"}));
  EXPECT_EQ(roi.heard, (std::vector<std::string>{"wrist", "direct", "left"}));
  EXPECT_EQ(camera.heard, (std::vector<std::string>{"left"}));
}

TEST(ToolMenuHandlers, DetachedHearsNothingUntilAttachedAgainAndADestroyedOneIsGone) {
  SB::EventManager events;
  auto handler = std::make_unique<Listening<CountingToolMenuHandler>>();
  EXPECT_EQ(handler->m_menu, nullptr);
  // Nothing is registered yet, so this event is lost. It is not kept for later either, as the list
  // of heard actions at the end shows.
  Send(events, "before", 8);
  Attach(*handler, events, true);
  EXPECT_NE(handler->m_menu, nullptr);
  // Detached as the menus detach it: still registered, hears nothing.
  handler->SetDisabled(true);
  handler->m_menu = nullptr;
  Send(events, "while detached", 8);
  // The count stays at 1 while the handler is detached, so it is the disabled flag that silences
  // it, not removal from the channel.
  EXPECT_EQ(events.GetChannel<SB::BasicEvents::GUIAction>().GetListenerCount(), 1u);
  Attach(*handler, events, true);
  Send(events, "again", 8);
  EXPECT_EQ(handler->heard, std::vector<std::string>{"again"});
  // Destroyed while registered: both listeners leave their channels first.
  handler.reset();
  EXPECT_EQ(events.GetChannel<SB::BasicEvents::GUIAction>().GetListenerCount(), 0u);
  EXPECT_EQ(events.GetChannel<SB::BasicEvents::GUIPress>().GetListenerCount(), 0u);
  // With the handler gone, this dispatch must find an empty channel; a leftover entry would be
  // called through a dangling pointer.
  Send(events, "after", 8);
}

TEST(ToolMenuHandlers, AMenuInstanceLeavesTheAttachedMenuAndColoursAreCopies) {
  Listening<CameraToolMenuHandler> handler;
  GUIWidget* attached = handler.BuildMenu();
  // CreateMenuInstance builds a second menu through BuildMenu, which overwrites m_menu, and then
  // has to put the attached one back. Here the attached menu is documents[1] and the copy
  // documents[2], hence two builds.
  GUIWidget* copy = handler.CreateMenuInstance();
  EXPECT_NE(copy, attached);
  EXPECT_NE(copy, nullptr);
  EXPECT_EQ(handler.m_menu, attached);
  EXPECT_EQ(handler.built, 2);
  std::vector<glm::vec4> colors = handler.GetColors();
  std::vector<std::string> names = handler.GetColorNames();
  // Fatal, because the checks below index the colours up to 6.
  ASSERT_EQ(colors.size(), 7u);
  EXPECT_EQ(names, (std::vector<std::string>{"Red", "Orange", "Yellow", "Green", "Cyan", "Blue",
                                             "Violet"}));
  // The components are byte values divided by 255: 200 / 255 is about 0.7843, 120 / 255 about
  // 0.4706 and 80 / 255 about 0.3137.
  EXPECT_FLOAT_EQ(colors[0].r, 0.7843138f);
  EXPECT_FLOAT_EQ(colors[1].g, 0.4705883f);
  EXPECT_FLOAT_EQ(colors[4].b, 0.7843138f);
  EXPECT_FLOAT_EQ(colors[6].g, 0.3137255f);
  for (const glm::vec4& c : colors) EXPECT_EQ(c.a, 1.0f);
  // Overwriting the returned lists and then asking again proves that callers get their own copies.
  // A reference to shared storage would let one menu recolour the others.
  colors[0] = glm::vec4(0.0f);
  names[0] = "Black";
  EXPECT_FLOAT_EQ(handler.GetColors()[0].r, 0.7843138f);
  EXPECT_EQ(handler.GetColorNames()[0], "Red");
  // Presses reach no handler's behaviour.
  SB::BasicEvents::GUIPress press;
  static_cast<ToolMenuHandler&>(handler).OnEvent(press);
  EXPECT_TRUE(handler.heard.empty());
}
