// The region tool's hand menu in a running engine (xvfb-run) over a 32^3
// project converted on disk, with masks 1 to 3 written into its mask file:
// actions arrive through the core's event manager under each hand's mask
// (8 primary, 16 secondary), the way the menu's widgets send them.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AnnotationToolFixture.h"
#include "Core/HUD.h"
#include "Foundation/MaskTools/MaskProofLogger.h"
#include "Foundation/MeshManager/MeshManager.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "Foundation/Voxels/Octree/DenseVoxelRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/Raster.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Slider.h"
#include "Toolchain/Components/ROITool/RoiTool.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "VirtualDisplay/VoicePrompt.h"
#include "palette/CustomColors.h"
#include "palette/Palette.h"

namespace {

using namespace AnnotationToolRig;
namespace fs = std::filesystem;
using GUIAction = SB::BasicEvents::GUIAction;

// Fixture with a region menu on each hand. The base class brings up the engine and the project,
// SetUp() builds both menus and connects them to the event manager, and the helpers below send
// actions and read back widgets, flags and messages. Tests reach the handler mostly through
// Send(), but drive its frames themselves with Menu()->Update(), so nothing is redrawn between two
// lines unless a line asks for it.
class RoiMenuInEngine : public ToolsInEngine {
 public:
  const char* ToolName() const override { return "RoiTool"; }
  const char* ProjectName() const override { return "roimenu"; }
  // Both tools carry the same three components, since Menu(false) needs a RoiToolMenuHandler on
  // the second hand just as Menu(true) does on the first. The two blocks differ only in the tool's
  // name.
  std::string Document() const override {
    std::string document = "<tools>";
    for (const char* name : {"RoiTool", "OtherTool"}) {
      document += std::string("<tool name=\"") + name + "\" order=\"1\">" +
                  SceneElement("RoiToolScene") +
                  "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
                  "<component class=\"RoiToolLogic\" inputmode=\"queue\" priority=\"1\"/>"
                  "<component class=\"RoiToolMenuHandler\" inputmode=\"always\"/>"
                  "</tool>";
    }
    return document + "</tools>";
  }
  // Starting values for settings that the tests flip and read back. The mutual exclusion checks on
  // erasing and overwriting, for example, only mean something from a known start.
  void Settings() override {
    ConfigManager::SetIntVariable("ROIBrushType", 0);
    ConfigManager::SetBoolVariable("eraseCurrentMask", false);
    ConfigManager::SetBoolVariable("overwriteExistingMaskOnly", false);
    ConfigManager::SetBoolVariable("showButtonLabels", false);
  }
  void SetUp() override {
    ToolsInEngine::SetUp();
    // A fatal assertion inside the base SetUp() leaves only that function and control still comes
    // back here, so the driver has to be checked before the menus and the core are touched.
    if (!driver) return;
    for (bool primary : {true, false}) {
      ASSERT_NE(Menu(primary)->BuildMenu(), nullptr);
      // The 8 or 16 must match the one Send() dispatches with, as that is what ties an action to
      // one hand's handler.
      core->GetEventManager()->AddListener<GUIAction>(Listener(primary), primary ? 8 : 16);
    }
    WriteMasks();
  }
  // The event manager was given plain pointers to the handlers, so they are taken out before the
  // base class tears the tools down. The check on core covers a SetUp() that ended before the
  // engine existed.
  void TearDown() override {
    if (core)
      for (bool primary : {true, false})
        core->GetEventManager()->RemoveListener<GUIAction>(Listener(primary));
    ToolsInEngine::TearDown();
  }

  RoiToolMenuHandler* Menu(bool primary = true) const {
    return HandTool(primary)->FindComponent<RoiToolMenuHandler>();
  }
  // The handler is converted to its listener base in one place, so that adding and removing pass
  // the same pointer.
  SB::EventListener<GUIAction>* Listener(bool primary) const {
    return static_cast<SB::EventListener<GUIAction>*>(Menu(primary));
  }
  // One GUI action as a widget of a hand's menu sends it.
  void Send(const GUIAction& action, bool primary = true) {
    // Dispatch gets a copy, so an action from a case table can be sent by one hand and then by the
    // other without the first dispatch having altered it.
    GUIAction copy = action;
    core->GetEventManager()->GetChannel<GUIAction>().Dispatch(copy, primary ? 8 : 16);
  }
  ROIManager& Roi() const { return *project->GetROIManager(); }
  OctreeDriver& Octree() const { return *project->GetOctree(); }
  // The shared pointer made by lock() dies at the end of the expression, so the reference is good
  // only while something else still owns the renderer. Fetch it again after closing or reopening a
  // project instead of keeping it.
  DenseVoxelRenderer& Dvr() const { return *project->GetDVR().lock(); }
  // Gives null for a name the menu does not have. Text(), Checked() and Active() absorb that
  // through their casts, while Colour() dereferences the result directly and so needs a name that
  // exists.
  GUIWidget* Widget(const char* name, bool primary = true) const {
    return Menu(primary)->m_menu->FindChild(name);
  }
  std::string Text(const char* name, bool primary = true) const {
    // A missing widget or one that is no Label yields a marker text, so a failed comparison prints
    // the reason instead of crashing the run.
    auto* label = dynamic_cast<Label*>(Widget(name, primary));
    return label ? label->GetText() : "<missing>";
  }
  bool Checked(const char* name) const {
    // False covers three cases alike: unticked, no widget of that name, and a widget that is not a
    // Button.
    auto* button = dynamic_cast<Button*>(Widget(name));
    return button && button->GetChecked();
  }
  void SetCheckedFor(const char* name, bool on) {
    if (auto* button = dynamic_cast<Button*>(Widget(name))) button->SetChecked(on);
  }
  bool Active(const char* name) const {
    auto* button = dynamic_cast<Button*>(Widget(name));
    return button && button->IsInteractive();
  }
  glm::vec4 Colour(const char* name) const { return Widget(name)->GetRenderProxy().GetColor(); }
  // A colour as a widget's proxy stores it.
  static glm::vec4 Linear(const glm::vec4& colour) {
    // The colour is passed through a throwaway proxy, so an expected value undergoes the same
    // conversion as a widget's own colour. That is what lets the tests compare colours with exact
    // equality.
    SB::RenderProxy proxy;
    proxy.SetColor(colour);
    return proxy.GetColor();
  }
  static glm::vec4 Var(const char* name) {
    return Linear(GUILoader::GetInstance().GetColorVariable(name));
  }
  // View 7 is the one prompts appear in. Tests also hide it by hand before provoking the next
  // prompt, otherwise a prompt left open from an earlier step would make this answer true.
  bool PromptShown() const { return core->GetVirtualDisplay()->GetViewVisible(7); }
  std::string Hud() const { return core->GetHUD()->GetMessageText(); }
  // Overwrites the last message, so a later Hud() check can only match something shown after this
  // call.
  void ClearHud() { core->GetHUD()->ShowMessage("", 1); }
  // First is the primary hand's flag, second the secondary hand's. A flag asks that hand's menu to
  // redraw on its next frame. It is separate from GetRefreshRequested(), which a menu raises for
  // itself.
  std::pair<bool, bool> Dirty() const { return Roi().GetAreMenusDirty(); }
  void Clean() { Roi().SetAreMenusDirty({false, false}); }

  // Masks 1, 2 and 3 in the root block of the mask file (what the menu's
  // "is this mask empty" question reads), each a slab of the volume.
  void WriteMasks() {
    // The mask file needs its root block before anything can be saved into it, so block 0 is
    // appended first and the data follows.
    Octree().AppendMaskBlock(0, 0);
    // Appending finishes through the manager's Update(), which no frame loop calls here, so the
    // loop pumps it. At 3000 rounds of 2 ms it gives up after roughly 6 seconds instead of
    // hanging.
    for (int i = 0; i < 3000 && Roi().GetIsAppendingMaskBlocks(); ++i) {
      Roi().Update(nullptr, project);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const glm::ivec3 size = project->GetProjectFile().GetBlockSize();
    Raster ids = Raster::ConstructEmpty(Raster::R16, size);
    auto* data = reinterpret_cast<uint16_t*>(ids.GetData());
    // Raster rows are padded to a multiple of 4 bytes, and this is the row length in 16-bit
    // elements. A width of 32 gives 64 bytes and 32 elements, while a width of 3 would give 6
    // bytes, padded to 8, and 4 elements.
    const size_t row = (static_cast<size_t>(size.x) * 2 + 3) / 4 * 4 / 2;
    // Slices z = 0, 1 and 2 get the ids 1, 2 and 3, and from z = 3 upwards the voxels stay 0. Ids
    // above 3 therefore have no voxels, which the test of empty masks relies on with mask 9.
    for (int z = 0; z < size.z; ++z)
      for (int y = 0; y < size.y; ++y)
        for (int x = 0; x < size.x; ++x)
          data[(static_cast<size_t>(z) * size.y + y) * row + x] =
              z < 3 ? static_cast<uint16_t>(z + 1) : 0;
    // Saving is carried on by tasks, so they are waited for before the block is loaded again.
    // Loading earlier could pick up the block without the new masks.
    Roi().SaveMaskBlock(ids, 0, false);
    ROIManagerTestPeer::WaitForTasks(Roi());
    Octree().LoadMaskBlocks({0});
  }
  // The current mask made id, both menus clean.
  void Current(uint16_t id) {
    // The flags are cleared after the change of mask, so that whatever this call raised is not
    // mistaken for the effect of the action under test.
    project->SetMaskID(id, false);
    Clean();
  }
};

// ---- Dispatch ----

TEST_F(RoiMenuInEngine, EachTabHearsOnlyItsOwnActionsAndFlagsTheMenusAsItShould) {
  Current(5);
  // Shown: General. Actions of the other tabs change nothing.
  const bool blank = ConfigManager::GetBoolVariable("maskBlank");
  // Settings are sent as the opposite of their present value, so a tab that reacted by mistake
  // would show as a change. Sending the present value would prove nothing.
  Send(Action("mask_blank", "", !blank));
  Send(Action("next_mask"));
  Send(Action("positive_mask", "", !ConfigManager::GetBoolVariable("positiveMask")));
  Send(Action("start_logging"));
  EXPECT_EQ(ConfigManager::GetBoolVariable("maskBlank"), blank);
  EXPECT_EQ(Roi().GetMaskID(), 5);
  EXPECT_EQ(Dvr().GetProofLogger()->GetState(), MaskProofLogger::NoSession);
  EXPECT_EQ(Dirty(), std::make_pair(false, false));
  EXPECT_FALSE(Menu()->GetRefreshRequested());

  // One action with what it should leave behind. The expected pair is written for the primary hand
  // as sender, and the loop below derives the secondary hand's pair from it.
  struct Case {
    int tab;
    GUIAction action;
    bool refresh;                   // R
    std::pair<bool, bool> primary;  // the pair after the primary hand sent it
  };
  // The letters in the remarks mean: R, the sending menu requests its own refresh; O, the other
  // hand's flag is set; B, both flags are set. For a primary sender O reads {false, true} and B
  // reads {true, true}.
  const std::vector<Case> cases = {
      // O: the other hand only.
      {0, Action("dilate_current", "", true), false, {false, true}},
      {0, Action("mask", "7"), true, {false, true}},
      // R, O and B: both.
      // R, O and B: both flagged, then the other hand's write, which
      // drops this hand's flag (its own refresh runs through R).
      {0, Action("fix_res", "", true), true, {false, true}},
      {1, Action("mask_blank", "", true), false, {false, true}},
      // B only.
      {1, Action("flat_brush", "", true), false, {true, true}},
      {1, Action("next_mask"), false, {true, true}},
      {2, Action("simplify_mesh", "", true), false, {false, true}},
      // Proof: no flag.
      {3, Action("pause_logging"), false, {false, false}},
  };
  const char* tabs[4] = {"generalTab", "masksTab", "meshesTab", "2DSegTab"};
  for (const Case& c : cases) {
    for (bool primary : {true, false}) {
      // A menu only hears the actions of the tab it shows, so the tab is switched first. The frame
      // after it and Clean() use up what the switch itself raised, which leaves only the action's
      // own effect to be measured.
      Send(Action(tabs[c.tab]), primary);
      Menu(primary)->Update(0.01f);
      ASSERT_EQ(Menu(primary)->GetCurrentTab(), c.tab);
      Clean();
      Send(c.action, primary);
      // For the secondary hand the pair is mirrored: {false, true} becomes {true, false}. The
      // other two pairs in the table, {true, true} and {false, false}, are symmetric and stay as
      // they are.
      const std::pair<bool, bool> want =
          primary ? c.primary
                  : (c.primary == std::make_pair(false, true) ? std::make_pair(true, false)
                                                              : c.primary);
      EXPECT_EQ(Dirty(), want) << c.action.action << (primary ? " primary" : " secondary");
      EXPECT_EQ(Menu(primary)->GetRefreshRequested(), c.refresh) << c.action.action;
      // One frame carries out the requested refresh and withdraws the request, so it cannot leak
      // into the next case.
      Menu(primary)->Update(0.01f);
      EXPECT_FALSE(Menu(primary)->GetRefreshRequested());
    }
  }
  // The dirty flag of a hand is cleared by that hand's own frame only.
  Roi().SetAreMenusDirty({true, true});
  // The secondary hand goes first, so that the pair left in between, {true, false}, shows whose
  // flag was dropped. Two frames followed by one check could not tell the hands apart.
  Menu(false)->Update(0.01f);
  EXPECT_EQ(Dirty(), std::make_pair(true, false));
  Menu()->Update(0.01f);
  EXPECT_EQ(Dirty(), std::make_pair(false, false));
}

TEST_F(RoiMenuInEngine, WithoutAProjectTheMenuShowsTheEmptyStateAndActionsChangeNothing) {
  // The state without a project is drawn once, on the tab then shown.
  Dvr().SetMaskPreviewEnabled(true);
  // The delete button is shown to be active while a project is open. Only then does its being
  // inactive after CloseProject() say anything about the missing project.
  Menu()->RefreshWidgets();
  ASSERT_TRUE(Active("roi_delete_button"));
  CloseProject();
  Menu()->Update(0.01f);
  EXPECT_FALSE(Active("roi_delete_button"));
  EXPECT_FALSE(Active("roi_reset_button"));
  EXPECT_EQ(Colour("roi_delete_button"), Var("InactiveLightGray"));
  // The mask-colour box stays off whatever happens to it.
  SetCheckedFor("view_mask_colors_checkbox", true);
  Send(Action("masksTab"));
  Menu()->Update(0.01f);
  EXPECT_FALSE(Checked("view_mask_colors_checkbox"));
  EXPECT_FALSE(Active("view_mask_colors_checkbox"));
  for (const char* name : {"mask", "delete_mask", "roi", "lock_roi", "fix_res", "deselect_roi"})
    Send(Action(name, "3", true, 2.0f));
  EXPECT_FALSE(PromptShown());
  Send(Action("2DSegTab"));
  Send(Action("start_logging"));
  EXPECT_EQ(Hud(), "No project open. Aborting.");
  Send(Action("create_proofreading_rois"));
  EXPECT_EQ(Hud(), "Open a project before creating ROIs.");
  // The stopped state: start offered, stop and pause not.
  EXPECT_TRUE(Active("start_logging_button"));
  EXPECT_FALSE(Active("stop_logging_button"));
  EXPECT_FALSE(Active("pause_logging_button"));
}

// ---- General ----

TEST_F(RoiMenuInEngine, TheRegionListNamesRowsAndMarksTheSelectedOne) {
  // The ids cover the three ways a row is named: 7 is above zero and becomes #7, while -2 and 0
  // are not and become OV#2 and OV#0, with the sign dropped.
  ROIManagerTestPeer::SetRoiList(Roi(), {{7, {}}, {-2, {}}, {0, {}}});
  // The list shows what the region manager holds; -2 is not selected here,
  // the manager's own selection is.
  Menu()->RefreshWidgets();
  auto* list = dynamic_cast<ScrollWindow*>(Widget("roi_list_container"));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list->GetChildren().size(), 3u);
  // Three rows of 90 units each. The same 90 is the step between the rows' top anchors below,
  // which come to 0, 90 and 180.
  EXPECT_FLOAT_EQ(list->GetScrollingLength(), 270.0f);
  const char* names[3] = {"<b>#7</b>", "<b>OV#2</b>", "<b>OV#0</b>"};
  const char* roots[3] = {"item_root_7", "item_root_-2", "item_root_0"};
  const int selected = Roi().GetSelectedRoiID();
  const int ids[3] = {7, -2, 0};
  for (size_t r = 0; r < 3; ++r) {
    GUIWidget* row = list->GetChildren()[r];
    float top = -1.0f;
    // Takes the first TOP anchor of the row. The start value of -1 marks that none has been found
    // yet, and it also makes a row without such an anchor fail the comparison.
    for (const AnchorTerm& term : row->GetAnchors())
      if (term.kind == AnchorTerm::TOP && top < 0.0f) top = term.value;
    EXPECT_FLOAT_EQ(top, 90.0f * static_cast<float>(r));
    EXPECT_EQ(dynamic_cast<Label*>(row->FindChild("item_name"))->GetText(), names[r]);
    auto* root = dynamic_cast<Button*>(row->FindChild(roots[r]));
    ASSERT_NE(root, nullptr) << roots[r];
    EXPECT_EQ(root->GetArgument(), std::to_string(ids[r]));
    // The expectation follows the manager's own selection, so the check holds whichever of the ids
    // is selected, and also when none of them is: then all rows are transparent.
    EXPECT_EQ(root->GetRenderProxy().GetColor(),
              Var(ids[r] == selected ? "Background" : "Transparent"));
  }
  // A refresh rebuilds the rows, never adds to them.
  Menu()->RefreshWidgets();
  EXPECT_EQ(list->GetChildren().size(), 3u);
}

TEST_F(RoiMenuInEngine, TheMaskValueSelectsTheWholeIdAndRefusesWhatNoMaskCanBe) {
  Current(1);
  struct Case {
    const char* value;
    uint16_t want;
  };
  // The cases run in order on one state, so a refused value is expected to leave the id of the
  // case before it. 300 would become 44 if cut to 8 bits, 65536 would become 0 and -4 would become
  // 65532 if cut to 16, and a lenient parser would read 12abc as 12. The closing 2 shows that
  // valid input is still taken after the refusals.
  for (const Case& c : {Case{"300", 300}, Case{"65535", 65535}, Case{"x", 65535}, Case{"0", 65535},
                        Case{"65536", 65535}, Case{"-4", 65535}, Case{"12abc", 65535},
                        Case{"", 65535}, Case{"2", 2}}) {
    Send(Action("mask", c.value));
    EXPECT_EQ(Roi().GetMaskID(), c.want) << "\"" << c.value << "\"";
  }
}

// The level slider with the level fixed at `fixed`: its range runs from 1
// to the pyramid's height + 1.5 and it shows the level + 1; a value inside
// the level's step stays, the next step is put back; refused levels say why.
void CheckLevelSlider(RoiMenuInEngine& t, int fixed) {
  VoxelProject* project = t.project;
  const int height = project->GetProjectFile().GetPyramidHeight();
  // Mode 1 is the one in which the level is fixed, so it has to be set for the fixed level to be
  // what the slider shows.
  t.Octree().SetResolutionMode(1);
  t.Octree().UpdateFixedLevel(fixed, false);
  t.Menu()->RefreshWidgets();
  auto* slider = dynamic_cast<Slider*>(t.Widget("max_resolution_slider"));
  ASSERT_NE(slider, nullptr);
  const float shown = static_cast<float>(fixed + 1);
  EXPECT_FLOAT_EQ(slider->GetMin(), 1.0f);
  // The pyramid's height and the fixed level are counted from 0, the slider from 1. Height 3 with
  // level 1 gives a range of 1 to 4.5 and a shown value of 2; height 0 with level 0 gives 1 to 1.5
  // and a shown value of 1.
  EXPECT_FLOAT_EQ(slider->GetMax(), static_cast<float>(height) + 1.5f);
  EXPECT_FLOAT_EQ(slider->GetValue(), shown);
  EXPECT_EQ(t.Text("resolution_value"), std::to_string(fixed + 1));
  // Inside the level's step the hand's value stays; at the next it is put back.
  slider->SetValue(shown + 0.7f);
  t.Menu()->RefreshWidgets();
  EXPECT_FLOAT_EQ(slider->GetValue(), shown + 0.7f);
  // A whole step further belongs to another level, so the refresh restores the fixed one. With
  // level 1 fixed, 2.7 was left alone above, but 3.0 goes back to 2.
  slider->SetValue(shown + 1.0f);
  t.Menu()->RefreshWidgets();
  EXPECT_FLOAT_EQ(slider->GetValue(), shown);
  // A level above the pyramid is refused with the message of the mode.
  t.Clean();
  t.Send(Action("set_max_block_level", "", false, static_cast<float>(height) + 5.0f));
  EXPECT_EQ(t.Hud(), "Higher levels are prohibited due to the ROI's dimensions.");
  EXPECT_EQ(t.Dirty(), std::make_pair(false, true));
  EXPECT_TRUE(t.Menu()->GetRefreshRequested());
  // The same request in mode 0 gets a different message. In fixed mode the region's size is given
  // as the reason, here the user is told to turn that mode on.
  t.Octree().SetResolutionMode(0);
  t.Send(Action("set_max_block_level", "", false, static_cast<float>(height) + 5.0f));
  EXPECT_EQ(t.Hud(), "Higher levels are prohibited.\nEnable the \"Fixed\" mode and try again.");
}

TEST_F(RoiMenuInEngine, TheLevelSliderShowsTheFixedLevelAndRefusedLevelsSayWhy) {
  CheckLevelSlider(*this, 0);
}

// A pyramid of three levels above the finest, the level fixed at 1.
class RoiMenuTallInEngine : public RoiMenuInEngine {
 public:
  const char* ProjectName() const override { return "roimenutall"; }
  int ProjectHeight() const override { return 3; }
};

TEST_F(RoiMenuTallInEngine, TheLevelSliderRangesOverThePyramidAndShowsTheFixedLevel) {
  // Checks that the height asked for really reached the project file. With a flat pyramid the
  // slider check would run on a range that has no level 1.
  ASSERT_EQ(project->GetProjectFile().GetPyramidHeight(), 3);
  CheckLevelSlider(*this, 1);
}

TEST_F(RoiMenuInEngine, AProofreadingRegionTakesOneOfTheFirstSixteenMasks) {
  ROIManagerTestPeer::SetRoiList(Roi(), {{-1, {}}, {4, {}}});
  // 20 lies above the sixteen ids such a region may use, so selecting region -1 has to bring it
  // down to the nearest one, 16.
  Current(20);
  Send(Action("roi", "-1"));
  EXPECT_EQ(Roi().GetMaskID(), 16);
  EXPECT_EQ(Roi().GetMaskEditMode(), 0);
  // Both refresh: the other hand through its flag, this one through its
  // own request.
  EXPECT_EQ(Dirty(), std::make_pair(false, true));
  EXPECT_TRUE(Menu()->GetRefreshRequested());
  // A region is not changed while mask blocks are being written.
  Current(3);
  ClearHud();
  // A block write still in flight.
  Menu()->Update(0.01f);
  // The frame above used up the refresh requested by the first region, and this drops the flags.
  // Without both, the checks after the refused action would still see the traces of the accepted
  // one.
  Clean();
  // Only the flag is set, no block is really written, so the refusal does not depend on the timing
  // of a save. Once it is cleared the same action succeeds, which shows that the flag alone was
  // the obstacle.
  Octree().SetIsSavingMaskBlock(true);
  const int selected = Roi().GetSelectedRoiID();
  Send(Action("roi", "4"));
  EXPECT_EQ(Hud(), RoiToolMenuHandler::kSavingBlocksMessage);
  EXPECT_EQ(Roi().GetSelectedRoiID(), selected);
  EXPECT_EQ(Dirty(), std::make_pair(false, false));
  EXPECT_FALSE(Menu()->GetRefreshRequested());
  ClearHud();
  Send(Action("deselect_roi"));
  EXPECT_EQ(Hud(), RoiToolMenuHandler::kSavingBlocksMessage);
  Octree().SetIsSavingMaskBlock(false);
  Send(Action("roi", "4"));
  EXPECT_EQ(Roi().GetSelectedRoiID(), 4);
}

// ---- Masks ----

TEST_F(RoiMenuInEngine, MaskSteppingWrapsAndThePaintingOptionsExcludeEachOther) {
  Send(Action("masksTab"));
  struct Case {
    uint16_t from;
    const char* action;
    uint16_t want;
  };
  // Stepping runs through 1 to 65535 and leaves out 0, which is no mask. 65535 is followed by 1,
  // and going back from either 1 or 0 ends at 65535.
  for (const Case& c : {Case{65535, "next_mask", 1}, Case{1, "previous_mask", 65535},
                        Case{0, "previous_mask", 65535}, Case{7, "next_mask", 8}}) {
    Current(c.from);
    Send(Action(c.action));
    EXPECT_EQ(Roi().GetMaskID(), c.want) << c.from << " " << c.action;
    EXPECT_EQ(Dirty(), std::make_pair(true, true));
  }
  // The other option is switched on first, so that ticking erase_current has something to switch
  // off.
  ConfigManager::SetBoolVariable("overwriteExistingMaskOnly", true);
  Send(Action("erase_current", "", true));
  EXPECT_TRUE(ConfigManager::GetBoolVariable("eraseCurrentMask"));
  EXPECT_FALSE(ConfigManager::GetBoolVariable("overwriteExistingMaskOnly"));
  EXPECT_TRUE(Menu()->GetRefreshRequested());
  // The settings change at once, but the tick boxes follow only when the requested refresh is
  // carried out by a frame.
  Menu()->Update(0.01f);
  EXPECT_TRUE(Checked("erase_current_checkbox"));
  EXPECT_FALSE(Checked("overwrite_existing_only_checkbox"));
  Send(Action("overwrite_existing_only", "", true));
  EXPECT_FALSE(ConfigManager::GetBoolVariable("eraseCurrentMask"));
  // Unticking leaves the other alone.
  Menu()->Update(0.01f);
  // At this point overwriting is on and erasing is off. Unticking must neither clear the other
  // option nor ask for a refresh, since no other box changes with it.
  Send(Action("erase_current", "", false));
  EXPECT_TRUE(ConfigManager::GetBoolVariable("overwriteExistingMaskOnly"));
  EXPECT_FALSE(Menu()->GetRefreshRequested());
  Send(Action("brush_option", "1"));
  EXPECT_EQ(ConfigManager::GetIntVariable("ROIBrushType"), 1);
  // Text that is no number leaves the brush at 1. The value before it is deliberately not 0, as a
  // failed conversion taken for 0 would otherwise go unnoticed.
  Send(Action("brush_option", "cube"));
  EXPECT_EQ(ConfigManager::GetIntVariable("ROIBrushType"), 1);
}

TEST_F(RoiMenuInEngine, HidingSetsTheTopBitAndAPickedColourKeepsIt) {
  Send(Action("masksTab"));
  Current(2);
  // Mask colours are packed with red in the lowest byte: 0x00112233 is red 0x33, green 0x22 and
  // blue 0x11, which is the order the expected swatch is built in.
  Roi().SetMaskColorByID(0x00112233u, 2);
  Menu()->Update(0.01f);
  const glm::vec4 swatch = Linear(glm::vec4(0x33 / 255.0f, 0x22 / 255.0f, 0x11 / 255.0f, 1.0f));
  EXPECT_EQ(Colour("current_mask_swatch"), swatch);
  Send(Action("toggle_mask_visibility"));
  // Hiding adds 0x80000000 and leaves the lower 24 bits alone, so the colour is still there when
  // the mask is shown again.
  EXPECT_EQ(Roi().GetMaskColorByID(2), 0x80112233u);
  EXPECT_TRUE(Widget("current_mask_hidden")->IsVisible());
  Menu()->Update(0.01f);
  EXPECT_EQ(Colour("current_mask_swatch"), swatch) << "the hidden bit is not a colour";
  // A colour picked while hidden stays hidden.
  Send(Action("set_mask_color"));
  ASSERT_TRUE(PromptShown());
  Menu()->OnColorPromptAction(Action("prompt_setter", "slide_hue", false, 0.0f));
  Menu()->OnColorPromptAction(Action("drag_color", "", false, 1.0f, 0.9f));
  // Option 2 accepts the prompt. Hue 0 dragged to full strength is pure red, packed as 0x000000FF,
  // and with the hidden bit kept it is stored as 0x800000FF.
  ChoosePromptOption(2);
  EXPECT_EQ(Roi().GetMaskColorByID(2), 0x800000FFu);
  Send(Action("toggle_mask_visibility"));
  EXPECT_EQ(Roi().GetMaskColorByID(2), 0x000000FFu);
  EXPECT_FALSE(Widget("current_mask_hidden")->IsVisible());
  // No colour: the palette, ids 24 apart share it.
  EXPECT_EQ(RoiToolMenuHandler::SwatchColor(1, 0), RoiToolMenuHandler::SwatchColor(25, 0));
  EXPECT_EQ(RoiToolMenuHandler::SwatchColor(1, 0), GetVec4Color(1) / 255.0f);
  // The palette repeats every 24 ids, but 24 has an entry of its own. A plain remainder would turn
  // it into 0 and give it the colour of no mask.
  EXPECT_EQ(RoiToolMenuHandler::SwatchColor(24, 0), GetVec4Color(24) / 255.0f);
  EXPECT_EQ(RoiToolMenuHandler::SwatchColor(0, 0), GetVec4Color(0) / 255.0f);
}

TEST_F(RoiMenuInEngine, AnEmptyMaskIsNeitherHiddenRenamedNorResetAndNoPromptOpens) {
  Send(Action("masksTab"));
  // Only masks 1 to 3 were written by the fixture, so 9 has no voxels and counts as not existing.
  Current(9);
  const uint32_t before = Roi().GetMaskColorByID(9);
  Send(Action("toggle_mask_visibility"));
  EXPECT_EQ(Hud(),
            "Only existing masks can be hidden.<n>Apply this mask to some region before "
            "hiding.");
  EXPECT_EQ(Roi().GetMaskColorByID(9), before);
  Send(Action("edit_mask_name"));
  EXPECT_EQ(Hud(),
            "Only existing masks can be renamed.<n>Apply this mask to some region before "
            "renaming.");
  Send(Action("reset_mask_name"));
  EXPECT_EQ(Hud(), "Only existing mask names can be reset.");
  EXPECT_FALSE(PromptShown());
}

TEST_F(RoiMenuInEngine, NamesLoseTheCharactersFileNamesCannotHoldAndSurviveReopening) {
  EXPECT_EQ(RoiToolMenuHandler::FilterName("cell.1/a"), "cell1a");
  // Unwanted characters are removed, not replaced, so the letters around them close up. The quote
  // and the backslash are escaped here only for C++.
  EXPECT_EQ(RoiToolMenuHandler::FilterName("a\\b:c*d\"e<f>g|h"), "abcdefgh");
  Send(Action("masksTab"));
  Current(3);
  Send(Action("edit_mask_name"));
  ASSERT_TRUE(PromptShown());
  EXPECT_EQ(PromptText("Textbox"), "3");
  auto* box =
      dynamic_cast<Label*>(core->GetMenuStateMachine()->GetPromptRoot()->FindChild("Textbox"));
  ASSERT_NE(box, nullptr);
  // Dots and slashes are dropped, so text shaped like a path to the parent folder shrinks to the
  // plain name x.
  box->SetText("../x");
  ChoosePromptOption(2);
  EXPECT_EQ(Roi().GetMaskNameByID(3), "x");
  // An empty answer keeps the name.
  Send(Action("edit_mask_name"));
  // The prompt has been opened anew, so its text box is looked up again instead of reusing the
  // pointer from the previous one.
  box = dynamic_cast<Label*>(core->GetMenuStateMachine()->GetPromptRoot()->FindChild("Textbox"));
  ASSERT_NE(box, nullptr);
  box->SetText("./");
  // The filter leaves nothing of this answer, and a name with nothing in it is not stored: mask 3
  // stays x.
  ChoosePromptOption(2);
  EXPECT_EQ(Roi().GetMaskNameByID(3), "x");
  // The voice prompt is given the same filter.
  Send(Action("rename_mask"));
  VoicePrompt* voice = core->GetVoicePrompt();
  ASSERT_TRUE(voice->GetIsShownFlag());
  // The recognised text is handed in directly, so the filter is exercised without a microphone or
  // a speech service.
  voice->OnTranscription("cell.1/a");
  EXPECT_EQ(voice->GetText(), "cell1a");
  ReopenProject();
  EXPECT_EQ(project->GetROIManager()->GetMaskNameByID(3), "x");
}

TEST_F(RoiMenuInEngine, AMaskIsDeletedOnlyAfterDeleteAndTrimWaitsForAppends) {
  Current(2);
  // General tab: "delete_mask" opens the prompt; the id is the one sent.
  Send(Action("delete_mask", "2"));
  ASSERT_TRUE(PromptShown());
  EXPECT_EQ(Dvr().GetClearMaskID(), 0) << "nothing before the answer";
  // The current mask is changed while the prompt is open. The answer must still delete mask 2, the
  // id the prompt was opened for, and not mask 3.
  Current(3);
  ChoosePromptOption(2);
  EXPECT_EQ(Dvr().GetClearMaskID(), 2);
  // Zero means that no mask is waiting to be cleared. It is put back so that the next two checks
  // can see whether their answers request anything.
  Dvr().SetClearMaskID(0);
  // Not a number: "Delete" does nothing.
  core->GetVirtualDisplay()->SetViewVisible(7, false);
  Send(Action("delete_mask", "x"));
  ASSERT_TRUE(PromptShown());
  ChoosePromptOption(2);
  EXPECT_EQ(Dvr().GetClearMaskID(), 0);
  // Cancel does nothing.
  core->GetVirtualDisplay()->SetViewVisible(7, false);
  Send(Action("delete_mask", "1"));
  ChoosePromptOption(1);
  EXPECT_EQ(Dvr().GetClearMaskID(), 0);
  // The project closed between the prompt and its answer: nothing.
  core->GetVirtualDisplay()->SetViewVisible(7, false);
  Send(Action("delete_mask", "1"));
  // The prompt outlives its project here, so the answer finds none. There is no value left to
  // compare: the step passes if answering does not crash, and the project is opened again for the
  // trimming part.
  CloseProject();
  ChoosePromptOption(2);
  OpenProject();

  // Trim at the finest fixed level: the prompt at once; refused while
  // blocks are being appended.
  Send(Action("masksTab"));
  Octree().SetResolutionMode(1);
  // Levels count upwards from the coarsest, 0, so the pyramid's height is the finest. Fixing that
  // level lets the trim prompt come up without the warning about coarser ones.
  Octree().UpdateFixedLevel(project->GetProjectFile().GetPyramidHeight(), false);
  core->GetVirtualDisplay()->SetViewVisible(7, false);
  Send(Action("trim_current_mask"));
  ASSERT_TRUE(PromptShown());
  EXPECT_EQ(PromptText("promptTitle"), "Trim current mask?");
  // The append is held only around the answer. The prompt had opened normally, so this shows that
  // the state is checked again when trimming is confirmed, not just when it is asked for.
  ROIManagerTestPeer::HoldAppend(Roi());
  ChoosePromptOption(2);
  ROIManagerTestPeer::ReleaseAppend(Roi());
  EXPECT_EQ(Hud(), "Adding new mask blocks, please wait and try again later.");
  // At a coarser level the warning comes first, once.
  Octree().SetResolutionMode(0);
  core->GetVirtualDisplay()->SetViewVisible(7, false);
  Send(Action("trim_current_mask"));
  ASSERT_TRUE(PromptShown());
  EXPECT_EQ(PromptText("promptTitle"), "");
  ChoosePromptOption(2);
  // Accepting the warning also silences it under number 1, which is why the next attempt goes
  // straight to the trim question.
  EXPECT_TRUE(Roi().GetIsWarningSuppressed(1));
  core->GetVirtualDisplay()->SetViewVisible(7, false);
  Send(Action("trim_current_mask"));
  EXPECT_EQ(PromptText("promptTitle"), "Trim current mask?");
}

// ---- Colour prompt ----

TEST_F(RoiMenuInEngine, TheColourPromptMapsHueDragAndCustomSlots) {
  const fs::path install = dir.Path() / "Velmora" / "bin" / "Velmora.exe.config";
  fs::create_directories(install.parent_path());
  VelmoraTest::WriteFileBytes(install,
                              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<configuration>\n"
                              "  <appSettings>\n  </appSettings>\n</configuration>\n");
  const fs::path run = dir.Path() / "run" / "bin";
  fs::create_directories(run);
  // The working directory belongs to the whole process, so it is remembered here and put back
  // before the script runs. Later tests in the same process would otherwise start from the
  // temporary folder.
  const fs::path engineDir = fs::current_path();
  fs::current_path(run);
  Send(Action("masksTab"));
  Current(1);
  Send(Action("set_mask_color"));
  ASSERT_TRUE(PromptShown());
  // Slots 0, 1 and 2 are used below, so there must be at least three.
  ASSERT_GE(Menu()->GetCustomColors().size(), 3u);
  struct Hue {
    float hue;
    glm::vec3 colour;
  };
  // The slider counts the colour circle from 0 to 1. A sixth is 60 degrees and gives yellow, a
  // half is 180 degrees and gives cyan.
  for (const Hue& h : {Hue{0.0f, {1, 0, 0}}, Hue{1.0f / 6.0f, {1, 1, 0}}, Hue{0.5f, {0, 1, 1}}}) {
    Menu()->OnColorPromptAction(Action("prompt_setter", "slide_hue", false, h.hue));
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(RoiToolMenuHandler::GetHueColor()[k], h.colour[k], 1e-5f) << h.hue;
  }
  Menu()->OnColorPromptAction(Action("prompt_setter", "slide_hue", false, 0.0f));
  struct Drag {
    glm::vec2 at;
    glm::vec3 colour;
  };
  // With the hue at red, the right edge at the top is the pure colour, the bottom is black and the
  // left edge at the top is white. So x sets how strong the colour is and y how bright.
  for (const Drag& d : {Drag{{1.0f, 0.9f}, {1, 0, 0}}, Drag{{1.0f, -0.1f}, {0, 0, 0}},
                        Drag{{-1.0f, 0.9f}, {1, 1, 1}}}) {
    Menu()->OnColorPromptAction(Action("drag_color", "", false, d.at.x, d.at.y));
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(RoiToolMenuHandler::GetPickedColor()[k], d.colour[k], 1e-5f)
          << d.at.x << "," << d.at.y;
  }
  // A saved (0.2, 0.4, 0.8) recalled: hue 220 degrees.
  SaveCustomColorsToConfig({LandmarkColorPicker::PackColor({0.2f, 0.4f, 0.8f}), 0xFFFFFF, 0});
  // The colours were written to the config without the open prompt taking part, so it is closed
  // and opened again before slot 0 is recalled.
  core->GetVirtualDisplay()->SetViewVisible(7, false);
  Send(Action("set_mask_color"));
  Menu()->OnColorPromptAction(Action("prompt_setter", "select_custom_0"));
  const glm::vec3 recalled = RoiToolMenuHandler::GetPickedColor();
  // Blue is the largest part, so the hue is (4 + (0.2 - 0.4) / 0.6) / 6 = 0.6111, or 220 of 360
  // degrees. The tolerance leaves room for packing into 8 bits per channel.
  EXPECT_NEAR(LandmarkColorPicker::HueOfColor(recalled), 0.6111f, 2e-3f);
  const glm::vec2 cursor = LandmarkColorPicker::CursorForColor(recalled);
  EXPECT_NEAR(cursor.x, 0.42f, 5e-3f);
  EXPECT_NEAR(cursor.y, 0.58f, 5e-3f);
  Menu()->OnColorPromptAction(Action("prompt_setter", "select_custom_1"));
  EXPECT_EQ(LandmarkColorPicker::CursorForColor(RoiToolMenuHandler::GetPickedColor()),
            glm::vec2(-0.7f, 0.7f));
  // Refused shapes change nothing.
  Menu()->OnColorPromptAction(Action("select_custom_99"));
  // The first name points far past the slots and the second has one number too many. Neither may
  // move the selection away from slot 1.
  Menu()->OnColorPromptAction(Action("select_custom_1_2"));
  EXPECT_EQ(Menu()->GetSelectedCustomColor(), 1);
  // Orange into slot 2.
  Menu()->OnColorPromptAction(Action("prompt_setter", "select_custom_2"));
  Menu()->OnColorPromptAction(Action("prompt_setter", "slide_hue", false, 30.0f / 360.0f));
  Menu()->OnColorPromptAction(Action("drag_color", "", false, 1.0f, 0.9f));
  // Saving goes to the slot selected last, so slot 2 had to be chosen before the colour was mixed.
  Menu()->OnColorPromptAction(Action("prompt_setter", "save_custom"));
  ChoosePromptOption(1);
  fs::current_path(engineDir);
  // The file is read back with Python's XML parser, so the check does not depend on the program's
  // own reader. Index 2 of the CustomColor entries in document order is slot 2.
  const std::string script =
      "import sys, xml.etree.ElementTree as E\n"
      "root = E.parse(sys.argv[1]).getroot()\n"
      "print([a.get('value') for a in root.iter('add') if a.get('key') == 'CustomColor'][2])\n";
  const fs::path py = dir.Path() / "colours.py";
  VelmoraTest::WriteFileBytes(py, script);
  const std::string out =
      VelmoraTest::RunCommand("/usr/bin/python3 " + py.string() + " " + install.string()).output;
  // Orange at 30 degrees is (1, 0.5, 0). With red in the lowest byte that is 255 + 127 * 256 =
  // 32767, half of 255 being cut down to 127.
  EXPECT_EQ(out, "32767\n");
}

// ---- Meshes ----

TEST_F(RoiMenuInEngine, SmoothnessIsWholeAndTheSurfaceOptionsExcludeEachOther) {
  // Values are rounded and held between 0 and 12: 12.6 would round to 13 and is capped, 3.5 goes
  // up to 4, and NaN, which no comparison would catch, becomes 0.
  for (const auto& [x, s] : std::vector<std::pair<float, float>>{
           {12.6f, 12.0f}, {-1.0f, 0.0f}, {3.5f, 4.0f}, {2.49f, 2.0f}, {NAN, 0.0f}})
    EXPECT_EQ(RoiToolMenuHandler::RoundSmoothness(x), s) << x;
  Send(Action("meshesTab"));
  Send(Action("mc_sliders", "mc_smoothness", false, 3.5f));
  EXPECT_EQ(ConfigManager::GetFloatVariable("mcSmoothness"), 4.0f);
  EXPECT_EQ(Text("smoothness_selection_label"), "4");
  MeshManager& meshes = *project->GetMeshManager();
  // Everything that the single-mask option should change is first set to the opposite, so each of
  // the four checks below sees a real change.
  meshes.SetSegmentation(true);
  ConfigManager::SetBoolVariable("positiveMask", false);
  ConfigManager::SetBoolVariable("mcConnectedComponents", true);
  Send(Action("mc_singleMask", "", true));
  EXPECT_TRUE(ConfigManager::GetBoolVariable("mcSingleMask"));
  EXPECT_TRUE(ConfigManager::GetBoolVariable("positiveMask"));
  EXPECT_FALSE(ConfigManager::GetBoolVariable("mcConnectedComponents"));
  EXPECT_FALSE(meshes.GetSegmentation());
  // The dependency works both ways: turning on the single mask turned on the positive mask, and
  // turning off the positive mask takes the single mask with it.
  Send(Action("positive_mask", "", false));
  EXPECT_FALSE(ConfigManager::GetBoolVariable("mcSingleMask"));
  Send(Action("mc_singleMask", "", true));
  Send(Action("mc_segmentations", "", true));
  EXPECT_TRUE(meshes.GetSegmentation());
  EXPECT_FALSE(ConfigManager::GetBoolVariable("mcSingleMask"));
  // Segmentation was on from the step before, so this shows the third pairing: separate components
  // push segmentation out.
  Send(Action("separate_components", "", true));
  EXPECT_TRUE(ConfigManager::GetBoolVariable("mcConnectedComponents"));
  EXPECT_FALSE(meshes.GetSegmentation());
  // One channel: the channel list hidden, the segmentation panel shown.
  Menu()->Update(0.01f);
  EXPECT_FALSE(Widget("MC_CheckboxList")->IsVisible());
  EXPECT_TRUE(Widget("MC_Segmentation")->IsVisible());
}

TEST_F(RoiMenuInEngine, ThresholdsKeepSamplesStrictlyInsideTheWindow) {
  // 8-bit, one channel: 0.25 and 0.75 keep 64 to 191.
  Raster bytes = Raster::ConstructEmpty(Raster::R8, glm::ivec3(256, 1, 1));
  for (int x = 0; x < 256; ++x) bytes.GetData()[x] = static_cast<uint8_t>(x);
  // On the 8-bit scale the limits are 0.25 * 255 = 63.75 and 0.75 * 255 = 191.25, so 64 is the
  // first value kept and 191 the last.
  const Raster kept = RoiToolMenuHandler::ThresholdMask(bytes, 1, 0.25f, 0.75f);
  for (int x = 0; x < 256; ++x) EXPECT_EQ(kept.GetData()[x], (x >= 64 && x <= 191) ? 1 : 0) << x;
  // 16-bit, two channels: channel 1 of voxel x is element 2x + 1.
  Raster pairs = Raster::ConstructEmpty(Raster::RG16, glm::ivec3(3, 2, 1));
  auto* samples = reinterpret_cast<uint16_t*>(pairs.GetData());
  // Three voxels of two 16-bit channels take 12 bytes, already a multiple of 4, so a row is 6
  // elements without padding.
  const size_t row = (3 * 4 + 3) / 4 * 4 / 2;
  const uint16_t values[2][6] = {{0, 40000, 0, 0, 65535, 0}, {0, 0, 0, 30000, 0, 0}};
  for (int y = 0; y < 2; ++y)
    for (int i = 0; i < 6; ++i) samples[y * row + i] = values[y][i];
  // As fractions of 65535, 40000 is about 0.61 and 30000 about 0.46. Both lie between 0.4 and 0.9,
  // while 0 falls below the window.
  const Raster mask = RoiToolMenuHandler::ThresholdMask(pairs, 2, 0.4f, 0.9f);
  // The result holds one byte per voxel, and its rows are padded to 4 bytes as well, so the 3
  // voxels of row 1 start at byte 4 and not at byte 3.
  const size_t maskRow = 4;
  EXPECT_EQ(mask.GetData()[0], 1);  // channel 1 of voxel 0: 40000
  EXPECT_EQ(mask.GetData()[1], 0);
  EXPECT_EQ(mask.GetData()[2], 0);            // 65535 is above 0.9
  EXPECT_EQ(mask.GetData()[maskRow + 1], 1);  // channel 1 of voxel 1 in row 1: 30000
}

// ---- Proof ----

TEST_F(RoiMenuInEngine, AProofreadingSessionRunsOnItsClockAndWritesItsLog) {
  // Parts are not padded with zeros: 3725 is 1 hour, 2 minutes and 5 seconds and reads 1:2:5. The
  // unit letter appears only below one minute.
  for (const auto& [t, text] : std::vector<std::pair<int64_t, std::string>>{
           {42, "42s"}, {65, "1:5"}, {3725, "1:2:5"}, {3600, "1:0:0"}, {0, "0s"}})
    EXPECT_EQ(RoiToolMenuHandler::FormatDuration(t), text);
  // The logger reads its time from this shared number, so the test moves the clock by adding to it
  // and never waits. The logger has to be replaced before the session starts, or the start would
  // be taken from another clock.
  auto now = std::make_shared<int64_t>(1700000000);
  Dvr().SetProofLogger(std::make_shared<MaskProofLogger>([now] { return *now; }));
  Send(Action("2DSegTab"));
  Send(Action("start_logging"));
  ASSERT_EQ(Dvr().GetProofLogger()->GetState(), MaskProofLogger::Running);
  EXPECT_EQ(Hud(), "Proofing session started.");
  // The path is kept now, while the session is running, because the file is read and removed after
  // it has ended.
  const std::string log = Dvr().GetProofLogger()->GetLogPath();
  EXPECT_NE(log.find("MaskProofing_roimenu_"), std::string::npos) << log;
  EXPECT_FALSE(Active("start_logging_button"));
  EXPECT_EQ(Colour("start_logging_button"), Var("InactiveButton"));
  EXPECT_EQ(Colour("stop_logging_button"), Var("AccentDark"));
  *now += 65;
  Menu()->Update(0.01f);
  EXPECT_EQ(Text("session_time_label"), "<b><c#FFFFFF88>Session Time: </c></b>1:5");
  EXPECT_EQ(Text("merge_count_label"), "<b><c#FFFFFF88>Merge Count: </c></b>0");
  Send(Action("pause_logging"));
  EXPECT_EQ(Hud(), "Proofing session paused.");
  EXPECT_TRUE(Active("start_logging_button"));
  EXPECT_FALSE(Active("pause_logging_button"));
  *now += 1000;  // paused time does not count
  Send(Action("start_logging"));
  EXPECT_EQ(Hud(), "Proofing session unpaused.");
  *now += 10;
  Send(Action("stop_logging"));
  EXPECT_EQ(Hud(), "Proofing session finished.");
  EXPECT_EQ(Dvr().GetProofLogger()->GetState(), MaskProofLogger::NoSession);
  EXPECT_EQ(Text("total_additions_label"), "<b><c#FFFFFF88>Total Additions: </c></b>0");
  // Counts the ids present in the mask file. The same count is expected in the log's BEGIN and END
  // rows, as no mask is edited during the session.
  const uint16_t count = RoiToolMenuHandler::MaskIdCount(*project);
  EXPECT_EQ(count, 3) << "masks 1 to 3 in the mask file";
  // The second column names the kind of row and the third holds its value. Where a kind occurs
  // more than once, the last row wins.
  const std::string script =
      "import csv, sys\n"
      "rows = list(csv.reader(open(sys.argv[1])))\n"
      "kinds = {r[1]: r[2] for r in rows}\n"
      "print(kinds['BEGIN'], kinds['END'], kinds['TOTAL ADD'], float(kinds['TOTAL DURATION']))\n";
  const fs::path py = dir.Path() / "log.py";
  VelmoraTest::WriteFileBytes(py, script);
  // The duration is the 65 seconds before the pause plus the 10 after it. The 1000 seconds in
  // between must not appear.
  EXPECT_EQ(VelmoraTest::RunCommand("/usr/bin/python3 " + py.string() + " " + log).output,
            "3 3 0 75.0\n");
  std::filesystem::remove(log);
  // A project name that could not be part of a file name still logs, in
  // the log folder.
  project->SetProjectName("a/b:c.d");
  Send(Action("start_logging"));
  ASSERT_EQ(Dvr().GetProofLogger()->GetState(), MaskProofLogger::Running);
  const fs::path second = Dvr().GetProofLogger()->GetLogPath();
  EXPECT_EQ(second.parent_path(), fs::path(log).parent_path());
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  // Slash, colon and dot are dropped from the project's name, leaving abcd.
  EXPECT_EQ(second.filename().string().rfind("MaskProofing_abcd_", 0), 0u) << second;
  Send(Action("stop_logging"));
  std::filesystem::remove(second);

  // Divisions: 1 to 8, back to 1, 1, 1 at each opening.
  Send(Action("create_proofreading_rois"));
  ASSERT_TRUE(PromptShown());
  // Nine presses are more than the range allows, and x stops at 8; wrapping round would have ended
  // at 2. After setter 2, y is still at its lowest value, 1, setter 5 takes z from 1 to 2, and the
  // last two are ignored.
  for (int i = 0; i < 9; ++i) Menu()->OnDivisionPromptAction(Action("prompt_setter", "1"));
  Menu()->OnDivisionPromptAction(Action("prompt_setter", "2"));
  Menu()->OnDivisionPromptAction(Action("prompt_setter", "5"));
  Menu()->OnDivisionPromptAction(Action("prompt_setter", "9"));
  Menu()->OnDivisionPromptAction(Action("prompt_setter", "x"));
  EXPECT_EQ(RoiToolMenuHandler::GetProofreadingDivisions(), glm::ivec3(8, 1, 2));
  EXPECT_EQ(PromptText("Label_x_value"), "8");
  EXPECT_EQ(PromptText("Label_z_value"), "2");
  ChoosePromptOption(1);
  core->GetVirtualDisplay()->SetViewVisible(7, false);
  Send(Action("create_proofreading_rois"));
  // The divisions are static and so outlast the prompt. Opening it must reset them, or the 8, 1, 2
  // chosen before would come back.
  EXPECT_EQ(RoiToolMenuHandler::GetProofreadingDivisions(), glm::ivec3(1));
  // An unknown state keeps the buttons as they are.
  const bool start = Active("start_logging_button");
  Menu()->UpdateLoggingButtons(7);
  EXPECT_EQ(Active("start_logging_button"), start);
}

}  // namespace

namespace {

// ---- Supervoxels ----

TEST_F(RoiMenuInEngine, SupervoxelsReplaceTheLockedRegionsMaskAndAnUnlockedOneIsLeftAlone) {
  // The click places a region, and it must then be locked, because supervoxels are only made for a
  // locked one.
  ClickAt(right, glm::vec3(5.0f));
  RoiToolLogic* logic = HandTool(true)->FindComponent<RoiToolLogic>();
  ASSERT_EQ(logic->GetState(), RoiToolState::BoxEditing);
  logic->LockRoi(true);
  ASSERT_TRUE(Roi().GetLocked());
  Send(Action("meshesTab"));
  dynamic_cast<Slider*>(Widget("segmentCountSlider"))->SetValue(20.0f);
  dynamic_cast<Slider*>(Widget("segmentCompactnessSlider"))->SetValue(0.5f);
  Send(Action("create_supervoxels"));
  ASSERT_TRUE(PromptShown());
  EXPECT_EQ(PromptText("promptTitle"), "Create supervoxels?");
  ChoosePromptOption(2);
  EXPECT_TRUE(Widget("supervoxelLoadingIcon")->IsVisible());
  TaskManager::GetInstance()->WaitForAll();
  // Waiting lets the background work end, and this call then delivers the result on the test's own
  // thread. The preview is looked at only after both.
  TaskManager::GetInstance()->Update();
  const std::shared_ptr<Raster> preview = Dvr().GetMaskPreviewRaster();
  ASSERT_NE(preview, nullptr) << Hud();
  EXPECT_TRUE(Dvr().IsMaskPreviewEnabled());
  std::set<uint16_t> ids;
  const glm::ivec3 size = preview->GetSize();
  // The row length is in bytes here, not in elements as in the mask writing above, because the
  // voxels are read by byte offset with memcpy.
  const size_t row = (static_cast<size_t>(size.x) * 2 + 3) / 4 * 4;
  for (int z = 0; z < size.z; ++z)
    for (int y = 0; y < size.y; ++y)
      for (int x = 0; x < size.x; ++x) {
        uint16_t v;
        std::memcpy(&v, preview->GetData() + (static_cast<size_t>(z) * size.y + y) * row + 2 * x,
                    2);
        if (v) ids.insert(v);
      }
  // Asks only for more than one label, not for the 20 set on the slider.
  EXPECT_GE(ids.size(), 2u);

  // Unlocked before the answer came back: the mask stays as it was.
  const Raster before = *preview;
  Send(Action("create_supervoxels"));
  ChoosePromptOption(2);
  // The region is unlocked after the job was confirmed but before its result is delivered, so the
  // result arrives for a region that no longer accepts it.
  logic->LockRoi(false);
  TaskManager::GetInstance()->WaitForAll();
  TaskManager::GetInstance()->Update();
  const std::shared_ptr<Raster> after = Dvr().GetMaskPreviewRaster();
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(std::memcmp(after->GetData(), before.GetData(), before.GetDataSize()), 0);
}

}  // namespace

namespace {

// ---- Surfaces ----

// Mask 1 a ball in the root block, the region locked over the whole volume
// at the coarsest fixed level, and "Create surfaces" answered "Create";
// answers the ball's voxels (one byte each, x fastest).
std::string StartBallSurface(RoiMenuInEngine& t) {
  const glm::ivec3 size = t.project->GetProjectFile().GetBlockSize();
  Raster ball = Raster::ConstructEmpty(Raster::R16, size);
  const size_t row = (static_cast<size_t>(size.x) * 2 + 3) / 4 * 4 / 2;
  std::string maskBytes;
  for (int z = 0; z < size.z; ++z)
    for (int y = 0; y < size.y; ++y)
      for (int x = 0; x < size.x; ++x) {
        // The centre 15.5 is the middle of voxels 0 to 31, and 100 is the squared radius of 10.
        // Voxel (15, 15, 25) has a squared distance of 90.75 and is inside; (15, 15, 26) has
        // 110.75 and is outside.
        const glm::vec3 d = glm::vec3(x, y, z) - glm::vec3(15.5f);
        const uint16_t id = glm::dot(d, d) <= 100.0f ? 1 : 0;
        reinterpret_cast<uint16_t*>(
            ball.GetData())[(static_cast<size_t>(z) * size.y + y) * row + x] = id;
        // The copy for Python has no row padding and is filled with x fastest and z slowest, which
        // is the order that reshape(z, y, x) expects.
        maskBytes.push_back(static_cast<char>(id));
      }
  t.Roi().SaveMaskBlock(ball, 0, false);
  ROIManagerTestPeer::WaitForTasks(t.Roi());
  t.Octree().LoadMaskBlocks({0});
  // One mask, without splitting or simplification, gives a single surface that can be compared
  // with a reference made from the same voxels.
  ConfigManager::SetBoolVariable("mcSingleMask", true);
  ConfigManager::SetBoolVariable("positiveMask", true);
  ConfigManager::SetBoolVariable("mcConnectedComponents", false);
  ConfigManager::SetBoolVariable("mcSimpl", false);
  t.Current(1);
  t.ClickAt(t.right, glm::vec3(5.0f));
  t.HandTool(true)->FindComponent<RoiToolLogic>()->LockRoi(true);
  const auto box = t.Transform().GetBoundingBox();
  // The click made only a region around one point, so the box is widened to the whole volume;
  // otherwise the ball could be cut off at its sides.
  t.Roi().SetRoiBB(box.first, box.second, true);
  t.Octree().SetResolutionMode(1);
  t.Octree().UpdateFixedLevel(0, false);
  t.Send(Action("meshesTab"));
  t.Send(Action("create_mesh"));
  // A fatal assertion is not possible in a function that returns a value, so these checks report a
  // failure and carry on.
  EXPECT_TRUE(t.PromptShown());
  EXPECT_EQ(t.PromptText("promptTitle"), "Create surfaces?");
  t.ChoosePromptOption(2);
  return maskBytes;
}

void FinishSurfaces(MeshManager& meshes) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  // The manager's Update() moves the job forward, so it is called while waiting. The deadline of
  // 120 seconds turns a stuck job into a failure instead of an endless run.
  while (meshes.HasPendingMeshTasks() && std::chrono::steady_clock::now() < until) {
    meshes.Update();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  meshes.Update();
  // Being fatal, this leaves only the helper. The calling test goes on with its next line.
  ASSERT_FALSE(meshes.HasPendingMeshTasks());
}

// Off the virtual display (a desktop session), the job's end offers to
// save the surfaces, once.
TEST_F(RoiMenuInEngine, AFinishedSurfaceJobOffersToSaveOnceOffTheVirtualDisplay) {
  core->GetVRSelector()->SetState(1, std::make_shared<ScriptedVR>());
  ASSERT_FALSE(core->GetVRSelector()->ShouldUseVirtualDisplay());
  StartBallSurface(*this);
  MeshManager& meshes = *project->GetMeshManager();
  ASSERT_TRUE(meshes.HasPendingMeshTasks());
  // The menu needs a frame while the job is still pending, since it recognises the end by having
  // seen the job run. Without it the finished job would go unnoticed.
  Menu()->Update(0.01f);
  FinishSurfaces(meshes);
  // Hides whatever prompt may still be showing, so that the one found after the next frame is the
  // offer to save.
  core->GetVirtualDisplay()->SetViewVisible(7, false);
  Menu()->Update(0.01f);
  ASSERT_TRUE(PromptShown());
  EXPECT_EQ(PromptText("promptTitle"), "Save surfaces?");
  core->GetVirtualDisplay()->SetViewVisible(7, false);
  for (int i = 0; i < 3; ++i) Menu()->Update(0.01f);
  EXPECT_FALSE(PromptShown()) << "offered once";
}

// A ball of mask 1 (radius 10 voxels of the coarsest level) in the root
// block; the surface of "Create surfaces" against scikit-image's marching
// cubes of the same mask.
TEST_F(RoiMenuInEngine, CreateSurfacesMeshesTheLockedRegionAndOffersToSaveOnlyOffTheDisplay) {
  const glm::ivec3 size = project->GetProjectFile().GetBlockSize();
  const std::string maskBytes = StartBallSurface(*this);
  MeshManager& meshes = *project->GetMeshManager();
  // The job counts as running for the menus while the manager works; the
  // scripted headset's state is one that uses the virtual display.
  ASSERT_TRUE(core->GetVRSelector()->ShouldUseVirtualDisplay());
  ASSERT_TRUE(meshes.HasPendingMeshTasks());
  Menu()->Update(0.01f);
  FinishSurfaces(meshes);
  // Ended while the virtual display is in use: no save prompt, then or later.
  core->GetVirtualDisplay()->SetViewVisible(7, false);
  for (int i = 0; i < 3; ++i) Menu()->Update(0.01f);
  EXPECT_FALSE(PromptShown());

  std::shared_ptr<SurfaceMesh> mesh;
  // The surface just made is marked temporary. If there were several, the last one in the set
  // would be taken.
  for (const std::shared_ptr<SurfaceMesh>& m : project->GetMeshSetPtr()->GetMeshes())
    if (m->IsTemporary()) mesh = m;
  ASSERT_NE(mesh, nullptr) << "a surface was made";
  const float* v = mesh->GetVertices();
  const int stride = mesh->GetArrayStride();
  double area = 0.0;
  for (int t = 0; t + 2 < mesh->GetIndexCount(); t += 3) {
    glm::dvec3 p[3];
    for (int k = 0; k < 3; ++k) {
      // A mesh keeps its indices in either 32 or 16 bits, and a null 32-bit array means that the
      // 16-bit one is in use.
      const int i =
          mesh->GetIndices32() ? mesh->GetIndices32()[t + k] : mesh->GetIndices16()[t + k];
      p[k] = glm::dvec3(v[i * stride], v[i * stride + 1], v[i * stride + 2]);
    }
    // The cross product of two edges has the length of the parallelogram they span, so half of it
    // is the triangle's area. Summing in double keeps rounding out of a total of many small parts.
    area += 0.5 * glm::length(glm::cross(p[1] - p[0], p[2] - p[0]));
  }
  const fs::path raw = dir.Path() / "ball.u8";
  VelmoraTest::WriteFileBytes(raw, maskBytes);
  const fs::path py = dir.Path() / "area.py";
  // Level-0 voxels are two finest voxels wide.
  VelmoraTest::WriteFileBytes(py,
                              "import sys, numpy as np\n"
                              "from skimage.measure import marching_cubes, mesh_surface_area\n"
                              "a = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(" +
                                  std::to_string(size.z) + ", " + std::to_string(size.y) + ", " +
                                  std::to_string(size.x) +
                                  ").astype(np.float32)\n"
                                  "v, f, _, _ = marching_cubes(a, 0.5, spacing=(2.0, 2.0, 2.0))\n"
                                  "print(mesh_surface_area(v, f))\n");
  const double reference = std::stod(
      VelmoraTest::RunCommand("/usr/bin/python3 " + py.string() + " " + raw.string()).output);
  // A ratio is compared, not a difference, so the 3 percent hold whatever the size of the ball.
  EXPECT_NEAR(area / reference, 1.0, 0.03) << area << " against " << reference;
}

// The smoothness slider at 5: the surface of "Create surfaces" is smoothed,
// so its vertices lie on a much rounder ball than scikit-image's unsmoothed
// marching cubes of the same mask (the spread of their distances from the
// centre, relative to the mean distance, drops).
TEST_F(RoiMenuInEngine, TheSmoothnessSliderSmoothsTheCreatedSurface) {
  const glm::ivec3 size = project->GetProjectFile().GetBlockSize();
  Send(Action("meshesTab"));
  auto* slider = dynamic_cast<Slider*>(Widget("mc_smoothness_slider"));
  ASSERT_NE(slider, nullptr);
  // A drag of the slider: its value, and its action with the value.
  slider->SetValue(5.0f);
  // The value must be in the settings before StartBallSurface() confirms the job, because the job
  // takes its number of smoothing passes from there.
  Send(Action("mc_sliders", "mc_smoothness", false, 5.0f));
  ASSERT_EQ(ConfigManager::GetFloatVariable("mcSmoothness"), 5.0f);
  const std::string maskBytes = StartBallSurface(*this);
  MeshManager& meshes = *project->GetMeshManager();
  ASSERT_TRUE(meshes.HasPendingMeshTasks());
  EXPECT_EQ(meshes.GetSmoothingIterations(), 5);
  Menu()->Update(0.01f);
  FinishSurfaces(meshes);
  std::shared_ptr<SurfaceMesh> mesh;
  for (const std::shared_ptr<SurfaceMesh>& m : project->GetMeshSetPtr()->GetMeshes())
    if (m->IsTemporary()) mesh = m;
  ASSERT_NE(mesh, nullptr) << "a surface was made";
  // The spread below is a statistic over the vertices, so it needs a reasonable number of them.
  ASSERT_GT(mesh->GetVertexCount(), 100);
  // Standard deviation of the distances from the centre, divided by their mean. Being a ratio it
  // does not depend on the units, so the mesh and the reference may use different scales and
  // origins.
  const auto spread = [](const std::vector<glm::dvec3>& points) {
    glm::dvec3 centre(0.0);
    for (const glm::dvec3& p : points) centre += p;
    centre /= static_cast<double>(points.size());
    double sum = 0.0, squares = 0.0;
    for (const glm::dvec3& p : points) {
      const double r = glm::length(p - centre);
      sum += r;
      squares += r * r;
    }
    const double mean = sum / static_cast<double>(points.size());
    // Rounding can push the difference slightly below zero when all distances are nearly equal.
    // The lower bound of 0 keeps the square root from giving NaN.
    return std::sqrt(std::max(0.0, squares / static_cast<double>(points.size()) - mean * mean)) /
           mean;
  };
  std::vector<glm::dvec3> vertices;
  const float* v = mesh->GetVertices();
  const int stride = mesh->GetArrayStride();
  // The stride is counted in floats, and the position is the first three of each vertex.
  for (int i = 0; i < mesh->GetVertexCount(); ++i)
    vertices.emplace_back(v[i * stride], v[i * stride + 1], v[i * stride + 2]);
  const double smoothed = spread(vertices);

  const fs::path raw = dir.Path() / "ball.u8";
  VelmoraTest::WriteFileBytes(raw, maskBytes);
  const fs::path py = dir.Path() / "spread.py";
  VelmoraTest::WriteFileBytes(py,
                              "import sys, numpy as np\n"
                              "from skimage.measure import marching_cubes\n"
                              "a = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(" +
                                  std::to_string(size.z) + ", " + std::to_string(size.y) + ", " +
                                  std::to_string(size.x) +
                                  ").astype(np.float32)\n"
                                  "v, f, _, _ = marching_cubes(a, 0.5, spacing=(2.0, 2.0, 2.0))\n"
                                  "r = np.linalg.norm(v - v.mean(axis=0), axis=1)\n"
                                  "print(r.std() / r.mean())\n");
  const VelmoraTest::CommandResult reference =
      VelmoraTest::RunCommand("/usr/bin/python3 " + py.string() + " " + raw.string());
  // If Python or a module fails, its output is reported here, before the text is read as a number.
  ASSERT_EQ(reference.status, 0) << reference.output;
  const double unsmoothed = std::stod(reference.output);
  ASSERT_GT(unsmoothed, 0.0);
  EXPECT_LT(smoothed, 0.7 * unsmoothed) << smoothed << " against " << unsmoothed;
}

}  // namespace

namespace {

// A 16-bit two-channel project: the channel list offers its two channels.
class RoiMenuTwoChannels : public RoiMenuInEngine {
 public:
  const char* ProjectName() const override { return "roimenu16"; }
  // The project is written to disk first and the inherited SetUp() runs last, so that the fixture
  // finds this two-channel project under its name.
  void SetUp() override {
    const fs::path folder = dir.Path() / ProjectName();
    ProjectIO::Project file = ProjectIO::CreateProject(dir.Path().string(), ProjectName(), false);
    ProjectIO::ProjectGeometry geometry;
    geometry.treeK = 8;
    geometry.height = 0;
    geometry.blockSize = glm::ivec3(32);
    ASSERT_TRUE(file.Init(geometry, 1, ProjectIO::UINT16, ProjectIO::TwoChannels));
    Raster brick = Raster::ConstructEmpty(Raster::RG16, glm::ivec3(32));
    auto* samples = reinterpret_cast<uint16_t*>(brick.GetData());
    // The sample count is the size in bytes halved. Multiplying and shifting the index gives
    // scattered values that are the same in every run, so no random seed is needed.
    for (uint64_t i = 0; i < brick.GetDataSize() / 2; ++i)
      samples[i] = static_cast<uint16_t>((i * 2654435761u) >> 5);
    ASSERT_TRUE(file.AddBlock(0, 0, brick, MemoryReservation()));
    ASSERT_TRUE(file.FinalizeConversion());
    file.Close();
    RoiMenuInEngine::SetUp();
  }
};

TEST_F(RoiMenuTwoChannels, TheChannelListShowsTwoChannelsAndTicksTheMeshChannel) {
  ASSERT_EQ(static_cast<int>(project->GetProjectFile().GetChannelCount()), 2);
  Send(Action("meshesTab"));
  Menu()->Update(0.01f);
  GUIWidget* list = Widget("MC_CheckboxList");
  ASSERT_EQ(list->GetChildren().size(), 8u);
  // The list has two children for each channel, so two channels show the first four of the eight
  // and hide the rest.
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(list->GetChildren()[i]->IsVisible(), i < 4) << i;
  EXPECT_FALSE(Widget("MC_Segmentation")->IsVisible());
  // The box of channel c is child 2c, which is why the checks use 0 for the first channel and 2
  // for the second.
  const auto ticked = [list](size_t i) {
    return dynamic_cast<Button*>(list->GetChildren()[i])->GetChecked();
  };
  EXPECT_TRUE(ticked(0));
  EXPECT_FALSE(ticked(2));
  Send(Action("MC_Chn", "1"));
  EXPECT_EQ(project->GetMeshManager()->GetMeshChannel(), 1);
  EXPECT_FALSE(ticked(0));
  EXPECT_TRUE(ticked(2));
  // A channel past the list's children is stored, never looked up past them.
  Send(Action("MC_Chn", "6"));
  // Channel 6 would be child 12 in a list of 8. The number is still stored, the box ticked before
  // is cleared, and going back to channel 0 ticks its box again.
  EXPECT_EQ(project->GetMeshManager()->GetMeshChannel(), 6);
  EXPECT_FALSE(ticked(2));
  Send(Action("MC_Chn", "0"));
  EXPECT_TRUE(ticked(0));
}

// Sitting idle on any tab, the menu writes no setting.
TEST_F(RoiMenuInEngine, AnIdleMenuWritesNoSettings) {
  const fs::path config =
      SB::FileSystem::GetAbsolutePath("config.xml", SB::Location::LocalAppData).string();
  // Saving first makes sure that the file exists and matches the settings in memory, so that any
  // later difference comes from the menus.
  ConfigManager::SaveConfig();
  const std::string before = VelmoraTest::ReadFileBytes(config);
  // The time stamp catches a write that the contents would hide, namely saving the same settings
  // over again.
  const auto stamp = fs::last_write_time(config);
  for (const char* tab : {"generalTab", "masksTab", "meshesTab", "2DSegTab"}) {
    Send(Action(tab));
    // Sixty frames of a ninetieth of a second make two thirds of a second per tab. Both hands are
    // run, but only the primary one changes its tab.
    for (int frame = 0; frame < 60; ++frame) {
      Menu()->Update(1.0f / 90.0f);
      Menu(false)->Update(1.0f / 90.0f);
    }
  }
  EXPECT_EQ(fs::last_write_time(config), stamp);
  EXPECT_EQ(VelmoraTest::ReadFileBytes(config), before);
}

}  // namespace
