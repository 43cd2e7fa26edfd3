/*
 * Runs the settings menu: five tabbed pages whose widgets show stored configuration values and
 * write changes back through ConfigManager. Build() loads the page documents, and BuildPages()
 * hangs the current tab's list under the root, starts a fresh action map and lets that tab's
 * builder fill in the widgets and register their handlers. Handlers store values through the
 * Commit helpers, which warn the user when saving fails, and some also update the room, the open
 * project or the multiplayer client. While connected, several rows show the shared world state
 * instead of the stored value. Lookups by name go through the root, so a page's list must be
 * attached before its widgets can be set. Update() drops the replaced action maps, keeps the tab
 * colours current and polls the audio devices.
 */
#include "MenuStates/ConfigMenuState.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "Audio/AudioDeviceSelector.h"
#include "Audio/AudioScene.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/RoomManager.h"
#include "Core/ScreenSaver.h"
#include "Core/VRSelector.h"
#include "Foundation/MeasuringToolManager/MeasuringToolManager.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/ObjectScene.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/MenuValueFormat.h"
#include "MenuStates/MenuWidgets.h"
#include "Multiplayer/Avatars/AvatarManager.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "ProjectFileIO/Project.h"
#include "Projects/VoxelProject.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/AvatarMirror.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "StateSync/WorldState.h"
#include "Toolchain/Toolchain.h"
#include "VirtualDisplay/VirtualDisplay.h"

using SB::BasicEvents::GUIAction;

namespace {

// Font style given to the labels that show a slider's value; other labels keep the style they
// have.
constexpr int kValueStyle = 4;
constexpr int kAnchorTop = 4;
constexpr int kAnchorHeight = 6;
constexpr int kUnitRel = 1;
constexpr int kUnitPt = 2;
// The ClientState() value at which the pages read the shared world state in place of the stored
// setting or the local room.
constexpr int kConnected = 2;
// Least time between two polls of the audio devices. The input level meter is updated in the same
// poll, so it moves at this pace too.
constexpr float kDeviceRefreshSeconds = 0.2f;
// Widest device name, measured in the "Large" style, that is shown without being cut by
// FitToWidth().
constexpr int kDeviceNamePixels = 425;

// These strings are both the label text and the stored value of "videoCaptureMode", and
// ResolutionsOfMode() compares against the same spelling. Renaming one here alone would send that
// mode to the 16:9 list. The order is the stepping order.
const char* const kCaptureModes[5] = {"Normal", "Stereo 360", "Stereo 180", "Mono 360", "Anaglyph"};
// Only the height of an option is stored, in "videoCaptureResolution", so heights must differ
// within a list. The first entry of a list is what a mode change selects and what the label shows
// for a stored height the list lacks.
const std::vector<CaptureResolutionOption> kResolutions16x9 = {{"1280 x 720", 1280, 720},
                                                               {"1920 x 1080", 1920, 1080},
                                                               {"2560 x 1440", 2560, 1440},
                                                               {"3840 x 2160", 3840, 2160}};
const std::vector<CaptureResolutionOption> kResolutionsStereo360 = {
    {"4096 x 4096", 4096, 4096}, {"5120 x 5120", 5120, 5120}, {"5760 x 5760", 5760, 5760}};
// With a single entry, stepping up or down lands on the same entry again: (0 + 1) % 1 and (0 + 1 -
// 1) % 1 are both 0.
const std::vector<CaptureResolutionOption> kResolutionsStereo180 = {{"3600 x 7200", 3600, 7200}};
const std::vector<CaptureResolutionOption> kResolutionsMono360 = {
    {"4096 x 2048", 4096, 2048}, {"5120 x 2560", 5120, 2560}, {"5760 x 2880", 5760, 2880}};
// In stepping order; StepFrameRate() wraps around at both ends.
const int kCaptureFrameRates[4] = {24, 30, 45, 60};
// Indices 0 to 7 are the skybox ids themselves. The last two belong to the ids -1 and -2, which
// SkyboxName() maps to 8 and 9.
const char* const kSkyboxNames[10] = {"Nebulae", "Sunny", "Sunset",    "Airport", "Studio",
                                      "Beach",   "Field", "Courtroom", "None",    "Green Screen"};
// Names the same five buttons as kTabs, in another order. It is used just to clear their colours,
// so the order does not matter here.
const char* const kTabButtonNames[5] = {"button_octreeTab", "button_captureTab", "button_audioTab",
                                        "button_generalTab", "button_controllerTab"};
// Fill per unit of capture amplitude for the five meter bars. The weights are symmetrical, so the
// middle bar rises fastest and the outer two slowest.
const float kInputMeterWeights[5] = {0.0003f, 0.0006f, 0.0009f, 0.0006f, 0.0003f};

struct TabInfo {
  // Serves both as the widget's name and as the action its click sends.
  const char* button;
  const char* label;
  // Text of the tab while it is not selected; AfterResets() also gets it as the page's name for
  // the log.
  const char* plain;
  const char* marked;
};
// Indexed by m_currentTab, so the order must match the values GENERAL, RENDERING, VIDEO, AUDIO and
// CONTROLLER.
const TabInfo kTabs[5] = {
    {"button_generalTab", "GeneralLabel", "General", "<b>General</b>"},
    {"button_octreeTab", "OctreeLabel", "Rendering", "<b>Rendering</b>"},
    {"button_captureTab", "VideoLabel", "Video", "<b>Video</b>"},
    {"button_audioTab", "AudioLabel", "Audio", "<b>Audio</b>"},
    {"button_controllerTab", "ControllerLabel", "Controller", "<b>Controller</b>"},
};

// One check box whose whole behaviour is to show a stored bool and to store the new one. A box
// that does more when clicked has its own handler in its page's builder.
struct CheckRow {
  // Same numbering as kTabs. No row has 3, because the Audio page sets up its check box itself.
  int tab;
  const char* box;
  const char* action;
  // The stored variable. It can differ from both the widget and the action: "check_enable_msaa"
  // sends "enableMSAA" and stores "MSAA", while "check_msaa" on the Video page stores "useMSAA".
  const char* key;
};
// A new row needs a widget of that name in the page document; without it the action still works,
// but SetChecked() finds nothing to show the state on.
const CheckRow kCheckRows[] = {
    {0, "check_component_color", "single_color_swc", "componentColoring"},
    {0, "distanceFade", "distanceFade", "distanceFade"},
    {0, "RenderToolsForScreenshot", "RenderToolsForScreenshot", "RenderToolsForScreenshot"},
    {0, "check_showBoundingBox", "showBoundingBox", "showBoundingBox"},
    {0, "check_showCitation", "showCitation", "showCitation"},
    {0, "check_watertight", "watertightROI", "watertight"},
    {0, "check_pdbChainColoring", "pdbChainColoring", "pdbChainColoring"},
    {0, "check_enablePDBInteraction", "enablePDBInteraction", "enablePDBInteraction"},
    {0, "check_cutplaneMaskInteraction", "cutplaneMaskInteraction", "cutplaneMaskInteraction"},
    {0, "check_enableSubtitles", "enableSubtitles", "enableSubtitles"},
    {1, "check_showSubBoundingBoxes", "showSubBoundingBoxes", "showSubBoundBoxs"},
    {1, "check_forceIsotropicity", "forceIsotropicity", "forceIsotropicity"},
    {1, "check_enable_fxaa", "enableFXAA", "FXAA"},
    {1, "check_enable_msaa", "enableMSAA", "MSAA"},
    {1, "check_interpolateVoxels", "interpolateVoxels", "interpolateVoxels"},
    {1, "check_renderInsideOfMeshes", "renderInsideOfMeshes", "renderMeshBackFaces"},
    {1, "check_enableTexMeshShading", "enableTexMeshShading", "meshTexLuminanceOn"},
    {1, "check_enableShinySurfaces", "shinySurfaces", "shinySurfaces"},
    {2, "check_msaa", "useMSAA", "useMSAA"},
    {2, "scaleBar", "scaleBar", "renderScaleBar"},
    {4, "check_showButtonLabels", "showButtonLabels", "showButtonLabels"},
    {4, "check_primarySwipeToRotate", "primarySwipeToRotate", "primarySwipeToRotate"},
    {4, "check_secondarySwipeToRotate", "secondarySwipeToRotate", "secondarySwipeToRotate"},
    {4, "check_primaryTeleport", "primaryTeleport", "primaryTeleport"},
    {4, "check_secondaryTeleport", "secondaryTeleport", "secondaryTeleport"},
    {4, "check_primaryFreeFly", "primaryFreeFly", "primaryFreeFly"},
    {4, "check_secondaryFreeFly", "secondaryFreeFly", "secondaryFreeFly"},
    {4, "check_primaryRadialMenuTouchpadMode", "primaryRadialMenuTouchpadMode",
     "primaryRadialMenuTouchpadMode"},
    {4, "check_secondaryRadialMenuTouchpadMode", "secondaryRadialMenuTouchpadMode",
     "secondaryRadialMenuTouchpadMode"},
};

// printf into a string (the formats are the menu's own).
template <typename... Args>
std::string Format(const char* format, Args... args) {
  // Text beyond 127 characters is cut off by snprintf. The arguments must fit the format, which is
  // not checked at compile time because it arrives as a pointer; a float is passed on as a double,
  // as %f expects.
  char buffer[128];
  std::snprintf(buffer, sizeof(buffer), format, args...);
  return buffer;
}

std::string TableName(int mode) {
  switch (mode) {
    case 0: return "OFF";
    case 1: return "Conference";
    case 2: return "Round Table";
    case 3: return "Interview";
    default: return std::string();
  }
}

// The page the label's text shows for "maxLevel".
std::string MaxLevelText(int level) {
  // Level 0 is shown as "None"; other levels keep their number.
  const std::string text = IntToMenuText(level);
  return text == "0" ? "None" : text;
}

// Reads any stored size, not just the three that StepFoveationQuality() writes: 720 gives "Mid"
// and 1080 "High", but a hand-edited 256 also gives "Mid", as only exactly 512 is "Low".
std::string FoveationQualityWord(int size) {
  if (size == 512) return "Low";
  if (size < 1024) return "Mid";
  return "High";
}

// A float setting that is not a number (a hand-edited file) is shown as the
// slider's lowest value rather than handed to the widgets.
float Finite(float value, float fallback) { return std::isfinite(value) ? value : fallback; }

}  // namespace

// Loads nothing yet; the documents and the first page come with Build().
ConfigMenuState::ConfigMenuState(MenuStateMachine* owner) : MenuState(owner, __FILE__, __LINE__) {}

ConfigMenuState::~ConfigMenuState() {
  // The shown list hangs in the root and in its page document: it leaves
  // the root first, so that each widget is deleted once, with its page.
  if (m_root)
    if (GUIWidget* tab = m_root->FindChild("TabContent")) tab->RemoveChildByName("ScrollingList");
  for (GUIWidget* page :
       {m_generalPage, m_renderingPage, m_videoPage, m_audioPage, m_controllerPage}) {
    // The listeners go before the delete, so that the event manager is not left with entries for
    // widgets that no longer exist.
    if (page) page->UnregisterListeners();
    delete page;
  }
  delete m_audioInputItemTemplate;
  delete m_audioOutputItemTemplate;
  // Handlers hold raw pointers to labels of the pages deleted above, so neither the current nor
  // the retired maps may be used from here on.
  m_actions = ActionMap();
  m_retiredActions.clear();
}

// Returns null for an unknown tab and also for a page whose document did not load; BuildPages()
// handles both in the same way.
GUIWidget* ConfigMenuState::GetPage(int tab) const {
  switch (tab) {
    case GENERAL: return m_generalPage;
    case RENDERING: return m_renderingPage;
    case VIDEO: return m_videoPage;
    case AUDIO: return m_audioPage;
    case CONTROLLER: return m_controllerPage;
    default: return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Small helpers

void ConfigMenuState::Add(const std::string& name, Handler handler) {
  // The wrapper owns a copy of the name and the handler. A std::exception thrown by the handler
  // ends here with a log line instead of travelling on into the event dispatch. What the handler
  // did before throwing stays done.
  m_actions.Add(name, [name, handler = std::move(handler)](const GUIAction& e) {
    try {
      handler(e);
    } catch (const std::exception& error) {
      Print(LOG_WARNING, "Settings: the action \"%s\" failed: %s", name.c_str(), error.what());
    }
  });
}

// Sees the menu frame and the list that is attached at the moment. Widgets of the other tabs are
// not under the root, so setting them through the helpers below has no effect.
GUIWidget* ConfigMenuState::Find(const std::string& name) const {
  return m_root ? m_root->FindChild(name) : nullptr;
}

// A missing widget, or one that is not a Label, is skipped silently; the helpers for boxes and
// sliders do likewise. This lets handlers run without checking which widgets the page has. A
// negative style leaves the font style alone.
void ConfigMenuState::SetText(const std::string& widget, const std::string& text, int style) const {
  if (auto* label = dynamic_cast<Label*>(Find(widget))) {
    label->SetText(text);
    if (style >= 0) label->SetFontStyle(style);
  }
}

void ConfigMenuState::SetChecked(const std::string& widget, bool checked) const {
  if (auto* button = dynamic_cast<Button*>(Find(widget))) button->SetChecked(checked);
}

void ConfigMenuState::SetSlider(const std::string& widget, float value) const {
  // A value that is not finite becomes the slider's own minimum, which is why the slider must be
  // found before the fallback is known.
  if (auto* slider = dynamic_cast<Slider*>(Find(widget)))
    slider->SetValue(Finite(value, slider->GetMin()));
}

void ConfigMenuState::SetColour(GUIWidget* widget, const char* variable) const {
  if (widget)
    widget->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable(variable));
}

// The four Commit functions share one pattern: write the variable, then ask at once whether that
// write was saved. Handlers should store through them, as a direct ConfigManager call would lose
// the warning.
void ConfigMenuState::CommitBool(const char* key, bool value) {
  ConfigManager::SetBoolVariable(key, value);
  AfterCommit(key);
}

void ConfigMenuState::CommitInt(const char* key, int value) {
  ConfigManager::SetIntVariable(key, value);
  AfterCommit(key);
}

void ConfigMenuState::CommitFloat(const char* key, float value) {
  ConfigManager::SetFloatVariable(key, value);
  AfterCommit(key);
}

void ConfigMenuState::CommitString(const char* key, const std::string& value) {
  ConfigManager::SetStringVariable(key, value);
  AfterCommit(key);
}

// Must directly follow the write it reports on, since the manager is asked about its last save and
// not about this key.
void ConfigMenuState::AfterCommit(const char* key) {
  if (ConfigManager::GetLastSaveSucceeded()) return;
  // The value holds for this run; the user learns it will not survive it.
  Print(LOG_WARNING, "Settings: \"%s\" could not be saved; it applies until Velmora closes", key);
  if (Core* core = GetCore())
    if (HUD* hud = core->GetHUD())
      hud->ShowWarning("The setting could not be saved. It applies until Velmora closes.", 3000);
}

// Called once after a whole run of resets, so that the user sees one warning for the page and not
// one for each key.
void ConfigMenuState::AfterResets(const char* page) {
  if (ConfigManager::GetLastSaveSucceeded()) return;
  Print(LOG_WARNING,
        "Settings: the %s defaults could not be saved; they apply until Velmora closes", page);
  if (Core* core = GetCore())
    if (HUD* hud = core->GetHUD())
      hud->ShowWarning("The defaults could not be saved. They apply until Velmora closes.", 3000);
}

// Returns 0 when there is no core or no client, so callers can compare states without null checks.
// A result of kConnected therefore also proves that GetCore() and the client were there.
int ConfigMenuState::ClientState() const {
  Core* core = GetCore();
  MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  return client ? client->GetState() : 0;
}

// True only when both the core and the client exist. Handlers rely on this and call
// GetCore()->GetMultiplayerClient() without another check after it.
bool ConfigMenuState::IsActive() const {
  Core* core = GetCore();
  MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  return client && client->IsActiveState();
}

int ConfigMenuState::SkyboxIdShown() const {
  Core* core = GetCore();
  // The shared id packs two things: the skybox id and, as bit 8, whether the TV and floor are
  // kept. The remainder gives back the id for both signs: 3 ^ 8 is 11 and 11 % 8 is 3; -2 ^ 8 is
  // -10 and -10 % 8 is -2.
  if (ClientState() == kConnected && core && core->GetWorldState())
    return core->GetWorldState()->GetSharedSkyboxID() % 8;
  return ConfigManager::GetIntVariable("skyboxID");
}

bool ConfigMenuState::KeepShown() const {
  Core* core = GetCore();
  // The quotient carries the keep flag. Plain ids from -2 to 7 divide to 0, while flagged ones do
  // not: 11 / 8 is 1 and -10 / 8 is -1. Comparing with != 0 instead of > 0 is what makes the
  // negative ids work.
  if (ClientState() == kConnected && core && core->GetWorldState())
    return core->GetWorldState()->GetSharedSkyboxID() / 8 != 0;
  RoomManager* room = core ? core->GetRoom() : nullptr;
  return room && room->GetKeepTVandFloor();
}

std::string ConfigMenuState::SkyboxName(int id) {
  if (id >= 0 && id <= 7) return kSkyboxNames[id];
  // 7 - id turns -1 into index 8, "None", and -2 into index 9, "Green Screen".
  if (id == -1 || id == -2) return kSkyboxNames[7 - id];
  return "Default";
}

// Returns a reference to one of the constant lists, none of which is empty, so
// RefreshCaptureLabels() can take front() without a check. "Normal", "Anaglyph" and unknown words
// all get the 16:9 list.
const std::vector<CaptureResolutionOption>& ConfigMenuState::ResolutionsOfMode(
    const std::string& mode) {
  if (mode == "Stereo 360") return kResolutionsStereo360;
  if (mode == "Stereo 180") return kResolutionsStereo180;
  if (mode == "Mono 360") return kResolutionsMono360;
  return kResolutions16x9;
}

// The two names follow the expressions "\(.*\)?" (capture devices) and
// "\(.*\)" (outputs) of the ECMAScript grammar, found by hand: a regular
// expression engine that recurses per character could run out of stack on a
// name of outside length. As there, "." stops at a line end.
namespace {
bool IsLineEnd(char c) { return c == '\n' || c == '\r'; }
}  // namespace

// Takes the text from the first "(" to the end of that line and drops one closing ")" if it comes
// last. "Mic (USB Audio)" gives "USB Audio", and a name cut short, "Mic (USB Aud", still gives
// "USB Aud". Without a "(" the result is empty, and the callers then show the full name.
std::string ConfigMenuState::ShortInputDeviceName(const std::string& name) {
  const size_t open = name.find('(');
  if (open == std::string::npos) return std::string();
  size_t end = open + 1;
  while (end < name.size() && !IsLineEnd(name[end])) ++end;
  std::string text = name.substr(open + 1, end - open - 1);
  if (!text.empty() && text.back() == ')') text.pop_back();
  return text;
}

// Unlike the input version this one needs a closing parenthesis, and it ignores what follows it:
// "Speakers (HD Audio) 2" gives "HD Audio". An empty result makes the caller use the full name.
std::string ConfigMenuState::ShortOutputDeviceName(const std::string& name) {
  for (size_t open = name.find('('); open != std::string::npos; open = name.find('(', open + 1)) {
    size_t end = open + 1;
    while (end < name.size() && !IsLineEnd(name[end])) ++end;
    // Searches backwards from the end of the line, so nested parentheses stay whole: "Out (A (B))"
    // gives "A (B)". If the last ")" lies before this "(", the loop tries the next "(", which may
    // be on a later line.
    const size_t close = name.rfind(')', end - 1);
    if (close != std::string::npos && close > open) return name.substr(open + 1, close - open - 1);
  }
  return std::string();
}

// Text that fits is returned unchanged. Otherwise a prefix is kept and three dots are added; the
// limit applies to the prefix, and the dots come on top of it.
std::string ConfigMenuState::FitToWidth(const std::string& text, const char* style, int pixels) {
  TextEngine& engine = TextEngine::GetInstance();
  const int index = engine.GetFontStyleIndex(style);
  if (engine.MeasureText(text, index).x <= pixels) return text;
  // The longest prefix that fits, cut at a character boundary. Widths grow
  // with the prefix, so halving the range finds it in a few measurements
  // however long the name is.
  const auto boundary = [&](size_t n) {
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
  };
  // low is a cut known to fit, starting with the empty prefix; high is the upper bound still in
  // question.
  size_t low = 0, high = text.size();
  while (low < high) {
    // Rounding up is needed for the loop to end: with low 3 and high 4 it tries 4, whereas
    // rounding down would try 3 again and again.
    const size_t mid = boundary((low + high + 1) / 2);
    // The midpoint can fall back to low when it lands inside a multi-byte character. Measuring it
    // again would change nothing, so the search stops with what already fits.
    if (mid <= low) {
      high = low;
      break;
    }
    if (engine.MeasureText(text.substr(0, mid), index).x <= pixels)
      low = mid;
    else
      high = mid - 1;
  }
  return text.substr(0, boundary(low)) + "...";
}

// Fraction of full height for one bar, from just above 0.05 up to 1. At level 1000 the middle bar
// gets 1000 * 0.0009 + 0.05 = 0.95 and the outer bars 0.35; from about 1056 on the middle bar
// stays at 1. A bar outside 0 to 4 gives 0.
float ConfigMenuState::MeterFill(float level, int bar) {
  if (bar < 0 || bar > 4) return 0.0f;
  // Levels below 1, silence included, count as 1, so a bar keeps a small visible stub.
  const float l = std::max(level, 1.0f);
  return std::min(l * kInputMeterWeights[bar] + 0.05f, 1.0f);
}

// ---------------------------------------------------------------------------
// Construction, tabs, the page builder, the frame update

void ConfigMenuState::Build() {
  // Action handlers are looked up in the map that BuildPages() fills, so no action has an effect
  // until the first page is built.
  ListenForActions(kAllViews);
  GUILoader& loader = GUILoader::GetInstance();
  // Only the frame document is essential. If a page document is missing, BuildPages() logs it when
  // that tab is chosen; if an item template is missing, its device list stays empty.
  m_root = loader.LoadDOC("ConfigMenu.xml");
  m_generalPage = loader.LoadDOC("ConfigMenu_General.xml");
  m_renderingPage = loader.LoadDOC("ConfigMenu_Octree.xml");
  m_videoPage = loader.LoadDOC("ConfigMenu_VideoCapture.xml");
  m_audioPage = loader.LoadDOC("ConfigMenu_Audio.xml");
  m_controllerPage = loader.LoadDOC("ConfigMenu_Controller.xml");
  m_audioInputItemTemplate = loader.LoadDOC("AudioInputListItem.xml");
  m_audioOutputItemTemplate = loader.LoadDOC("AudioOutputListItem.xml");
  if (!m_root) {
    Print(LOG_WARNING, "The settings menu has no document (ConfigMenu.xml); it shows nothing");
    return;
  }
  ResetTabButtons(true);
  // Changes only how the tab looks. Which page is built is decided by m_currentTab.
  MarkTab(GENERAL);
  BuildPages();
}

// Clears the background of all five buttons; with resetLabels it also takes the bold mark off the
// labels. Update() calls it without the labels, so that their text is not set anew each frame.
void ConfigMenuState::ResetTabButtons(bool resetLabels) {
  for (const char* name : kTabButtonNames) SetColour(Find(name), "Transparent");
  if (!resetLabels) return;
  for (const TabInfo& tab : kTabs) SetText(tab.label, tab.plain);
}

// The tab must be 0 to 4, as it indexes kTabs unchecked. Call ResetTabButtons(true) first, or the
// tab marked before keeps its bold label.
void ConfigMenuState::MarkTab(int tab) {
  GUIWidget* button = Find(kTabs[tab].button);
  SetColour(button, "Background");
  if (auto* label = dynamic_cast<Label*>(button ? button->FindChild(kTabs[tab].label) : nullptr))
    label->SetText(kTabs[tab].marked);
}

void ConfigMenuState::AddTabHandlers() {
  for (int t = 0; t < 5; ++t) {
    // m_currentTab must be set before BuildPages(), which reads it to choose the page.
    // BuildPages() also replaces the map this handler came from, so it stays the last call.
    Add(kTabs[t].button, [this, t](const GUIAction& e) {
      // A "refresh" sent to the Rendering tab updates that page only if it is already shown; it
      // must not pull the user away from another tab.
      if (t == RENDERING && e.argument == "refresh" && m_currentTab != RENDERING) return;
      ResetTabButtons(true);
      MarkTab(t);
      m_currentTab = t;
      BuildPages();
    });
  }
}

// Also serves as the refresh after a reset: the builders read each value again, so building the
// current tab once more brings its widgets up to date.
void ConfigMenuState::BuildPages() {
  if (!m_root) return;
  // A build inside a handler would destroy the running handler: the old map
  // waits for the next frame.
  m_retiredActions.push_back(std::move(m_actions));
  m_actions = ActionMap();
  ++m_pageBuilds;
  ++m_pageBuildsOf[m_currentTab];

  GUIWidget* tab = Find("TabContent");
  if (!tab) {
    Print(LOG_WARNING, "ConfigMenu.xml has no \"TabContent\"; the settings show no page");
    return;
  }
  // Listeners are removed while the old list is still attached, so that its widgets are covered;
  // after the removal below they could not be reached from here.
  tab->UnregisterListeners();
  tab->RemoveChildByName("ScrollingList");
  GUIWidget* page = GetPage(m_currentTab);
  GUIWidget* list = page ? page->FindChild("ScrollingList") : nullptr;
  if (!list) {
    Print(LOG_WARNING, "The settings page %d has no \"ScrollingList\"; it shows nothing",
          m_currentTab);
    return;
  }
  // The list now hangs both in the frame and in its page document, which still owns it. That is
  // why it is removed, not deleted, when the tab changes.
  tab->AddChild(list);
  if (m_currentTab == AUDIO) {
    // The device lists are not filled here. The flags make the next poll in Update() rebuild both,
    // even if no device has changed since the tab was last open.
    m_inputListDirty = true;
    m_outputListDirty = true;
  }
  // Comes after AddChild(), so that the newly attached widgets are registered with the rest.
  tab->RegisterListeners(GetEventManager(), 1);
  if (auto* scroll = dynamic_cast<ScrollWindow*>(Find("ScrollingList")))
    scroll->SetSnapInterval(1.17549435e-38f);

  Add("close_menu", [this](const GUIAction&) {
    if (VirtualDisplay* display = m_owner->GetVirtualDisplay()) display->SetViewVisible(0, false);
  });
  // The tab handlers belong to the map too, so they are added again on every build; otherwise the
  // first tab change would be the last.
  AddTabHandlers();
  switch (m_currentTab) {
    case GENERAL: BuildGeneralPage(); break;
    case RENDERING: BuildRenderingPage(); break;
    case VIDEO: BuildVideoPage(); break;
    case AUDIO: BuildAudioPage(); break;
    case CONTROLLER: BuildControllerPage(); break;
    default: break;
  }
}

void ConfigMenuState::Update(float dt) {
  // No handler is running at this point of the frame, so maps replaced during one can be
  // destroyed. This happens even when the menu has no document.
  m_retiredActions.clear();
  if (!m_root) return;
  ResetTabButtons(false);
  SetColour(Find(kTabs[m_currentTab].button), "Background");
  Core* core = GetCore();
  if (!core) return;
  if (m_currentTab == GENERAL) {
    NarrationPlayer* narration = core->GetNarrationPlayer();
    // The cut distance is shared both in a connected session and while the narration player is in
    // state 2, and the slider then follows the world state and not the stored setting.
    const bool shared = ClientState() == kConnected || (narration && narration->GetState() == 2);
    StateSync::WorldState* world = core->GetWorldState();
    // Touches the slider only when new shared state has come in, so that the local user's own
    // dragging is not overwritten each frame.
    if (shared && world && world->GetIsNewState()) {
      const float v = Finite(world->GetSharedMeshCutDistance(), 0.0f);
      SetText("surfaceCutOffset_label", Format("%.1f", v), kValueStyle);
      SetSlider("CutSurfaceOffsetSlider", v);
    }
    AudioScene* audio = core->GetAudioScene();
    // At least 1, also without an audio scene.
    const float a = std::max(audio ? audio->GetCaptureAmplitude() : 0, 1);
    for (int k = 1; k <= 5; ++k)
      if (GUIWidget* fill = Find("MicrophoneFill" + std::to_string(k)))
        fill->SetVisible(a < 200.0f * static_cast<float>(k));
  } else if (m_currentTab == AUDIO) {
    m_deviceRefreshTimer += dt;
    if (m_deviceRefreshTimer < kDeviceRefreshSeconds) return;
    // Reset before the selector check, so that a missing audio device costs one attempt per
    // interval and not one per frame.
    m_deviceRefreshTimer = 0.0f;
    AudioScene* audio = core->GetAudioScene();
    AudioDeviceSelector* selector = audio ? audio->GetDeviceSelector() : nullptr;
    if (!selector) return;
    ++m_devicePolls;
    if (m_inputListDirty) {
      RebuildInputDeviceList();
      // Without a dirty flag, a rebuild happens when the number of devices or the current device
      // differs from what the last rebuild recorded. This avoids building the rows again five
      // times a second.
      m_inputListDirty = false;
    } else if (static_cast<int>(selector->GetAvailableInputDeviceNames().size()) !=
                   m_inputDeviceCount ||
               selector->GetCurrentInputDeviceName() != m_inputDeviceName) {
      RebuildInputDeviceList();
    }
    if (m_outputListDirty) {
      RebuildOutputDeviceList();
      m_outputListDirty = false;
    } else if (static_cast<int>(selector->GetAvailableOutputDeviceNames().size()) !=
                   m_outputDeviceCount ||
               selector->GetCurrentOutputDeviceName() != m_outputDeviceName) {
      RebuildOutputDeviceList();
    }
    UpdateInputLevelMeter();
  }
}

// ---------------------------------------------------------------------------
// Rows shared by the pages

void ConfigMenuState::AddCheckBoxRows(int tab) {
  for (const CheckRow& row : kCheckRows) {
    if (row.tab != tab) continue;
    SetChecked(row.box, ConfigManager::GetBoolVariable(row.key));
    // The pointer may outlive this loop because the keys are string literals. Capturing row by
    // reference would tie the handler to the loop variable's scope instead.
    const char* key = row.key;
    Add(row.action, [this, key](const GUIAction& e) { CommitBool(key, e.value); });
  }
}

// The handler runs for each movement of the slider: while e.active is set it only updates the
// label and slider, and on release it also stores the value. The slider, label, format and key
// pointers are kept as they are, so callers must pass literals. The label shows the value times
// scale, but the unscaled value is stored: with 100 and "%.0f%%", 0.85 is stored and "85%" shown.
void ConfigMenuState::AddSlider(const char* action, const char* slider, const char* label,
                                const char* format, float scale, const char* key) {
  const std::string actionName = action;
  Add(action, [this, actionName, slider, label, format, scale, key](const GUIAction& e) {
    const float v = e.x;
    if (!std::isfinite(v)) {
      Print(LOG_WARNING, "Settings: \"%s\" got a value that is not a number; nothing changes",
            actionName.c_str());
      return;
    }
    Core* core = GetCore();
    // The bit rate is frozen during a capture: the slider jumps back to the stored rate and
    // nothing is written. Returning here also skips the label, which still shows that rate.
    if (actionName == "captureBitRate" && core && core->GetKeyFrameManager() &&
        core->GetKeyFrameManager()->GetIsCapturing()) {
      SetSlider(slider, ConfigManager::GetFloatVariable("captureBitRateMbps"));
      return;
    }
    if (!e.active) {
      CommitFloat(key, v);
      MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
      // Peers get the cut distance only when the slider is released, so a drag does not send every
      // step in between.
      if (actionName == "surfaceCutOffset" && client) client->UpdateMeshCutDistance(v);
      // Choosing a brightness by hand switches the automatic one off: in the settings, for the
      // peers and on the check box. Automatic mode is turned off first, before the new value goes
      // out.
      if (actionName == "roomBrightness") {
        CommitBool("useAutoRoomBrightness", false);
        if (client && client->IsActiveState()) {
          client->UpdateAutoBrightness(false);
          client->UpdateRoomBrightnessValue(v);
        }
        SetChecked("check_manual_brightness", false);
      }
    }
    SetText(label, Format(format, v * scale), kValueStyle);
    SetSlider(slider, v);
  });
}

// Registers an action that only asks; the body runs on the user's answer. That can be much later,
// so the body must not hold anything that lives only as long as the page or the project, unless it
// checks it first, as ShowScaleBar() does.
void ConfigMenuState::AddConfirmation(const char* action, const char* title, const char* text,
                                      const char* option, std::function<void()> body) {
  // Copies the texts into strings, so the handler does not depend on the caller's pointers.
  const std::string t = title, x = text, o = option;
  Add(action, [this, t, x, o, body](const GUIAction&) {
    // The prompt holds the body, not this handler: it stays valid when the
    // page is rebuilt before the user answers.
    m_owner->ShowPrompt(
        x, t, "Cancel", o, "", [] {}, body, {}, nullptr);
  });
}

// ---------------------------------------------------------------------------
// General page

void ConfigMenuState::BuildGeneralPage() {
  Core* core = GetCore();
  const int argb = ConfigManager::GetIntVariable("avatarColorARGB");
  // The colour is packed as ARGB, one byte each. 0xFF336699 gives 51, 102 and 153; the alpha byte
  // is ignored, and the swatch below is drawn opaque. Masking after the shift also keeps this
  // right when the int is negative.
  const int red = (argb >> 16) & 0xFF, green = (argb >> 8) & 0xFF, blue = argb & 0xFF;
  if (auto* mirror = dynamic_cast<AvatarMirror*>(
          m_generalPage ? m_generalPage->FindChild("AvatarInMirror") : nullptr)) {
    mirror->SetColor(red, green, blue);
    if (core && core->GetAudioScene())
      mirror->SetAmplitudeSource(core->GetAudioScene()->GetCaptureAmplitudePtr());
    // The page document outlives a rebuild, so the mirror may still have its layer from an earlier
    // visit. Without the check each visit would add one more renderer.
    if (!mirror->GetLayer(0)) mirror->AddLayer(new GeometryRenderer(), 0);
    if (MirrorView* layer = mirror->GetLayer(0); layer && core)
      layer->SetSourceCamera(core->GetCamera());
    // The local user's avatar model, when there is one, stands in the mirror
    // in place of the simple head (the mirror keeps only its party hat).
    AvatarManager* avatars = core ? core->GetAvatarManager() : nullptr;
    if (avatars && avatars->HasUserAvatar(-1)) {
      if (!mirror->GetLayer(1)) mirror->AddLayer(avatars, 1);
      if (MirrorView* layer = mirror->GetLayer(1)) layer->SetSourceCamera(core->GetCamera());
    }
  }
  SetText("AvatarName", ConfigManager::GetStringVariable("avatarName"));
  const std::string affiliation = ConfigManager::GetStringVariable("avatarAffiliation");
  if (!affiliation.empty()) SetText("AvatarAffiliation", "<c#ffffff99>" + affiliation + "</c>");
  if (GUIWidget* colour = Find("AvatarColor"))
    colour->GetRenderProxy().SetColor(glm::vec4(red / 255.0f, green / 255.0f, blue / 255.0f, 1.0f));

  AudioScene* audio = core ? core->GetAudioScene() : nullptr;
  AudioDeviceSelector* selector = audio ? audio->GetDeviceSelector() : nullptr;
  if (selector) {
    const std::string full = selector->GetCurrentInputDeviceName();
    std::string name = ShortInputDeviceName(full);
    // A name without parentheses comes back empty and is shown whole instead, cut by FitToWidth()
    // if it is too long.
    if (name.empty()) name = full;
    SetText("MicrophoneName",
            "<c#186484ff>" + FitToWidth(name, "Large", kDeviceNamePixels) + "</c>");
  }

  float cut = ConfigManager::GetFloatVariable("surfaceCutOffset");
  NarrationPlayer* narration = core ? core->GetNarrationPlayer() : nullptr;
  // The shared distance replaces the stored one under the same condition that Update() uses, so
  // the two agree on what the slider shows. Nothing is written to the settings here.
  if ((ClientState() == kConnected || (narration && narration->GetState() == 2)) && core &&
      core->GetWorldState())
    cut = core->GetWorldState()->GetSharedMeshCutDistance();
  cut = Finite(cut, 0.0f);

  AddCheckBoxRows(GENERAL);
  // Kept out of kCheckRows because its handler also adds the scale bar to the scene or removes it.
  SetChecked("showScaleBar", ConfigManager::GetBoolVariable("scaleBar"));
  ScreenSaver* saver = core ? core->GetScreenSaver() : nullptr;
  // Exhibit mode is read from the screen saver itself and not from a stored setting.
  SetChecked("button_startExhibitMode", saver && saver->GetIsExhibitMode());

  const bool dashboard =
      core && core->GetVRSelector() && core->GetVRSelector()->GetReportToDashboard();
  // A dashboard-reporting install keeps demo mode out of the user's reach.
  ShowWidget(Find("demoMode"), !dashboard);
  ShowWidget(Find("demoModeLabel"), !dashboard);
  if (!dashboard) SetChecked("demoMode", ConfigManager::GetBoolVariable("demoMode"));
  SetChecked("check_colorBlind", ConfigManager::GetBoolVariable("useColorBlindMode"));

  // First values for the sliders whose handlers are added further down. Format and scale must
  // match those AddSlider() calls, or the text would change its form at the first drag.
  const struct {
    const char* slider;
    const char* label;
    const char* format;
    float scale;
    float value;
  } sliders[] = {
      {"RadiusSizeSlider", "radius_multiplier_value", "%.1fx", 1.0f,
       ConfigManager::GetFloatVariable("radiusMultiplier")},
      {"CutSurfaceOffsetSlider", "surfaceCutOffset_label", "%.1f", 1.0f, cut},
      {"menuBrightnessSlider", "menuBrightnessValue", "%.0f%%", 100.0f,
       ConfigManager::GetFloatVariable("menuBrightness")},
      {"headClippingRadiusSlider", "headClippingRadiusValue", "%.1fx", 1.0f,
       ConfigManager::GetFloatVariable("headClippingRadius")},
  };
  for (const auto& row : sliders) {
    const float v = Finite(row.value, 0.0f);
    SetText(row.label, Format(row.format, v * row.scale), kValueStyle);
    SetSlider(row.slider, v);
  }

  VoxelProject* project = GetCurrentProject();
  RenderSchemes* schemes = project ? project->GetRenderSchemes() : nullptr;
  RenderSchemes::Render* render =
      schemes ? schemes->GetRender(schemes->GetCurrentRenderID()) : nullptr;
  // The option is offered only when the current render exists and does not have COLORRGB on. A
  // true value therefore also proves that render is not null for the use below.
  const bool difference = render && !render->IsOptionEnabled("COLORRGB");
  ShowWidget(Find("check_useDifferenceShader"), difference);
  ShowWidget(Find("useDifferenceShaderLabel"), difference);
  if (difference) SetChecked("check_useDifferenceShader", render->IsOptionEnabled("DIFF"));

  // The captured project may be closed before the click; ShowScaleBar() compares it with the
  // current project before using it.
  Add("showScaleBar", [this, project](const GUIAction& e) {
    CommitBool("scaleBar", e.value);
    ShowScaleBar(project, e.value);
  });
  AddSlider("radiusMultiplier", "RadiusSizeSlider", "radius_multiplier_value", "%.1fx", 1.0f,
            "radiusMultiplier");
  AddSlider("surfaceCutOffset", "CutSurfaceOffsetSlider", "surfaceCutOffset_label", "%.1f", 1.0f,
            "surfaceCutOffset");
  AddSlider("menuBrightness", "menuBrightnessSlider", "menuBrightnessValue", "%.0f%%", 100.0f,
            "menuBrightness");
  AddSlider("headClippingRadius", "headClippingRadiusSlider", "headClippingRadiusValue", "%.1fx",
            1.0f, "headClippingRadius");
  // Exhibit mode can be entered here but not left. Entering it goes straight to the main menu.
  Add("button_startExhibitMode", [this](const GUIAction&) {
    Core* c = GetCore();
    ScreenSaver* screenSaver = c ? c->GetScreenSaver() : nullptr;
    if (!screenSaver) return;
    if (!screenSaver->GetIsExhibitMode()) {
      screenSaver->SetIsExhibitMode(true);
      // Popping this state may destroy it together with this handler. The owner is copied first so
      // that the push does not read a member of the state, and the return follows at once.
      MenuStateMachine* owner = m_owner;
      owner->PopState();
      owner->PushStateOfKind(MENU_MAIN);
      return;
    }
    if (HUD* hud = c->GetHUD())
      hud->ShowMessage("Please restart Velmora to stop exhibit mode.", 2000, true);
    // The click has already cleared the box; it is set again because the mode is still on.
    SetChecked("button_startExhibitMode", true);
  });
  AddConfirmation("general_saveLoadout", "Save tool loadout?",
                  "This will change the left and right tool configuration on startup.", "Save",
                  [this] {
                    // Without a toolchain nothing is saved, but the prompt that follows appears
                    // either way.
                    if (m_toolchain) m_toolchain->SaveToolSlots();
                    m_owner->ShowPrompt("Tool loadout saved.", 1.0f);
                  });
  AddConfirmation("general_resetDefaults", "Reset to defaults?",
                  "This will change all <b>General</b> settings back to their defaults.", "Reset",
                  [this, project] { ResetGeneral(project); });

  Add("demoMode", [this](const GUIAction& e) {
    CommitBool("demoMode", e.value);
    if (!e.value) return;
    if (Core* c = GetCore(); c && c->GetHUD())
      c->GetHUD()->ShowMessage("Demo mode activated. Press the O key on your keyboard to exit.",
                               3000, true);
  });
  // Stores the choice, then recolours the open project. The stored value applies even when the
  // project check below stops the recolouring.
  Add("colorBlind", [this, project](const GUIAction& e) {
    CommitBool("useColorBlindMode", e.value);
    // Only the project the page was built for, and only while it is open.
    if (!project || project != GetCurrentProject() || project->GetChannelCount() < 2) return;
    // Colour ids for the first four channels. Slot 0, for example, changes from id 0 to 6 when the
    // mode is turned on and back to 0 when it is turned off.
    static const int kOn[4] = {6, 2, 4, 5};
    static const int kOff[4] = {0, 3, 5, 6};
    for (int slot = 0; slot < 4; ++slot)
      project->SetColorIdForChannel(
          slot, static_cast<VoxelProject::Colors>(e.value ? kOn[slot] : kOff[slot]));
  });
  // Looks up the project and its render at the time of the click, as either may have changed since
  // the page was built. The option lives in the render scheme and is not written to the settings.
  Add("useDifferenceShader", [this](const GUIAction& e) {
    VoxelProject* current = GetCurrentProject();
    RenderSchemes* s = current ? current->GetRenderSchemes() : nullptr;
    RenderSchemes::Render* r = s ? s->GetRender(s->GetCurrentRenderID()) : nullptr;
    if (r) r->EnableOption("DIFF", e.value, true);
  });
}

// Adds the project's scale bar to the scene or removes it. It does nothing while connected,
// without a project, or when the given project is no longer the current one; the pointer is only
// compared before that test, never followed.
void ConfigMenuState::ShowScaleBar(VoxelProject* project, bool show) {
  Core* core = GetCore();
  // The page's project only while it is still the open one.
  if (!project || !core || project != GetCurrentProject() || ClientState() == kConnected) return;
  const std::shared_ptr<MeasuringToolManager> tools = project->GetMeasuringToolManager();
  ObjectScene* scene = core->GetObjectScene();
  if (!tools || !scene) return;
  if (show) {
    // The reset comes before the bar is fetched, so that the object added to the scene is the one
    // the reset leaves behind.
    tools->ResetScaleBar();
    if (tools->GetScaleBar()) scene->AddObject(tools->GetScaleBar(), "Default");
  } else if (tools->GetScaleBar()) {
    scene->RemoveObject(tools->GetScaleBar(), "Default");
  }
}

// Runs when the user confirms the prompt, and restores the tool slots along with the page's own
// rows.
void ConfigMenuState::ResetGeneral(VoxelProject* project) {
  // The bar leaves the scene while the old setting can still be read. After the reset the stored
  // value would no longer tell whether a bar had been shown.
  if (ConfigManager::GetBoolVariable("scaleBar")) ShowScaleBar(project, false);
  for (const char* key : {"surfaceCutOffset",
                          "componentColoring",
                          "scaleBar",
                          "distanceFade",
                          "RenderToolsForScreenshot",
                          "demoMode",
                          "showBoundingBox",
                          "showCitation",
                          "watertight",
                          "useColorBlindMode",
                          "pdbChainColoring",
                          "enablePDBInteraction",
                          "cutplaneMaskInteraction",
                          "radiusMultiplier",
                          "menuBrightness",
                          "headClippingRadius",
                          "tool_0_primary",
                          "tool_1_primary",
                          "tool_2_primary",
                          "tool_0_secondary",
                          "tool_1_secondary",
                          "tool_2_secondary"})
    ConfigManager::ResetVariable(key);
  AfterResets("General");
  // Rebuilding is what makes the widgets show the defaults, so it has to come after the resets.
  BuildPages();
  m_owner->ShowPrompt("<b>General</b> settings restored to defaults.", 1.0f);
}

// Shared by the Rendering, Video and Controller resets. The keys are listed by each caller, so a
// new setting on one of those pages must be added to that list to be reset with it.
void ConfigMenuState::ResetPage(const std::vector<const char*>& keys, const char* text) {
  for (const char* key : keys) ConfigManager::ResetVariable(key);
  AfterResets(kTabs[m_currentTab].plain);
  BuildPages();
  m_owner->ShowPrompt(text, 1.0f);
}

// ---------------------------------------------------------------------------
// Rendering page

void ConfigMenuState::FurnitureLabels(int mode) {
  Core* core = GetCore();
  RoomManager* room = core ? core->GetRoom() : nullptr;
  if (!room) return;
  switch (mode) {
    case 0:
      SetText("label_table", "OFF");
      SetText("chair_label", "0");
      room->SetChairCount(0);
      break;
    case 1:
    case 2:
      SetText("label_table", TableName(mode));
      SetText("chair_label", std::to_string(room->GetChairCount()));
      break;
    case 3:
      SetText("label_table", "Interview");
      SetText("chair_label", "2");
      room->SetChairCount(2);
      break;
    default: break;
  }
}

void ConfigMenuState::BuildRenderingPage() {
  Core* core = GetCore();
  RoomManager* room = core ? core->GetRoom() : nullptr;
  StateSync::WorldState* world = core ? core->GetWorldState() : nullptr;
  // Requires the world state as well, so the expressions below can use world without a check
  // whenever connected is true.
  const bool connected = ClientState() == kConnected && world;

  SetText("label_workingset_size", FloatToMenuText(ConfigManager::GetFloatVariable("blockStop")));
  SetText("label_maxdepth", MaxLevelText(ConfigManager::GetIntVariable("maxLevel")));
  AddCheckBoxRows(RENDERING);
  const int skybox = SkyboxIdShown();
  SetChecked("check_enable_greenscreen", skybox == -2);
  SetChecked("check_keepTVandFloor", KeepShown());
  SetChecked("check_showRoom",
             connected ? world->GetSharedIsRoomOn() : room && room->GetRoomVisibilityState());
  SetText("label_skybox_name", SkyboxName(skybox));
  // The box is checked when automatic brightness is on, although its widget name says manual.
  SetChecked("check_manual_brightness",
             connected ? world->GetSharedUseAutoBrightness()
                       : ConfigManager::GetBoolVariable("useAutoRoomBrightness"));
  const float skyBrightness = Finite(ConfigManager::GetFloatVariable("skyboxBrightness"), 1.0f);
  const float roomBrightness = Finite(connected ? world->GetSharedRoomBrightness()
                                                : ConfigManager::GetFloatVariable("roomBrightness"),
                                      1.0f);
  SetSlider("skyboxBrightnessSlider", skyBrightness);
  SetSlider("roomBrightnessSlider", roomBrightness);
  SetText("label_foveation_quality",
          FoveationQualityWord(ConfigManager::GetIntVariable("voxel_render_target_size")));
  SetText("label_foveation_option", ConfigManager::GetStringVariable("foveatedRendering"));

  std::string hint;
  // Shown depths count from 1, so a pyramid height of 7 is given as a max depth of 8.
  auto depth = [](VoxelProject* p) { return p->GetProjectFile().GetPyramidHeight() + 1; };
  auto* main = core ? dynamic_cast<VoxelProject*>(core->GetProject()) : nullptr;
  VoxelProject* attached = core ? core->GetAttachedProject() : nullptr;
  if (attached && main)
    hint = "<c#ffffff99>The opened projects have max depths of " + std::to_string(depth(main)) +
           " and " + std::to_string(depth(attached)) + ".</c>";
  else if (main)
    hint = "<c#ffffff99>The opened project has a max depth of " + std::to_string(depth(main)) +
           ".</c>";
  // Also set when no voxel project is open, so that an empty text replaces the hint of a project
  // closed in the meantime.
  SetText("MaxDepthHint", hint);
  SetText("skyboxBrightnessValue", Format("%.0f%%", skyBrightness * 100.0f), kValueStyle);
  SetText("roomBrightnessValue", Format("%.0f%%", roomBrightness * 100.0f), kValueStyle);
  if (room) FurnitureLabels(room->GetTableMode());

  // The label is found once and captured. The pointer stays valid across tab changes because the
  // page documents are deleted only in the destructor.
  GUIWidget* workingSet = Find("label_workingset_size");
  Add("volaction_inc_workingset",
      [this, workingSet](const GUIAction&) { StepWorkingSet(true, workingSet); });
  Add("volaction_dec_workingset",
      [this, workingSet](const GUIAction&) { StepWorkingSet(false, workingSet); });
  GUIWidget* maxDepth = Find("label_maxdepth");
  for (const bool up : {true, false}) {
    Add(up ? "volaction_inc_maxdepth" : "volaction_dec_maxdepth", [this, up,
                                                                   maxDepth](const GUIAction&) {
      // Stops at both ends instead of wrapping: from 10, up gives 10 again, and from 0, down gives
      // 0. A stored value outside the range is brought back by the first step.
      const int v = std::clamp(ConfigManager::GetIntVariable("maxLevel") + (up ? 1 : -1), 0, 10);
      CommitInt("maxLevel", v);
      if (auto* label = dynamic_cast<Label*>(maxDepth))
        label->SetText(MaxLevelText(ConfigManager::GetIntVariable("maxLevel")));
    });
  }
  GUIWidget* skyboxLabel = Find("label_skybox_name");
  Add("skybox_next", [this, skyboxLabel](const GUIAction&) { StepSkybox(true, skyboxLabel); });
  Add("skybox_prev", [this, skyboxLabel](const GUIAction&) { StepSkybox(false, skyboxLabel); });
  Add("table_next", [this](const GUIAction&) { StepTable(true); });
  Add("table_prev", [this](const GUIAction&) { StepTable(false); });
  Add("add_chair", [this](const GUIAction&) { StepChairs(true); });
  Add("remove_chair", [this](const GUIAction&) { StepChairs(false); });
  AddSlider("skyboxBrightness", "skyboxBrightnessSlider", "skyboxBrightnessValue", "%.0f%%", 100.0f,
            "skyboxBrightness");
  AddSlider("roomBrightness", "roomBrightnessSlider", "roomBrightnessValue", "%.0f%%", 100.0f,
            "roomBrightness");
  Add("autoBrightness", [this](const GUIAction& e) {
    CommitBool("useAutoRoomBrightness", e.value);
    Core* c = GetCore();
    if (IsActive()) c->GetMultiplayerClient()->UpdateAutoBrightness(e.value);
    SetChecked("check_manual_brightness", e.value);
  });
  Add("enableGreenScreen", [this, skyboxLabel](const GUIAction& e) {
    // Turning the green screen off selects "None" (-1); the skybox shown before it is not
    // restored.
    const int id = e.value ? -2 : -1;
    CommitInt("skyboxID", id);
    Core* c = GetCore();
    RoomManager* r = c ? c->GetRoom() : nullptr;
    bool keep = r && r->GetKeepTVandFloor();
    // While connected, the shared flag counts and not the local room's. The flag is then sent
    // along with the new id, because leaving it out would switch the TV and floor off for the
    // peers.
    if (ClientState() == kConnected && c->GetWorldState())
      keep = c->GetWorldState()->GetSharedSkyboxID() / 8 != 0;
    // For these ids XOR with 8 sets the flag so that SkyboxIdShown() and KeepShown() can separate
    // it again: -2 becomes -10 and -1 becomes -9.
    if (IsActive()) c->GetMultiplayerClient()->UpdateSkyboxID(id ^ (keep ? 8 : 0));
    if (r) r->KeepFloorAndTV(keep);
    if (auto* label = dynamic_cast<Label*>(skyboxLabel)) label->SetText(SkyboxName(id));
  });
  Add("keepTVandFloor", [this](const GUIAction& e) {
    Core* c = GetCore();
    int id = ConfigManager::GetIntVariable("skyboxID");
    // The flag travels inside the skybox id, so the id in use has to be sent with it. While
    // connected, that is the shared one with its old flag removed by the remainder.
    if (ClientState() == kConnected && c->GetWorldState())
      id = c->GetWorldState()->GetSharedSkyboxID() % 8;
    if (RoomManager* r = c ? c->GetRoom() : nullptr) r->KeepFloorAndTV(e.value);
    if (IsActive()) c->GetMultiplayerClient()->UpdateSkyboxID(id ^ (e.value ? 8 : 0));
  });
  // Room visibility is applied to the room and given to the client, but not written to the
  // settings.
  Add("showRoom", [this](const GUIAction& e) {
    Core* c = GetCore();
    if (RoomManager* r = c ? c->GetRoom() : nullptr) r->SetRoomVisibleState(e.value);
    if (MultiplayerClient* client = c ? c->GetMultiplayerClient() : nullptr)
      client->UpdateIsRoomOn(e.value);
  });
  GUIWidget* foveation = Find("label_foveation_option");
  Add("foveation_prev", [this, foveation](const GUIAction&) { StepFoveation(false, foveation); });
  Add("foveation_next", [this, foveation](const GUIAction&) { StepFoveation(true, foveation); });
  GUIWidget* quality = Find("label_foveation_quality");
  Add("foveation_quality_prev",
      [this, quality](const GUIAction&) { StepFoveationQuality(false, quality); });
  Add("foveation_quality_next",
      [this, quality](const GUIAction&) { StepFoveationQuality(true, quality); });
  AddConfirmation(
      "octree_resetDefaults", "Reset to defaults?",
      "This will change all <b>Rendering</b> settings back to their defaults.", "Reset", [this] {
        ResetPage({"blockStop", "maxLevel", "showSubBoundBoxs", "forceIsotropicity", "skyboxID",
                   "FXAA", "MSAA", "useAutoRoomBrightness", "skyboxBrightness", "roomBrightness",
                   "voxel_render_target_size", "interpolateVoxels", "renderMeshBackFaces",
                   "meshTexLuminanceOn", "shinySurfaces"},
                  "<b>Rendering</b> settings restored to defaults.");
      });
}

void ConfigMenuState::StepWorkingSet(bool up, GUIWidget* label) {
  const float stop = ConfigManager::GetFloatVariable("blockStop");
  float v = up ? stop + 0.1f : stop - 0.1f;
  if (up && v > 2.0001f) v = 0.1f;
  // The negated comparison is also true for a NaN, so a down step from one goes to 2.0. An up step
  // from a NaN and a down step from infinity get as far as the next check.
  if (!up && !(v >= 0.0999f)) v = 2.0f;
  // A stored value that is not a number starts again at the bottom.
  if (!std::isfinite(v)) v = 0.1f;
  CommitFloat("blockStop", v);
  if (auto* l = dynamic_cast<Label*>(label))
    l->SetText(FloatToMenuText(ConfigManager::GetFloatVariable("blockStop")));
}

// Next goes 512, 720, 1080 and back to 512; previous goes the other way. An unlisted size is
// treated like 1080, so next gives 512 and previous gives 720.
void ConfigMenuState::StepFoveationQuality(bool next, GUIWidget* label) {
  const int size = ConfigManager::GetIntVariable("voxel_render_target_size");
  int v;
  if (next)
    v = size == 512 ? 720 : size == 720 ? 1080 : 512;
  else
    v = size == 512 ? 1080 : size == 720 ? 512 : 720;
  CommitInt("voxel_render_target_size", v);
  if (auto* l = dynamic_cast<Label*>(label))
    l->SetText(v == 512 ? "Low" : v == 720 ? "Mid" : "High");
}

// Cycles through 0 to 7 and "None" (-1). The new id is stored and shown locally in any case, and
// sent to the client only when connected or recording.
void ConfigMenuState::StepSkybox(bool next, GUIWidget* label) {
  const int c = ClientState();
  Core* core = GetCore();
  StateSync::WorldState* world = core ? core->GetWorldState() : nullptr;
  int s = SkyboxIdShown();
  // The green screen is not part of the cycle; it has to be switched off with its own box first.
  if (s == -2) return;
  // An id no skybox has (a hand-edited file, a peer's bad value) steps as
  // if it were the first skybox.
  if (s < -2 || s > 7) s = 0;
  int n;
  if (next) {
    // Nine places in the cycle, with 8 standing in for "None": from 7 the sum is 8 and becomes -1,
    // and from -1 it is 0, the first skybox.
    n = (s + 1) % 9;
    if (n == 8) n = -1;
  } else {
    n = s == -1 ? 7 : s - 1;
  }
  CommitInt("skyboxID", n);
  if (auto* l = dynamic_cast<Label*>(label)) l->SetText(SkyboxName(n));
  // Negative ids have no skybox to look out at, so the windows are hidden for them and shown for
  // the others.
  if (RoomManager* room = core ? core->GetRoom() : nullptr) room->HideWindows(n < 0);
  // The flag is taken from the shared state when connected and from the local room when recording.
  // In other states there is nothing to send.
  bool keep;
  if (c == kConnected && world)
    keep = world->GetSharedSkyboxID() / 8 != 0;
  else if (c == MultiplayerClient::Recording)
    keep = core->GetRoom() && core->GetRoom()->GetKeepTVandFloor();
  else
    return;
  core->GetMultiplayerClient()->UpdateSkyboxID(n ^ (keep ? 8 : 0));
}

void ConfigMenuState::StepTable(bool next) {
  Core* core = GetCore();
  RoomManager* room = core ? core->GetRoom() : nullptr;
  StateSync::WorldState* world = core ? core->GetWorldState() : nullptr;
  if (!room) return;
  // In mirror mode the furniture is locked; the user gets a warning and neither the room nor the
  // labels change.
  if (world && world->GetIsMirrorModeEnabled()) {
    if (HUD* hud = core->GetHUD()) hud->ShowWarning("Cannot Adjust Table in Mirror Mode", 2000);
    return;
  }
  const int c = ClientState();
  const int m =
      c == kConnected && world ? world->GetSharedFurnitureSettingID() : room->GetTableMode();
  int mode;
  // Four modes in a ring: 3 is followed by 0, and 0 is preceded by 3. An out-of-range shared id
  // also lands inside it: from 7, next gives 0 and previous gives 3.
  if (next)
    mode = m >= 3 ? 0 : m + 1;
  else
    mode = m == 0 ? 3 : std::min(m - 1, 3);
  // The seating is set before the chair count is read and adjusted, so the count is the one the
  // room has under the new mode.
  room->SetTableSeating(static_cast<uint8_t>(mode));
  const int n = room->GetChairCount();
  switch (mode) {
    case 0:
      SetText("label_table", "OFF");
      SetText("chair_label", "0");
      room->SetChairCount(0);
      break;
    case 1: SetText("label_table", "Conference"); break;
    case 2: {
      // The round table takes at most 12 chairs; a larger count is lowered to that here, and
      // StepChairs() keeps the same limit.
      const int count = std::min(n, 12);
      SetText("label_table", "Round Table");
      SetText("chair_label", std::to_string(count));
      room->SetChairCount(count);
      break;
    }
    default:
      SetText("label_table", "Interview");
      SetText("chair_label", "2");
      room->SetChairCount(2);
      break;
  }
  // The chair count is read back from the room and sent after the table id, so peers get the count
  // as the new mode has adjusted it.
  if (IsActive()) {
    core->GetMultiplayerClient()->UpdateConferenceTableID(static_cast<uint8_t>(mode));
    core->GetMultiplayerClient()->UpdateChairCount(static_cast<uint8_t>(room->GetChairCount()));
  }
}

void ConfigMenuState::StepChairs(bool add) {
  Core* core = GetCore();
  RoomManager* room = core ? core->GetRoom() : nullptr;
  StateSync::WorldState* world = core ? core->GetWorldState() : nullptr;
  if (!room) return;
  if (world && world->GetIsMirrorModeEnabled()) {
    if (HUD* hud = core->GetHUD()) hud->ShowWarning("Cannot Adjust Chairs in Mirror Mode", 2000);
    return;
  }
  const int c = ClientState();
  const int n = c == kConnected && world ? world->GetSharedChairCount() : room->GetChairCount();
  int next;
  if (add) {
    // Counts up to 31 and then restarts at 0. For the conference and round table the limits below
    // come first: at 10 conference chairs, next is 11 and is cut back to 10.
    next = n > 30 ? 0 : n + 1;
    room->SetChairCount(next);
  } else {
    // No chairs stay no chairs (an 8-bit step below 0 would fill the table).
    next = n > 0 ? n - 1 : 0;
  }
  // The table mode has the last word on the count: none without a table, two in an interview, at
  // most 10 at the conference table and 12 at the round one.
  const int mode = room->GetTableMode();
  int count = next;
  switch (mode) {
    case 0:
      SetText("chair_label", "0");
      room->SetChairCount(0);
      break;
    case 1:
    case 2:
      count = std::min(next, mode == 1 ? 10 : 12);
      SetText("chair_label", std::to_string(count));
      room->SetChairCount(count);
      break;
    case 3:
      SetText("chair_label", "2");
      room->SetChairCount(2);
      break;
    default: break;
  }
  if (IsActive())
    core->GetMultiplayerClient()->UpdateChairCount(static_cast<uint8_t>(room->GetChairCount()));
}

// Next goes Auto, Off, On and back to Auto; previous goes the other way. An unknown stored word
// becomes "Auto" in both directions.
void ConfigMenuState::StepFoveation(bool next, GUIWidget* label) {
  const std::string word = ConfigManager::GetStringVariable("foveatedRendering");
  std::string v;
  if (next)
    v = word == "Auto" ? "Off" : word == "Off" ? "On" : "Auto";
  else
    v = word == "Auto" ? "On" : word == "On" ? "Off" : "Auto";
  CommitString("foveatedRendering", v);
  if (auto* l = dynamic_cast<Label*>(label)) l->SetText(v);
  Core* core = GetCore();
  bool foveated = v == "On";
  // "Auto" is stored as such and resolved here for the projects: foveation is on when the VR
  // selector says the virtual display should be used, and off without a selector.
  if (v == "Auto")
    foveated = core && core->GetVRSelector() && core->GetVRSelector()->ShouldUseVirtualDisplay();
  if (!core) return;
  // Applied to both open projects at once, so that the change is visible without reopening them.
  if (auto* main = dynamic_cast<VoxelProject*>(core->GetProject())) main->SetFoveated(foveated);
  if (VoxelProject* attached = core->GetAttachedProject()) attached->SetFoveated(foveated);
}

// ---------------------------------------------------------------------------
// Video page

void ConfigMenuState::BuildVideoPage() {
  const float bitRate = Finite(ConfigManager::GetFloatVariable("captureBitRateMbps"), 0.0f);
  const float smoothing = Finite(ConfigManager::GetFloatVariable("cameraSmoothing"), 0.0f);
  SetText("capture_bitRate_value", Format("%.1f Mbps", bitRate), kValueStyle);
  SetSlider("BitRateSlider", bitRate);
  SetText("camera_smoothing_value", Format("%.1f", smoothing), kValueStyle);
  SetSlider("CameraSmoothingSlider", smoothing);
  SetChecked("check_dataQuality", ConfigManager::GetBoolVariable("useHighDataQuality"));
  AddCheckBoxRows(VIDEO);
  SetText("scale_bar_placement_label",
          ConfigManager::GetBoolVariable("scaleBarRightEdge") ? "Bottom-Right" : "Bottom-Left");
  RefreshCaptureLabels();

  Add("scale_bar_switch_placement", [this](const GUIAction&) {
    CommitBool("scaleBarRightEdge", !ConfigManager::GetBoolVariable("scaleBarRightEdge"));
    SetText("scale_bar_placement_label",
            ConfigManager::GetBoolVariable("scaleBarRightEdge") ? "Bottom-Right" : "Bottom-Left");
  });
  // The capture settings are frozen while a capture runs.
  auto capturing = [this] {
    Core* c = GetCore();
    return c && c->GetKeyFrameManager() && c->GetKeyFrameManager()->GetIsCapturing();
  };
  Add("stereoResolution", [this, capturing](const GUIAction& e) {
    if (!capturing()) TypedCaptureSize("stereoResolution", e);
  });
  Add("captureResolution", [this, capturing](const GUIAction& e) {
    if (!capturing()) TypedCaptureSize("captureResolution", e);
  });
  AddSlider("captureBitRate", "BitRateSlider", "capture_bitRate_value", "%.1f Mbps", 1.0f,
            "captureBitRateMbps");
  AddSlider("captureCameraSmoothing", "CameraSmoothingSlider", "camera_smoothing_value", "%.1f",
            1.0f, "cameraSmoothing");
  Add("captureDataQuality", [this, capturing](const GUIAction& e) {
    if (capturing()) {
      // The click has already flipped the box, so it is set back to the opposite of what the event
      // reports and nothing is stored.
      SetChecked("check_dataQuality", !e.value);
      return;
    }
    CommitBool("useHighDataQuality", e.value);
  });
  // Pairs each arrow button with its stepping method and direction, so that the capture check in
  // the loop below is written once for all six.
  const struct {
    const char* action;
    void (ConfigMenuState::*step)(bool);
    bool up;
  } steppers[] = {
      {"vidcapture_increase_state", &ConfigMenuState::StepCaptureMode, true},
      {"vidcapture_decrease_state", &ConfigMenuState::StepCaptureMode, false},
      {"vidcapture_increase_resolution", &ConfigMenuState::StepResolution, true},
      {"vidcapture_decrease_resolution", &ConfigMenuState::StepResolution, false},
      {"vidcapture_increase_framerate", &ConfigMenuState::StepFrameRate, true},
      {"vidcapture_decrease_framerate", &ConfigMenuState::StepFrameRate, false},
  };
  for (const auto& s : steppers) {
    // Copied out of the row because the handler outlives both the loop and the local table.
    auto step = s.step;
    const bool up = s.up;
    Add(s.action, [this, capturing, step, up](const GUIAction&) {
      if (!capturing()) (this->*step)(up);
    });
  }
  AddConfirmation("video_resetDefaults", "Reset to defaults?",
                  "This will change all <b>Video</b> settings back to their defaults.", "Reset",
                  [this] {
                    ResetPage({"captureBitRateMbps", "cameraSmoothing", "useHighDataQuality",
                               "renderScaleBar", "captureFrameRate", "videoCaptureMode",
                               "videoCaptureResolution", "scaleBarRightEdge"},
                              "<b>Video</b> settings restored to defaults.");
                  });
}

void ConfigMenuState::TypedCaptureSize(const char* key, const GUIAction& e) {
  // The text is read as a decimal int (leading blanks skipped, anything
  // after the number ignored); text without a number, or a number no int
  // holds, changes nothing.
  const char* text = e.argument.c_str();
  char* end = nullptr;
  // strtol reports overflow only through errno and does not clear it on success, so an old error
  // would otherwise be taken for a new one.
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  // end == text means no digits were found. ERANGE catches numbers too large for a long, which
  // come back clamped and could pass the int test where long and int have the same size; the int
  // limits do the work where long is wider. "1080p" is accepted as 1080.
  if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
    Print(LOG_WARNING, "Settings: \"%s\" needs a whole number, not \"%s\"; nothing changes", key,
          e.argument.c_str());
    return;
  }
  CommitInt(key, static_cast<int>(value));
  RefreshCaptureLabels();
}

// Stores the next mode and then moves the resolution to that mode's first entry, because a height
// from the old list may not exist in the new one. Changing to "Stereo 360", for example, stores
// 4096.
void ConfigMenuState::StepCaptureMode(bool up) {
  const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
  // 5 means not found. An unknown mode then steps up to index 6 % 5 = 1, "Stereo 360", and down to
  // 9 % 5 = 4, "Anaglyph".
  int i = 5;
  for (int k = 0; k < 5; ++k)
    if (mode == kCaptureModes[k]) i = k;
  const int next = up ? (i + 1) % 5 : (i + 5 - 1) % 5;
  CommitString("videoCaptureMode", kCaptureModes[next]);
  // Needed before the height is stored: this call loads the new mode's list into
  // m_resolutionOptions, whose first entry is used next.
  RefreshCaptureLabels();
  if (m_resolutionOptions.empty()) return;
  CommitInt("videoCaptureResolution", m_resolutionOptions.front().height);
  // The labels were refreshed before the new mode's first resolution was
  // stored: once more, so that the resolution label names what is stored.
  RefreshCaptureLabels();
}

void ConfigMenuState::StepResolution(bool up) {
  if (m_resolutionOptions.empty()) RefreshCaptureLabels();
  const int n = static_cast<int>(m_resolutionOptions.size());
  if (n == 0) return;
  // The stored height is looked up in the current mode's list, and an unknown one counts as entry
  // 0. In the 16:9 list 1080 is entry 1, so up stores 1440 and down stores 720.
  const int stored = ConfigManager::GetIntVariable("videoCaptureResolution");
  int i = 0;
  for (int k = n - 1; k >= 0; --k)
    if (m_resolutionOptions[k].height == stored) i = k;
  const int next = up ? (i + 1) % n : (i + n - 1) % n;
  CommitInt("videoCaptureResolution", m_resolutionOptions[next].height);
  RefreshCaptureLabels();
}

void ConfigMenuState::StepFrameRate(bool up) {
  const int rate = ConfigManager::GetIntVariable("captureFrameRate");
  // 4 means not listed. From a rate such as 25, up goes to index 5 % 4 = 1, which is 30, and down
  // to 7 % 4 = 3, which is 60.
  int i = 4;
  for (int k = 0; k < 4; ++k)
    if (rate == kCaptureFrameRates[k]) i = k;
  const int next = up ? (i + 1) % 4 : (i + 4 - 1) % 4;
  SetText("label_current_framerate", std::to_string(kCaptureFrameRates[next]));
  CommitInt("captureFrameRate", kCaptureFrameRates[next]);
}

// Besides the three labels this refreshes m_resolutionOptions, which the stepping methods rely on,
// so it must run after each change of the capture mode.
void ConfigMenuState::RefreshCaptureLabels() {
  const std::string mode = ConfigManager::GetStringVariable("videoCaptureMode");
  m_resolutionOptions = ResolutionsOfMode(mode);
  SetText("label_current_capture_mode", mode);
  const int stored = ConfigManager::GetIntVariable("videoCaptureResolution");
  // If no option has the stored height, the label shows the first option while the stored value
  // stays as it is.
  std::string name = m_resolutionOptions.front().name;
  for (const CaptureResolutionOption& option : m_resolutionOptions)
    if (option.height == stored) {
      name = option.name;
      break;
    }
  SetText("label_current_resolution", name);
  const int rate = ConfigManager::GetIntVariable("captureFrameRate");
  const bool listed = std::find(std::begin(kCaptureFrameRates), std::end(kCaptureFrameRates),
                                rate) != std::end(kCaptureFrameRates);
  // A rate outside the list, such as 25, is shown as "25 fps", while a listed one is shown as the
  // bare number.
  SetText("label_current_framerate", listed ? std::to_string(rate) : std::to_string(rate) + " fps");
}

// ---------------------------------------------------------------------------
// Audio page

void ConfigMenuState::BuildAudioPage() {
  // The argument is the device's full name, which RebuildDeviceList() puts on each row's button;
  // the shortened label would not identify the device.
  Add("select_audio_input", [this](const GUIAction& e) { SelectDevice(true, e.argument); });
  Add("select_audio_output", [this](const GUIAction& e) { SelectDevice(false, e.argument); });
  Add("button_audioOutputTest", [this](const GUIAction&) {
    if (Core* c = GetCore(); c && c->GetAudioScene()) c->GetAudioScene()->QueueTone(true);
  });
  Add("useSpatialAudio", [this](const GUIAction& e) { CommitBool("useSpatialAudio", e.value); });
  Add("global_volume", [this](const GUIAction& e) {
    Core* c = GetCore();
    AudioScene* audio = c ? c->GetAudioScene() : nullptr;
    if (!audio) return;
    const float gain = e.x;
    if (!std::isfinite(gain) || gain < 0.0f) {
      Print(LOG_WARNING, "Settings: the volume %f is no gain; nothing changes", gain);
      return;
    }
    // While dragged only the listener follows; the release stores the gain.
    if (e.active) {
      audio->ApplyGlobalGain(gain);
      return;
    }
    audio->SetGlobalGain(gain);
    // The gain is set through the audio scene and not through a Commit function, so the save is
    // checked here by hand.
    AfterCommit("globalAudioGain");
    // May rebuild this page (and the action map): nothing runs after it.
    if (NarrationPlayer* narration = c->GetNarrationPlayer()) narration->PerformVolumeCallback();
  });
  if (auto* slider = dynamic_cast<Slider*>(Find("global_volume_slider"))) {
    // The range must be set before the value. A stored gain above 4 is shown at the end of the
    // slider and stays stored until the user moves it.
    slider->SetRange(0.0f, 4.0f);
    float gain = ConfigManager::GetFloatVariable("globalAudioGain");
    if (!std::isfinite(gain)) {
      Print(LOG_WARNING, "Settings: \"globalAudioGain\" is not a number; the slider shows 1");
      gain = 1.0f;
    }
    slider->SetValue(std::clamp(gain, 0.0f, 4.0f));
  }
  SetChecked("check_useSpatialAudio", ConfigManager::GetBoolVariable("useSpatialAudio"));
}

// Opens the device first and stores its name only if that worked, so the settings do not end up
// naming a device that could not be opened.
void ConfigMenuState::SelectDevice(bool input, const std::string& name) {
  Core* core = GetCore();
  AudioScene* audio = core ? core->GetAudioScene() : nullptr;
  AudioDeviceSelector* selector = audio ? audio->GetDeviceSelector() : nullptr;
  if (!selector) return;
  // Read before the attempt, because afterwards the selector may no longer know which device was
  // in use.
  const std::string previous =
      input ? selector->GetCurrentInputDeviceName() : selector->GetCurrentOutputDeviceName();
  const bool opened = input ? selector->SetInputDevice(name) : selector->SetOutputDevice(name);
  if (opened) {
    (input ? m_inputListDirty : m_outputListDirty) = true;
    CommitString(input ? "defaultAudioInput" : "defaultAudioOutput", name);
    return;
  }
  // Nothing is stored. A failed microphone has closed the one in use: it is
  // opened again, so the user is not left without one.
  const char* kind = input ? "microphone" : "output device";
  std::string message = std::string("The ") + kind + " \"" + name + "\" could not be opened.";
  Print(LOG_WARNING, "Settings: the %s \"%s\" could not be opened", kind, name.c_str());
  // Reopening is skipped for outputs, when nothing was in use before, and when the failed device
  // is that same one, as a second try would just repeat the first.
  if (input && !previous.empty() && previous != name) {
    if (!selector->SetInputDevice(previous)) {
      Print(LOG_WARNING, "Settings: the microphone \"%s\" in use before could not be opened again",
            previous.c_str());
      message += " The microphone in use before (\"" + previous + "\") could not be opened again.";
    }
  }
  if (HUD* hud = core->GetHUD()) hud->ShowWarning(message, 3000);
}

void ConfigMenuState::RebuildInputDeviceList() { RebuildDeviceList(true); }
void ConfigMenuState::RebuildOutputDeviceList() { RebuildDeviceList(false); }

// Rebuilds one of the two device lists from scratch and records the count and current name that
// Update() compares against at the next poll.
void ConfigMenuState::RebuildDeviceList(bool input) {
  if (m_currentTab != AUDIO) return;
  Core* core = GetCore();
  AudioScene* audio = core ? core->GetAudioScene() : nullptr;
  AudioDeviceSelector* selector = audio ? audio->GetDeviceSelector() : nullptr;
  GUIWidget* itemTemplate = input ? m_audioInputItemTemplate : m_audioOutputItemTemplate;
  if (!selector || !m_audioPage) return;
  const std::string current =
      input ? selector->GetCurrentInputDeviceName() : selector->GetCurrentOutputDeviceName();
  const std::vector<std::string> names =
      input ? selector->GetAvailableInputDeviceNames() : selector->GetAvailableOutputDeviceNames();
  // Searched in the page document and not through the root; the list hangs in both, so the rows
  // added here appear in the menu.
  auto* container = dynamic_cast<ScrollWindow*>(
      m_audioPage->FindChild(input ? "audio_input_list_container" : "audio_output_list_container"));
  (input ? m_inputDeviceCount : m_outputDeviceCount) = static_cast<int>(names.size());
  (input ? m_inputDeviceName : m_outputDeviceName) = current;
  ++(input ? m_inputRebuilds : m_outputRebuilds);
  // The count and name have already been recorded, so a page without this container does not cause
  // a rebuild at every poll.
  if (!container) return;
  // As in the destructor, listeners are removed before the widgets are deleted.
  container->ForEachChild([](GUIWidget* child) { child->UnregisterListeners(); });
  container->DeleteChildren();
  if (itemTemplate) {
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string& name = names[i];
      std::string shortName = input ? ShortInputDeviceName(name) : ShortOutputDeviceName(name);
      // A name without the parentheses is shown whole, as far as it fits.
      if (shortName.empty()) shortName = FitToWidth(name, "Large", kDeviceNamePixels);
      GUIWidget* item = itemTemplate->Clone();
      // A document's root also carries the loader's whole-surface anchors,
      // whose top would win: the row gets its own set.
      item->ClearAnchors();
      item->AddAnchor(AnchorTerm::LEFT, AnchorTerm::ABS, 0.0f);
      item->AddAnchor(AnchorTerm::RIGHT, AnchorTerm::ABS, 0.0f);
      // Rows are placed by index, 80 points apart and 75 high, which leaves a gap of 5: row 3
      // starts at 240 and ends at 315.
      item->AddAnchor(kAnchorTop, kUnitPt, static_cast<float>(i) * 80.0f);
      item->AddAnchor(AnchorTerm::HEIGHT, kUnitPt, 75.0f);
      GUIWidget* root = item->FindChild("item_root");
      // The full name goes on the button and comes back to SelectDevice() as the action's
      // argument.
      if (auto* button = dynamic_cast<Button*>(root)) button->SetArgument(name);
      if (auto* label = dynamic_cast<Label*>(item->FindChild("item_name")))
        label->SetText(shortName);
      if (root && name == current) SetColour(root, "Button");
      // Gives each row's root a name of its own, since all the clones start out as "item_root". It
      // comes after the lookups by the template's names.
      if (root) root->SetName("item_root_" + name);
      item->RegisterListeners(GetEventManager(), 1);
      container->AddChild(item);
    }
  }
  // The scroll length allows 90 per device, the same figure as the snap interval set below.
  container->SetScrollingLength(90.0f * static_cast<float>(names.size()));
  container->SetScrollParameter(0.2f);
  container->SetSnapInterval(90.0f);
}

void ConfigMenuState::UpdateInputLevelMeter() {
  Core* core = GetCore();
  AudioScene* audio = core ? core->GetAudioScene() : nullptr;
  if (!m_audioPage) return;
  // Without an audio scene the level is 0, and MeterFill() then leaves every bar at its smallest
  // height.
  const float level = static_cast<float>(audio ? audio->GetCaptureAmplitude() : 0);
  // Bars count from 0 in MeterFill(), but their widgets are named "input1" to "input5". The anchor
  // takes a percentage, so a fill of 0.95 is set as 95.
  for (int k = 0; k < 5; ++k)
    if (GUIWidget* bar = m_audioPage->FindChild("input" + std::to_string(k + 1)))
      bar->SetAnchorValue(kAnchorHeight, kUnitRel, 100.0f * MeterFill(level, k));
}

// ---------------------------------------------------------------------------
// Controller page

void ConfigMenuState::BuildControllerPage() {
  const float smoothing = Finite(ConfigManager::GetFloatVariable("controllerSmoothing"), 0.0f);
  SetSlider("controllerSmoothingSlider", smoothing);
  SetText("controllerSmoothingValue", Format("%.1f", smoothing), kValueStyle);
  // The stored bool is shown as a hand: true reads "Left" and false reads "Right". The handler
  // below uses the same mapping, and the two must stay alike.
  SetText("option_label_hand",
          ConfigManager::GetBoolVariable("isPrimaryWristHand") ? "Left" : "Right");
  AddCheckBoxRows(CONTROLLER);
  // Here the action and the slider widget have the same name, while the value is stored under
  // "controllerSmoothing".
  AddSlider("controllerSmoothingSlider", "controllerSmoothingSlider", "controllerSmoothingValue",
            "%.1f", 1.0f, "controllerSmoothing");
  Add("switch_hand", [this](const GUIAction&) {
    // A toggle without a value in the event: the stored bool is inverted, then read again for the
    // label, so the label shows what the settings now hold.
    CommitBool("isPrimaryWristHand", !ConfigManager::GetBoolVariable("isPrimaryWristHand"));
    SetText("option_label_hand",
            ConfigManager::GetBoolVariable("isPrimaryWristHand") ? "Left" : "Right");
  });
  AddConfirmation("controller_resetDefaults", "Reset to defaults?",
                  "This will change all <b>Controller</b> settings back to their defaults.",
                  "Reset", [this] {
                    ResetPage({"controllerSmoothing", "isPrimaryWristHand", "showButtonLabels",
                               "primarySwipeToRotate", "secondarySwipeToRotate", "primaryTeleport",
                               "secondaryTeleport", "primaryFreeFly", "secondaryFreeFly",
                               "primaryRadialMenuTouchpadMode", "secondaryRadialMenuTouchpadMode"},
                              "<b>Controller</b> settings restored to defaults.");
                  });
}
