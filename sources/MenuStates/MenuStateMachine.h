#pragma once
// The one owner of the in-world menus: the stack of menu states (the front
// state on top), the deferred deletion of popped states, the menu-open flag
// of the menu button, and the menus that belong to no state (navigation bar,
// tool bars and tool menus, tool list, prompt, viewer podium) together with
// the receiver of their actions.
//
// Nothing is deleted inside an event handler: popped states and removed
// widgets wait for the end of the next tick.
//
// Engine thread only.

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <glm/mat4x4.hpp>
#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "MenuStates/IState.h"
#include "SBEvents/EventListener.h"
#include "SBEvents/GUIEvents.h"
#include "SBFramework/SBGUI/GUISurface.h"
#include "SBFramework/SBScreenBufferSizes.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "SBFramework/SBVR/IVR.h"

class Core;
class GUIWidget;
class InputManager;
class Toolchain;
class VirtualDisplay;
class WristMenu;
namespace SB {
class EventManager;
class FBO;
}  // namespace SB

class MenuStateMachine : public SB::EventListener<SB::BasicEvents::GUIAction>,
                         public SB::EventListener<SB::BasicEvents::GUIPress>,
                         public SB::EventListener<SB::BasicEvents::GUIHover> {
 public:
  static constexpr int kHelpMenuID = IState::MENU_HELP;
  // The machine's receivers: every view but the state page (0) and the wrist
  // menu (9); the navigation bar and the podium; the podium.
  static constexpr std::uint64_t kActionMask = 0xF9A;
  static constexpr std::uint64_t kPressMask = 0x802;
  static constexpr std::uint64_t kHoverMask = 0x800;
  // The document bits of the machine's own menus.
  static constexpr std::uint64_t kNavigationBarBit = 2, kToolbarRightBit = 256,
                                 kToolbarLeftBit = 512, kPromptBit = 128, kToolListBit = 1024,
                                 kToolmenuRightBit = 8, kToolmenuLeftBit = 16,
                                 kViewerPodiumBit = 2048;

  explicit MenuStateMachine(VirtualDisplay* display);
  ~MenuStateMachine() override;
  MenuStateMachine(const MenuStateMachine&) = delete;
  MenuStateMachine& operator=(const MenuStateMachine&) = delete;

  // Keeps the core and its input and event managers, registers the Control
  // keys and the three receivers. Once, right after construction.
  void InjectCore(Core* core);

  // ---- The stack ----
  // Creates a T with this machine as owner, hands it the tool chain, pauses
  // the old front state, pushes and builds the new one and registers its
  // widget tree with the state view's mask.
  template <class T>
  T* PushState() {
    T* state = new T(this);
    PushBuilt(state);
    return state;
  }
  // Pops the front state: it is paused and loses its registrations at once,
  // and is deleted at the end of the next tick.
  void PopState();
  // Pops back to the project viewer with a project, else to the bottom state;
  // never pops the last state.
  void PopBackToBeginning();
  // Deletes every state at once (no log line, no Show, nothing published).
  void Reset();
  // Leaves the project's menus and opens the main menu.
  void CloseProject();
  // The front state; asserts (and answers null) on an empty stack.
  IState* GetFrontState() const;
  // No state above the first one (or none at all).
  bool IsBaseState() const { return m_states.size() <= 1; }
  size_t GetStateCount() const { return m_states.size(); }
  bool IsGivenState(IState::MenuID id) const;
  bool IsProjectBaseState() const { return IsGivenState(IState::MENU_DENSE_VOXEL_ACTION); }
  bool IsProjectViewerState() const { return IsGivenState(IState::MENU_PROJECT_VIEWER); }
  bool IsDeleteComplete() const { return m_deleteComplete; }
  bool IsResetting() const { return m_resetting; }

  // The pages of other parts of the engine are pushed by kind: each kind's
  // maker is registered by the part that builds it. A kind without a maker
  // pushes nothing (one warning).
  using StateMaker = std::function<IState*(MenuStateMachine*)>;
  void SetStateFactory(IState::MenuID id, StateMaker maker);
  IState* PushStateOfKind(IState::MenuID id);

  // Whether the machine's own table takes this action (the navigation bar,
  // the prompt, the tool bars, and names it knows other receivers take): a
  // page that does not know it leaves it to the machine without a word.
  bool HandlesAction(const SB::BasicEvents::GUIAction& event) const;

  // ---- Menu button ----
  bool IsMenuOpen() const { return m_menuOpen; }
  void SetIsMenuOpen(bool open, bool resetDisplay = true);
  void SetMenuButtonEnabled(bool enabled) { m_menuButtonEnabled = enabled; }
  bool IsMenuButtonEnabled() const { return m_menuButtonEnabled; }
  void OnMenuButton();
  void OnMenuButtonOverrideDemo();
  void OnAction();
  void SyncMenuStateToMultiplayer();

  // ---- Frame ----
  // The per-frame step: panel publication, the front state's update, the
  // navigation bar's and tool bars' looks, the layout of every shown menu,
  // the deferred deletions and the prompt's time-out.
  void OnTick(float dt);
  // The render passes: the menus drawn into their views, the display drawn
  // into the eye, the scene pass of the state that wants one.
  void OnUIPreRender();
  void OnUIRender(const MenuRenderPass& pass);
  void OnNonUIRender(const MenuRenderPass& pass);
  // Stores the sizes and hands them to the display.
  void UpdateScreenSize(const SB::ScreenBufferSizes& sizes);
  const SB::ScreenBufferSizes& GetScreenSize() const { return m_screenSizes; }
  // The panel bits (which menus are shown) for the session; published only
  // on change.
  void PublishMenuPanelVisibility();
  int64_t GetPublishedPanelBits() const { return m_publishedPanelBits; }
  // A hand's radial menu (view 11 right, 10 left); not owned. Null puts
  // back the machine's own (RadialMenu.xml for the left hand, its clone for
  // the right).
  void SetRadialMenuRoot(GUIWidget* root, bool right) {
    (right ? m_radialRight : m_radialLeft) =
        root ? root : (right ? m_radialClone : m_radialTemplate);
  }
  GUIWidget* GetRadialMenuRoot(bool right) const { return right ? m_radialRight : m_radialLeft; }
  // Made by the constructor: the radial menu template and its clone, the
  // seek preview's document and frame buffer (320 x 225) and the seek bar's
  // scene mark ("tick_mark" of SceneChangeTickMark.xml). Null (or a frame
  // buffer of 0 x 0) when a document could not be read.
  GUIWidget* GetRadialMenuTemplate() const { return m_radialTemplate; }
  // The copies of the tool bars and tool menus that the narrator display
  // shows (made by every reload, never registered); null when unreadable.
  GUIWidget* GetMirrorToolbarRoot(bool right) const {
    return right ? m_mirrorToolbarRight : m_mirrorToolbarLeft;
  }
  GUIWidget* GetMirrorToolMenuRoot(bool right) const {
    return right ? m_mirrorToolmenuRight : m_mirrorToolmenuLeft;
  }
  GUIWidget* GetSeekThumbnailDocument() const { return m_seekThumbnail; }
  SB::FBO* GetSeekThumbnailFrameBuffer() const { return m_seekFrameBuffer.get(); }
  GUIWidget* GetTickWidget() const { return m_tickWidget; }
  // The document drawn in a view (null when none).
  GUIWidget* GetViewDocument(int view) const;

  // ---- Getters ----
  Core* GetCore() const { return m_core; }
  SB::EventManager* GetEventManager() const { return m_eventManager; }
  InputManager* GetInputManager() const { return m_inputManager; }
  VirtualDisplay* GetVirtualDisplay() const { return m_display; }
  GUIWidget* GetPromptRoot() const { return m_prompt; }
  GUIWidget* GetToolMenuRoot(bool right) const { return right ? m_toolmenuRight : m_toolmenuLeft; }
  GUIWidget* GetToolbarRoot(bool right) const { return right ? m_toolbarRight : m_toolbarLeft; }
  GUIWidget* GetNavigationBarRoot() const { return m_navigationBar; }
  GUIWidget* GetViewerPodiumRoot() const { return m_viewerPodium; }
  GUIWidget* GetToolListRoot() const { return m_toolListDocument; }
  GUIWidget* GetToolList() const { return m_toolList; }
  const std::shared_ptr<Toolchain>& GetToolchain() const { return m_toolchain; }

  // ---- Tools ----
  // Stores the tool chain and reloads the machine's documents.
  void SetToolchain(std::shared_ptr<Toolchain> toolchain);
  // Loads the machine's documents again and registers each with its bit.
  void ReloadToolbar(SB::EventManager* eventManager);
  // Shows the tool named for the hand in its tool bar and tool menu.
  void SetTool(bool right, const std::string& toolName);
  void BuildToolList();
  void RefreshHiddenTools();
  void SetAreHiddenToolsDirty(bool dirty) { m_hiddenToolsDirty = dirty; }
  bool GetAreHiddenToolsDirty() const { return m_hiddenToolsDirty; }
  // The tool list (view 8) was hidden: the drop-down buttons lose their
  // open flag.
  void ToolListClosed();
  int GetToolListClosedCount() const { return m_toolListClosings; }
  // The tool-list callbacks (Data model of the tool list).
  const std::function<void(bool)>& GetToolListHandCallback() const { return m_toolListHand; }
  const std::function<void(GUIWidget*)>& GetHandHighlightCallback() const {
    return m_handHighlight;
  }
  const std::function<void(GUIWidget*)>& GetTwoHandHighlightCallback() const {
    return m_twoHandHighlight;
  }
  // The two tool names the narrator mirror keeps.
  void SetNarratorToolNames(const std::string& right, const std::string& left) {
    m_narratorRightTool = right;
    m_narratorLeftTool = left;
  }

  // ---- Prompts ----
  // The callbacks of the prompt's three options and of the setter prompt.
  void SetPromptOptionCallback(int option, std::function<void()> callback);
  void SetSetterCallback(std::function<void(const SB::BasicEvents::GUIAction&)> callback) {
    m_setterCallback = std::move(callback);
  }
  // The prompt (view 7): a title, a text, up to three options (an empty
  // callback: no such option) and an optional picture. Refused (false, the
  // picture released) while another prompt is shown. Texts are cut at
  // kPromptTextLimit bytes.
  static constexpr size_t kPromptTextLimit = 4096;
  bool ShowPrompt(const std::string& text, const std::string& title, const std::string& option1,
                  const std::string& option2, const std::string& option3,
                  std::function<void()> onOption1, std::function<void()> onOption2,
                  std::function<void()> onOption3, SB::TexturePtr picture = nullptr);
  // A message that hides itself after `seconds`.
  bool ShowPrompt(const std::string& message, float seconds);
  bool ShowSetterPrompt(const std::string& documentFile, std::function<void()> onOption1,
                        std::function<void()> onOption2,
                        std::function<void(const SB::BasicEvents::GUIAction&)> onSetter,
                        float heightUnits);
  bool ShowVoicePrompt(const std::string& text, const std::string& option1,
                       const std::string& option2, std::function<void()> onOption1,
                       std::function<void()> onOption2);
  void UpdateSetterPromptLabels(const std::pair<std::string, std::string>& widgetAndText);
  void UpdateSetterPromptParameter(
      const std::pair<std::string, std::vector<float>>& widgetAndValues, int kind);
  // The exit prompt: Cancel, and Exit which closes the project.
  void ShowExitPrompt();
  // Closes the prompt in front without choosing any of its options (Escape
  // on the desktop); false when no prompt is shown.
  bool DismissPrompt();
  float GetPromptTimer() const { return m_promptTimer; }
  // Counts the prompt documents opened: a caller that keeps the count of
  // its own prompt can tell whether that prompt is still the one in view 7.
  uint64_t GetPromptGeneration() const { return m_promptGeneration; }

  // ---- Tool bars ----
  void ReloadProjectDependentMenus(int channelCount);
  void ReloadVoxelMenu();

  // ---- Podium ----
  // A seek-bar position as a presentation item and a time: the time into
  // the whole presentation (or narration) the position stands for.
  struct SeekTarget {
    int item;
    float time;
  };
  // Position (0..1 along the seek bar) to item and time; past the end
  // {-1, largest float}, below 0 as 0.
  SeekTarget MapSeekPosition(float position) const;
  // Time (first component) to seek-bar position (first component); the
  // second component is passed through where the time falls in a timed item.
  glm::vec2 GetSeekPosition(const glm::vec2& time) const;
  // The podium's time label, scene marks and (with moveSeekBar) seek bar for
  // that time; the default time is the current playback time, the default
  // item the playing one.
  void UpdateCurrentPresentationTime(float time = -2147483648.0f, bool moveSeekBar = true,
                                     int currentItem = -1);
  // The speed label: the narration's speed multiplier with two decimals.
  void UpdatePlaybackSpeed();
  // Fits the podium to what now plays: the speed, the seekable controls,
  // the presentation's items along the seek bar (with a mark per scene),
  // the total time, the name and the current time.
  void ReloadViewerPodium();
  // The seek bar back at 0; the controls that need a narration active and
  // white with one, dimmed without; the times dimmed unless seeking is
  // possible.
  void ReloadSeekableUIElements();
  // Start and end (0..1 along the seek bar) of each item of the playing
  // presentation; ReloadViewerPodium lays them out.
  const std::vector<std::pair<float, float>>& GetPresentationItemRanges() const {
    return m_itemRanges;
  }
  void SetPresentationItemRanges(std::vector<std::pair<float, float>> ranges) {
    m_itemRanges = std::move(ranges);
  }
  float GetLastSeekPosition() const { return m_lastSeekPosition; }
  bool GetIsPausedBySeek() const { return m_pausedBySeek; }
  float GetStoredGain() const { return m_storedGain; }
  bool GetSeekHover() const { return m_seekHover; }
  int GetSeekHoverPointer() const { return m_seekPointer; }

  // ---- Receivers ----
  // Inline, without a frame of its own: most actions that pass here are a
  // page's, already carry an id past the machine's table, and leave at once.
  void OnEvent(const SB::BasicEvents::GUIAction& event) override {
    if (event.actionId >= m_actionIdEnd && event.actionId != 0 && !event.action.empty() &&
        static_cast<unsigned>(event.pointer) <= 1u) [[likely]]
      return;
    OnOwnAction(event);
  }
  void OnEvent(const SB::BasicEvents::GUIPress& event) override;
  void OnEvent(const SB::BasicEvents::GUIHover& event) override;

  // ---- Wrist menu ----
  // Builds the wrist menu (view 9) for that many channels: only with more
  // than one channel, no attached project, the display in VR and not a
  // stereo display; otherwise view 9 is hidden and there is no document.
  void ReloadWristMenu(int channelCount, bool hasAttachedProject);
  // Made by InjectCore; null before.
  WristMenu* GetWristMenu() const { return m_wristMenu.get(); }
  GUIWidget* GetWristMenuRoot() const { return m_wristDocument; }
  int GetWristMenuChannelCount() const { return m_wristChannels; }
  bool GetWristMenuHasAttachedProject() const { return m_wristAttached; }
  int GetWristMenuReloadCount() const { return m_wristReloads; }

  // ---- Narrator mirror ----
  // The second display, for the narrator user interface (not owned); makes
  // the two controllers that carry another participant's hands.
  void SetNarratorVirtualDisplay(VirtualDisplay* display);
  VirtualDisplay* GetNarratorVirtualDisplay() const { return m_narratorDisplay; }
  // The narrator's front page: user id in the high byte, page kind in the
  // low byte (0 none; 7, the project viewer, is not mirrored). A page of
  // kinds 1 to 6 is built (by its kind's maker) and shown without
  // answering; any other kind deletes the mirrored page on the engine
  // thread after the current handler.
  void UpdateNarrationMenuState(uint16_t state);
  // The next UpdateNarrationMenuState refreshes a mirrored volume menu from
  // the project.
  void SetShouldRegenerateNarratorMenu(bool regenerate = true) {
    m_regenerateNarratorMenu = regenerate;
  }
  bool GetShouldRegenerateNarratorMenu() const { return m_regenerateNarratorMenu; }
  // Places the mirror where the narrator holds it, draws the narrator's
  // lasers, follows the narrator's tools and draws the mirrored pages into
  // the narrator display. Nothing for the narrator itself.
  void OnNarratorUIPreRender();
  // The narrator display in the eye, then every other participant's
  // radial menus (views 12 and 13) and hands on it.
  void OnNarratorUIRender(const MenuRenderPass& pass);
  // The mirrored tool menu of a hand shows the narrator's tool of that
  // hand: its name, icon and own menu.
  void UpdateNarratorToolMenu(bool right);
  int32_t GetNarratorId() const { return m_narratorId; }
  bool GetIsNarratorMirrorOn() const { return m_mirrorOn; }
  IState* GetNarratorMenu() const { return m_narratorMenu; }
  const std::string& GetNarratorToolName(bool right) const {
    return right ? m_narratorRightTool : m_narratorLeftTool;
  }
  const SB::VR::IControllerPtr& GetRemoteController(bool right) const {
    return right ? m_remoteRight : m_remoteLeft;
  }
  // Where another participant's radial menu of that hand stays while open.
  const glm::mat4& GetFrozenRadialPose(int user, bool right) const {
    return (right ? m_frozenRight : m_frozenLeft)[static_cast<size_t>(user & 31)];
  }

  // Widgets deleted at the end of the next tick (taken out of their tree).
  void DeleteWidgetLater(GUIWidget* widget);

 private:
  using ActionHandler = void (MenuStateMachine::*)(const SB::BasicEvents::GUIAction&);
  static std::array<glm::mat4, 32> MakeIdentities() {
    std::array<glm::mat4, 32> identities;
    identities.fill(glm::mat4(1.0f));
    return identities;
  }

  void PushBuilt(IState* state);
  void DeleteNarratorMenu();
  // Whether a shared narration-menu value may drive the mirror: a known
  // menu kind, and in a live session one sent by the presenter.
  bool AcceptNarrationMenuState(uint16_t state);
  // The machine's actions, invalid actions and names without an id yet.
  void OnOwnAction(const SB::BasicEvents::GUIAction& event);
  // Takes a state off the stack's registrations (widgets, keys, receivers).
  void Disconnect(IState* state);
  void DeletePopped();
  void BuildActionTable();
  void ToggleStateMenu();
  // Publishes through the session client (kept in one place).
  int GetClientState() const;
  // The shared set of users whose menus are open (the world state's record).
  uint32_t SharedMenusOpen() const;

  // The machine's own actions.
  void OnToolButton(const SB::BasicEvents::GUIAction& e);
  void OnMoveMenu(const SB::BasicEvents::GUIAction& e);
  void OnToolListPick(const SB::BasicEvents::GUIAction& e);
  void OnNothing(const SB::BasicEvents::GUIAction& e);
  void OnProjects(const SB::BasicEvents::GUIAction& e);
  void OnImageSettings(const SB::BasicEvents::GUIAction& e);
  void OnExitProject(const SB::BasicEvents::GUIAction& e);
  void OnPageButton(const SB::BasicEvents::GUIAction& e);
  void OnPromptOption(const SB::BasicEvents::GUIAction& e);
  void OnPromptSetter(const SB::BasicEvents::GUIAction& e);
  void OnPromptRecord(const SB::BasicEvents::GUIAction& e);
  void OnPromptRemoveVoiceText(const SB::BasicEvents::GUIAction& e);
  // The common opening of the prompts: refused while one is shown; else the
  // old document waits for the next tick and the new one is loaded.
  bool OpenPrompt(const char* documentFile);
  void ApplyNavigationBar(const glm::vec4& white, const glm::vec4& grey, bool hasProject);
  void OnToolSlot(const SB::BasicEvents::GUIAction& e);
  void OnToolDropdown(const SB::BasicEvents::GUIAction& e);
  void OnCloseToolMenu(const SB::BasicEvents::GUIAction& e);
  void OnCloseToolList(const SB::BasicEvents::GUIAction& e);
  void OnPodiumNext(const SB::BasicEvents::GUIAction& e);
  void OnPodiumPrevious(const SB::BasicEvents::GUIAction& e);
  void OnPodiumPlayPause(const SB::BasicEvents::GUIAction& e);
  void OnPodiumClose(const SB::BasicEvents::GUIAction& e);
  void OnPodiumMute(const SB::BasicEvents::GUIAction& e);
  void OnPodiumVolume(const SB::BasicEvents::GUIAction& e);
  void OnPodiumSpeed(const SB::BasicEvents::GUIAction& e);
  void OnPodiumSkip(const SB::BasicEvents::GUIAction& e);
  void OnPodiumSeek(const SB::BasicEvents::GUIAction& e);
  // The podium's part of the tick: shown while something plays, its
  // buttons' looks, the volume and the time.
  void UpdateViewerPodium();
  // The picture and time of the hovered seek-bar point, drawn into the
  // preview's frame buffer and handed to the geometry renderer above the bar.
  void DrawSeekPreview();
  // The tick's mirror step: while a narration plays or a session is
  // connected, the narrator display's panels follow the shared panel bits.
  void FollowNarratorPanels();
  // Lays a view's document out on the view's surface (nothing without one).
  void LayOutView(int view, float dt);
  // The key of the picture view 7 would show now: the question, the look of
  // every widget, the cursor and the frame buffer's storage. False when the
  // document has widgets whose picture cannot be keyed.
  bool PromptPictureKey(GUIWidget* document, const GUISurface& surface, std::string& key) const;
  void OnLockToolMenu(const SB::BasicEvents::GUIAction& e);
  void OnPinMenu(const SB::BasicEvents::GUIAction& e);
  void OnTextboxWarning(const SB::BasicEvents::GUIAction& e);

  std::array<std::function<void()>, 3> m_promptCallbacks;
  std::function<void(const SB::BasicEvents::GUIAction&)> m_setterCallback;
  std::vector<IState*> m_states;
  std::vector<IState*> m_popped;
  InputManager* m_inputManager = nullptr;
  SB::EventManager* m_eventManager = nullptr;
  VirtualDisplay* m_display;
  VirtualDisplay* m_narratorDisplay = nullptr;
  Core* m_core = nullptr;
  GUIWidget* m_navigationBar = nullptr;
  GUIWidget* m_toolbarRight = nullptr;
  GUIWidget* m_toolbarLeft = nullptr;
  GUIWidget* m_toolmenuRight = nullptr;
  GUIWidget* m_toolmenuLeft = nullptr;
  GUIWidget* m_viewerPodium = nullptr;
  GUIWidget* m_prompt = nullptr;
  GUIWidget* m_toolListDocument = nullptr;
  GUIWidget* m_toolList = nullptr;
  std::shared_ptr<Toolchain> m_toolchain;
  std::function<void(bool)> m_toolListHand;
  std::function<void(GUIWidget*)> m_handHighlight;
  std::function<void(GUIWidget*)> m_twoHandHighlight;
  bool m_hiddenToolsDirty = false;
  bool m_deleteComplete = true;
  std::vector<GUIWidget*> m_widgetsToDelete;
  std::string m_narratorRightTool;
  std::string m_narratorLeftTool;
  int32_t m_narratorId = 0;
  bool m_mirrorOn = false;
  bool m_mirrorPlaced = false;
  IState* m_narratorMenu = nullptr;  // owned
  int m_unmirroredKind = -1;         // the last kind without a page, warned about
  int m_refusedNarrationState = -1;  // the last shared menu value refused, warned about
  SB::VR::IControllerPtr m_remoteLeft;
  SB::VR::IControllerPtr m_remoteRight;
  std::array<glm::mat4, 32> m_frozenLeft = MakeIdentities();
  std::array<glm::mat4, 32> m_frozenRight = MakeIdentities();
  uint32_t m_leftRadialOpen = 0;
  uint32_t m_rightRadialOpen = 0;
  SB::ScreenBufferSizes m_screenSizes{};
  bool m_menuOpen = false;
  bool m_menuButtonEnabled = true;
  bool m_resetting = false;
  float m_storedGain = 1.0f;
  bool m_seekHover = false;
  int m_seekPointer = 0;
  float m_lastSeekPosition = 0.0f;
  // A drag of the seek bar paused the narration; the drag's end resumes it.
  bool m_pausedBySeek = false;
  std::vector<std::pair<float, float>> m_itemRanges;
  std::map<int, StateMaker> m_stateMakers;
  // The machine's own actions by interned id.
  std::vector<ActionHandler> m_actionTable;
  // The table's size, read by the inline receiver without a subtraction.
  std::uint32_t m_actionIdEnd = 0;
  GUIWidget* m_replacedPrompt = nullptr;
  float m_promptTimer = -1.0f;
  uint64_t m_promptGeneration = 0;
  // The key of the picture view 7's frame buffer holds; empty: none known.
  std::string m_promptPicture;
  int64_t m_publishedPanelBits = -1;
  bool m_menusWereOpen = false;
  int m_pinLookLocked = -1;  // the lock the pins' texture shows; -1: none yet
  GUIWidget* m_radialRight = nullptr;
  GUIWidget* m_radialLeft = nullptr;
  // Owned: the constructor's documents and the seek preview's frame buffer.
  // Owned, not registered: the narrator display's copies of the bars and menus.
  GUIWidget* m_mirrorToolbarRight = nullptr;
  GUIWidget* m_mirrorToolbarLeft = nullptr;
  GUIWidget* m_mirrorToolmenuRight = nullptr;
  GUIWidget* m_mirrorToolmenuLeft = nullptr;
  GUIWidget* m_radialTemplate = nullptr;
  GUIWidget* m_radialClone = nullptr;
  GUIWidget* m_seekThumbnail = nullptr;
  GUIWidget* m_tickDocument = nullptr;
  GUIWidget* m_tickWidget = nullptr;
  std::unique_ptr<SB::FBO> m_seekFrameBuffer;
  std::unique_ptr<WristMenu> m_wristMenu;
  GUIWidget* m_wristDocument = nullptr;  // owned
  bool m_regenerateNarratorMenu = false;
  int m_wristChannels = 0;
  bool m_wristAttached = false;
  int m_wristReloads = 0;
  int m_toolListClosings = 0;
};
