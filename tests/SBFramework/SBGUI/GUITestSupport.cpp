/*
 * Gives GUI tests a scripted pointer as input and a text log as output, both on the fixture's
 * event manager. SetUp prepares a fresh resource folder and a recorder for each test; Move, Press
 * and Click then dispatch pointer events, and the recorder turns the GUI events published in
 * answer into lines that Take hands out. The loader is one shared instance, so a resource path
 * stays set until another call changes it.
 */
#include "GUITestSupport.h"

#include <sstream>

#include "SBFramework/SBFileSystem/SBFileSystem.h"

namespace VelmoraTest {

GUIEventRecorder::GUIEventRecorder(SB::EventManager& manager, std::uint64_t mask) {
  manager.AddListener<SB::BasicEvents::GUIHover>(this, mask);
  manager.AddListener<SB::BasicEvents::GUIPress>(this, mask);
  manager.AddListener<SB::BasicEvents::GUIAction>(this, mask);
}

void GUIEventRecorder::OnEvent(const SB::BasicEvents::GUIHover& event) {
  std::ostringstream line;
  line << "hover " << event.name << " " << event.pointer << " " << event.hovered;
  m_lines.push_back(line.str());
}

void GUIEventRecorder::OnEvent(const SB::BasicEvents::GUIPress& event) {
  std::ostringstream line;
  line << "press " << event.action << " " << event.argument << " " << event.pointer;
  m_lines.push_back(line.str());
}

void GUIEventRecorder::OnEvent(const SB::BasicEvents::GUIAction& event) {
  std::ostringstream line;
  line << "action " << event.action << " " << event.argument << " " << event.value << " "
       << event.active << " " << event.pointer;
  m_lines.push_back(line.str());
  // The whole event is kept as well. Take does not clear this list, so it grows for the recorder's
  // lifetime.
  actions.push_back(event);
}

std::vector<std::string> GUIEventRecorder::Take() {
  std::vector<std::string> lines;
  lines.swap(m_lines);
  return lines;
}

void GUITest::SetUp() {
  TextEngineTest::SetUp();
  static bool registered = false;
  // Static, so the folder outlives each single test and the search path registered for it stays
  // valid for the rest of the run.
  static std::unique_ptr<TempDir> root;
  if (!registered) {
    root = std::make_unique<TempDir>();
    SB::FileSystem::AddResourcesSearchPath(root->Path().string());
    registered = true;
  }
  // One sub-folder per test under a folder registered once.
  static int counter = 0;
  m_prefix = "guitest" + std::to_string(++counter) + "/";
  m_ownRoot = root->Path() / m_prefix;
  std::filesystem::create_directories(m_ownRoot);
  Engine().SetTargetSize(96, 96);
  m_recorder = std::make_unique<GUIEventRecorder>(m_events);
  // Undoes a UseOwnFolder left over from an earlier test.
  UseShippedGUI();
}

void GUITest::TearDown() {
  m_recorder.reset();
  // The error_code overload keeps a failed delete from throwing out of TearDown.
  std::error_code ignored;
  std::filesystem::remove_all(m_ownRoot, ignored);
  TextEngineTest::TearDown();
}

void GUITest::WriteResource(const std::string& name, const std::string& text) {
  WriteFileBytes(m_ownRoot / name, text);
}

void GUITest::UseOwnFolder() { GUILoader::GetInstance().SetResourcePath(m_prefix); }

void GUITest::UseShippedGUI() { GUILoader::GetInstance().SetResourcePath("gui/"); }

LayoutContext GUITest::Context(int width, int height) {
  LayoutContext ctx;
  ctx.halfHeight = 1.0f;
  // Cast first, because integer division would turn 96 / 200 into 0 instead of 0.48.
  ctx.aspect = static_cast<float>(width) / static_cast<float>(height);
  ctx.widthPixels = width;
  ctx.heightPixels = height;
  ctx.pointsPerPixelX = 0.75f;
  ctx.pointsPerPixelY = 0.75f;
  return ctx;
}

void GUITest::Move(float x, float y, int pointer) {
  m_events.GetChannel<GUIPointerMove>().Dispatch(GUIPointerMove{x, y, pointer}, 255);
}

void GUITest::Press(bool down, int pointer) {
  m_events.GetChannel<GUIPointerButton>().Dispatch(GUIPointerButton{down, false, pointer}, 255);
}

void GUITest::Click(float x, float y, int pointer) {
  // A button event carries no position, so the move has to come first.
  Move(x, y, pointer);
  Press(true, pointer);
  Press(false, pointer);
}

}  // namespace VelmoraTest
