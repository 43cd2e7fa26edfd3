#pragma once
// Shared by the widget toolkit's tests: a GL context with the text engine
// (DejaVu), a loader pointed at the shipped GUI resources or at a test's own
// folder, scripted pointers published on a real event manager, and a
// recorder of the GUI events the widgets publish, in order.

#include <memory>
#include <string>
#include <vector>

#include "SBEvents/EventManager.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "TextTestSupport.h"
#include "support/TestSupport.h"

namespace VelmoraTest {

// Every GUI event as one line: "hover <name> <pointer> <0|1>", "press
// <action> <argument> <pointer>", "action <action> <argument> <value>
// <active> <pointer>".
class GUIEventRecorder : public SB::EventListener<SB::BasicEvents::GUIHover>,
                         public SB::EventListener<SB::BasicEvents::GUIPress>,
                         public SB::EventListener<SB::BasicEvents::GUIAction> {
 public:
  explicit GUIEventRecorder(SB::EventManager& manager, std::uint64_t mask = 255);
  void OnEvent(const SB::BasicEvents::GUIHover& event) override;
  void OnEvent(const SB::BasicEvents::GUIPress& event) override;
  void OnEvent(const SB::BasicEvents::GUIAction& event) override;
  // Lines recorded since the last Take, then forgets them.
  std::vector<std::string> Take();
  std::vector<SB::BasicEvents::GUIAction> actions;

 private:
  std::vector<std::string> m_lines;
};

class GUITest : public TextEngineTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Writes a file into this test's resource folder.
  void WriteResource(const std::string& name, const std::string& text);
  // The loader reads this test's folder (resource path "<folder name>/").
  void UseOwnFolder();
  // The loader reads the shipped resources/gui/.
  void UseShippedGUI();

  // Lays a root out on a width x height view at 96 pixels per inch.
  static LayoutContext Context(int width, int height);

  void Move(float x, float y, int pointer = 0);
  void Press(bool down, int pointer = 0);
  void Click(float x, float y, int pointer = 0);

  SB::EventManager m_events;
  std::unique_ptr<GUIEventRecorder> m_recorder;
  std::string m_prefix;
  std::filesystem::path m_ownRoot;
};

}  // namespace VelmoraTest
