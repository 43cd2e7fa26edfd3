/*
 * Edits the current project's transfer function on a menu page, with colour stops on a slider,
 * opacity points over a histogram and named presets. GUI actions arrive in OnEvent, which changes
 * the function and then has Apply send the colours and points to the shaders and, where allowed,
 * share them with the session. The slider's anchors mirror the colour stops by number, so every
 * change to the stops must keep or rebuild that numbering. Widgets dropped during an event wait in
 * m_removedWidgets until the next Update. During a drag the function is locked and the rest of the
 * page hidden; release undoes both.
 */
#include "MenuStates/TransferFunctionMenuState.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include <glm/gtc/type_ptr.hpp>

#include "Core/Core.h"
#include "Core/HUD.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "Foundation/Voxels/RenderSchemes/RenderSchemes.h"
#include "Foundation/Voxels/RenderSchemes/TransferFunction.h"
#include "MenuStates/KeyFrameHook.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/NarrationPlayer.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/Slider.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBShader/SBShader.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/SBGL.h"

using SB::BasicEvents::GUIAction;

namespace {

// The user's presets live in the program data folder, the factory ones among the resources;
// LoadPresetFile hands both to m_presets.
constexpr const char* kUserPresets = "transferFunctionPresets.json";
constexpr const char* kDefaultPresets = "transferFunctionDefaultPresets.json";

// Changes visibility only; callers pair it with ActivateChildren where input must stop as well.
void Visible(GUIWidget* widget, bool visible) {
  if (widget) widget->SetVisible(visible);
}

// Reaches the direct children only and leaves the widget itself as it is; deeper buttons, such as
// those in the slider's anchors, are switched separately.
void ActivateChildren(GUIWidget* widget, bool active) {
  if (widget)
    for (GUIWidget* child : widget->GetChildren()) child->SetActive(active);
}

void LabelText(GUIWidget* widget, const std::string& text) {
  if (auto* label = dynamic_cast<Label*>(widget)) {
    label->SetText(text);
    label->MarkLayoutDirty();
  }
}

// The widget's left, bottom, width and height in its document.
glm::vec4 RectOf(const GUIWidget* w) {
  // A centre of (0.1, 0.2) with half size (0.3, 0.1) gives left -0.2, bottom 0.1, width 0.6 and
  // height 0.2.
  const glm::vec2 c = w->GetCentre(), h = w->GetHalfSize();
  return glm::vec4(c.x - h.x, c.y - h.y, 2.0f * h.x, 2.0f * h.y);
}

// Centres a widget on a point of the document (its parent's rectangle as
// last laid out).
void PlaceAt(GUIWidget* w, const glm::vec2& point) {
  // Document heights grow upwards while the top anchor counts downwards, hence the reversed
  // difference. With the parent's left at -0.5 and top at 0.4, the point (0.1, 0.1) becomes 0.6
  // from the left and 0.3 from the top.
  const Rect& p = w->GetParentRect();
  w->SetAnchor(AnchorTerm::CLEFT, AnchorTerm::ABS, point.x - p.left);
  w->SetAnchor(AnchorTerm::CTOP, AnchorTerm::ABS, p.top - point.y);
  w->MarkLayoutDirty();
}

}  // namespace

// Loads the two templates that are cloned for anchors and preset buttons, and borrows the transfer
// function from the project. Without a project or render schemes the pointer stays null, and Build
// and OnEvent then do nothing.
TransferFunctionMenuState::TransferFunctionMenuState(MenuStateMachine* owner) : IState(owner) {
  GUILoader& loader = GUILoader::GetInstance();
  m_anchorTemplate = loader.LoadDOC("MultiSliderAnchorTemplate.xml");
  m_presetButtonTemplate = loader.LoadDOC("PresetMenuButtonTemplate.xml");
  if (VoxelProject* project = GetCurrentProject())
    if (RenderSchemes* schemes = project->GetRenderSchemes())
      m_transferFunction = schemes->GetTransferFunction();
}

TransferFunctionMenuState::~TransferFunctionMenuState() {
  if (m_transferFunction) {
    // A popped page is deleted on a later tick, when its project may have
    // been closed or replaced (and its transfer function freed with it): only
    // a function that is still the current project's is unlocked.
    VoxelProject* project = GetCurrentProject();
    RenderSchemes* schemes = project ? project->GetRenderSchemes() : nullptr;
    if (schemes && schemes->GetTransferFunction() == m_transferFunction)
      m_transferFunction->SetLocked(false);
    // A page that goes away in the middle of a drag would otherwise leave the display's views 1
    // and 4 hidden.
    SetDraggingMode(false);
  }
  // Set only when Build registered this page; the event manager must not keep a pointer to it
  // after deletion.
  if (m_listening)
    if (SB::EventManager* events = IState::GetEventManager())
      events->RemoveListener<GUIAction>(this);
  // Close may have deleted these already; it sets them to null, which makes the deletes here
  // harmless.
  delete m_anchorTemplate;
  delete m_presetButtonTemplate;
}

// Gives null before the document is loaded as well as for an unknown name, so callers test the
// result or pass it to helpers that accept null.
GUIWidget* TransferFunctionMenuState::Find(const char* name) const {
  return m_root ? m_root->FindChild(name) : nullptr;
}

void TransferFunctionMenuState::Build() {
  if (!m_transferFunction) return;
  if (SB::EventManager* events = IState::GetEventManager()) {
    // The mask has the low 63 bits set, so GUI actions sent on any of those bits reach OnEvent,
    // those of other menus included.
    events->AddListener<GUIAction>(this, 0x7FFFFFFFFFFFFFFFull);
    m_listening = true;
  }
  m_root = GUILoader::GetInstance().LoadDOC("TransferFunctionMenu.xml");
  // The listener stays registered in this case; OnEvent ignores everything while there is no root.
  if (!m_root) return;
  Visible(Find("RemoveOpacityAnchorLabel"), m_removeOpacityMode);
  // Comes before ShowPresetPage, which lists the names read here.
  LoadPresetFile();
  RebuildColorAnchors();
  ShowPresetPage(0);
  SetColorMenu(false, false);
  SetPresetMenu(false);
  // Options that act on a chosen preset are shown and active only while there is a preset name.
  if (GUIWidget* options = Find("PresetOptions")) {
    Visible(options, !m_presetName.empty());
    ActivateChildren(options, !m_presetName.empty());
  }
  // The histogram under the curve; one empty bin until the data has one.
  VoxelProject* project = GetCurrentProject();
  OctreeDriver* octree = project ? project->GetOctree() : nullptr;
  std::vector<glm::vec4> bins = octree ? octree->GetHistogram() : std::vector<glm::vec4>();
  // Makes Update ask for the bins again until the octree has some.
  m_histogramPending = bins.empty();
  if (bins.empty()) {
    bins.assign(1, glm::vec4(0.0f));
    if (project) project->CreateHistogram();
  }
  GUIWidget* histogram = Find("TransferFunctionHistogram");
  SetUniforms(histogram, "u_histogram[0]", bins);
  if (histogram)
    if (const auto& material = histogram->GetRenderProxy().GetMaterial())
      material->SetVec4("u_opacityColor", GUILoader::GetInstance().GetColorVariable("AccentSolid"));
  // Fills the shaders for the first draw. As a publishing call it also shares the function if the
  // session allows it.
  Apply(true);
}

void TransferFunctionMenuState::SetUniforms(GUIWidget* widget, const char* name,
                                            const std::vector<glm::vec4>& values) {
  // An empty list has no first entry to upload, so the shader keeps what it had.
  if (!widget || values.empty()) return;
  const auto& material = widget->GetRenderProxy().GetMaterial();
  SB::Shader* program = material ? material->GetShader() : nullptr;
  if (!program) return;
  // The whole array on the program (the material holds one entry only); the
  // first entry on the material too, which uploads it before each draw.
  program->Use();
  const SB::Shader::Uniform u = program->GetUniform(name);
  if (u.location != -1) {
    // Never writes past the array the shader declares: 300 values for an array of 256 upload the
    // first 256. A reported count of zero is treated as one.
    const int count = std::min(static_cast<int>(values.size()), std::max(u.count, 1));
    glUniform4fv(u.location, count, glm::value_ptr(values[0]));
  }
  material->SetVec4(name, values[0]);
}

// Lets go of the widgets dropped since the last update, then checks whether the awaited histogram
// has arrived.
void TransferFunctionMenuState::Update(float) {
  for (GUIWidget* widget : m_removedWidgets) {
    widget->UnregisterListeners();
    // Preset buttons are still children of their window here, while colour anchors have already
    // left the bar, so no parent is found for them. The removal waits until the search is over
    // because it changes the list being walked.
    GUIWidget* parent = nullptr;
    for (const char* name : {"ColorSlider", "PresetWindow"})
      if (GUIWidget* p = Find(name))
        for (GUIWidget* child : p->GetChildren())
          if (child == widget) parent = p;
    if (parent) parent->RemoveChild(widget);
    m_owner->DeleteWidgetLater(widget);
  }
  // Emptied so that no widget is handed over for deletion twice.
  m_removedWidgets.clear();
  if (!m_histogramPending || !m_root) return;
  VoxelProject* project = GetCurrentProject();
  OctreeDriver* octree = project ? project->GetOctree() : nullptr;
  if (!octree) return;
  const std::vector<glm::vec4> bins = octree->GetHistogram();
  // Still no bins; the flag stays set and the next update tries again.
  if (bins.empty()) return;
  m_histogramPending = false;
  SetUniforms(Find("TransferFunctionHistogram"), "u_histogram[0]", bins);
  // The page so far showed a single empty bin; colours and points are sent again along with the
  // real ones.
  Apply(true);
}

// Deletes the templates early and nulls them, so the destructor does not delete them again. The
// pop comes last; the page object itself lives on until a later tick.
void TransferFunctionMenuState::Close() {
  delete m_anchorTemplate;
  delete m_presetButtonTemplate;
  m_anchorTemplate = nullptr;
  m_presetButtonTemplate = nullptr;
  m_owner->PopState();
}

// ---- Applying a change ----

void TransferFunctionMenuState::Apply(bool publish) {
  // Brings everything that depends on the function up to date: key frame, shader tables, palette
  // texture and, under the conditions at the end, the session. Call it after the function has
  // changed, as it reads the current state.
  if (!m_transferFunction) return;
  AddKeyFrameIfEditing(GetCore());
  // Entry k is the texel of row 254 - k; without colour stops the colours
  // are white (the table's alpha stays).
  const Raster raster = m_transferFunction->GetRaster();
  const bool white = m_transferFunction->GetColors().empty();
  for (int k = 0; k < TransferFunction::kRows; ++k) {
    // The raster is read from its last row upwards: k = 0 takes row 254 and k = 254 takes row 0. A
    // row without data leaves the entry opaque white.
    const uint8_t* t = raster.GetScanLinePtr(TransferFunction::kRows - 1 - k);
    glm::vec4 entry(1.0f);
    if (t) entry = glm::vec4(t[0], t[1], t[2], t[3]) / 255.0f;
    if (white) entry = glm::vec4(1.0f, 1.0f, 1.0f, entry.a);
    m_colorTable[static_cast<size_t>(k)] = entry;
  }
  // The raster has 255 rows and the table 256 entries, so the last colour is repeated.
  m_colorTable[255] = m_colorTable[254];
  GUIWidget* histogram = Find("TransferFunctionHistogram");
  SetUniforms(histogram, "u_colors[0]", m_colorTable);
  const std::vector<std::pair<float, float>> anchors = m_transferFunction->GetOpacities();
  if (histogram)
    if (const auto& material = histogram->GetRenderProxy().GetMaterial()) {
      if (SB::Shader* program = material->GetShader()) {
        program->Use();
        // As in SetUniforms, the value goes both to the program directly and to the material,
        // which uploads its own values before a draw.
        const SB::Shader::Uniform n = program->GetUniform("u_numOpacityAnchors");
        if (n.location != -1) glUniform1i(n.location, static_cast<int>(anchors.size()));
        material->SetInt("u_numOpacityAnchors", static_cast<int>(anchors.size()));
        const SB::Shader::Uniform a = program->GetUniform("u_opacityAnchors[0]");
        // With no points there is no first pair to take an address from; the count of zero sent
        // above describes that case.
        if (a.location != -1 && !anchors.empty()) {
          std::vector<glm::vec2> pairs;
          for (const auto& [position, opacity] : anchors) pairs.emplace_back(position, opacity);
          // Limits the upload to the size of the shader's array, as SetUniforms does.
          const int count = std::min(static_cast<int>(pairs.size()), std::max(a.count, 1));
          glUniform2fv(a.location, count, glm::value_ptr(pairs[0]));
        }
      }
    }
  // The slider's bar shows the same table as the histogram.
  SetUniforms(Find("ColorSlider"), "u_colors[0]", m_colorTable);
  // The palette texture follows at once: the next frame draws it.
  m_transferFunction->BindTexture();
  Core* core = GetCore();
  MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  NarrationPlayer* narration = core ? core->GetNarrationPlayer() : nullptr;
  // A missing narration player counts as idle, so it does not hold back sharing.
  const int narrationState = narration ? narration->GetState() : NarrationPlayer::Idle;
  const bool connected = client && client->GetState() == MultiplayerClient::Connected;
  const bool recording = narrationState == NarrationPlayer::Recording;
  // A recording receives every change, even the steps of a drag that come with publish false and
  // even without a connection. Otherwise sharing takes a publishing call and a connected client,
  // and is held back while a narration plays or is paused.
  if ((publish && connected && narrationState != NarrationPlayer::Playing &&
       narrationState != NarrationPlayer::Paused) ||
      recording) {
    if (VoxelProject* project = GetCurrentProject()) {
      project->ShareTransferFunction();
      ++m_publications;
    }
  }
}

// ---- Colour anchors ----

void TransferFunctionMenuState::RebuildColorAnchors() {
  // Drops all anchors and creates one for each colour stop, in the stops' order, so that anchor n
  // stands for stop n. Needed whenever the stops were replaced as a whole.
  GUIWidget* bar = Find("ColorSlider");
  // Goes from the highest number down, so removing a handle does not shift the ones still to be
  // removed.
  for (int n = m_colorAnchorCount - 1; n >= 0; --n) {
    if (bar)
      if (GUIWidget* anchor = bar->FindChild(std::to_string(n))) DropColorAnchor(bar, anchor, n);
    --m_colorAnchorCount;
  }
  m_colorAnchorCount = 0;
  if (!m_transferFunction) return;
  for (const auto& [position, color] : m_transferFunction->GetColors())
    AddColorAnchor(color, position);
}

void TransferFunctionMenuState::DropColorAnchor(GUIWidget* bar, GUIWidget* anchor, int index) {
  // Off the bar at once: the slider's handle i is its child i, so a child
  // left until the next update would stand in for the next stop.
  if (auto* slider = dynamic_cast<MultiSlider*>(bar)) slider->RemoveHandle(index);
  bar->RemoveChild(anchor);
  // The anchor no longer answers to its number, which the next stop may take over at once; Update
  // sees to the deletion.
  anchor->SetName("removed");
  m_removedWidgets.push_back(anchor);
}

// Moves one stop when the action names it, or otherwise every stop whose slider handle has moved.
// Runs for each step of the drag and once more on release, when e.active is false.
void TransferFunctionMenuState::OnColorSliderChange(const GUIAction& e) {
  if (!m_transferFunction) return;
  SetDraggingMode(e.active);
  // Shared settings wait while the user drags.
  m_transferFunction->SetLocked(e.active);
  const auto colors = m_transferFunction->GetColors();
  char* end = nullptr;
  // An argument of "2" names stop 2. An empty one, or one with anything after the digits such as
  // "2a", falls through to comparing the slider's handles.
  const long named = e.argument.empty() ? -1 : std::strtol(e.argument.c_str(), &end, 10);
  if (named >= 0 && end && *end == '\0') {
    // Clamping would let a NaN through, so such a position is dropped.
    if (std::isfinite(e.x))
      m_transferFunction->SetColorPointPosition(static_cast<int>(named),
                                                std::clamp(e.x, 0.0f, 1.0f));
  } else if (auto* slider = dynamic_cast<MultiSlider*>(Find("ColorSlider"))) {
    // Handles and stops can differ in number; only the pairs that exist on both sides are
    // compared, against the copy of the stops taken before any change.
    const int n = std::min(slider->GetHandleCount(), static_cast<int>(colors.size()));
    for (int i = 0; i < n; ++i)
      if (slider->GetValue(i) != colors[static_cast<size_t>(i)].first)
        m_transferFunction->SetColorPointPosition(i, slider->GetValue(i));
  }
  // The shaders follow every move; the session gets the final position.
  Apply(!e.active);
}

// Builds the slider handle for the next stop from the anchor template. Its number is
// m_colorAnchorCount, so calls must come in the order of the stops.
void TransferFunctionMenuState::AddColorAnchor(const glm::vec3& color, float position) {
  GUIWidget* bar = Find("ColorSlider");
  GUIWidget* clone = m_anchorTemplate ? m_anchorTemplate->Clone() : nullptr;
  // Only this part of the cloned document is kept; the rest is deleted right away.
  GUIWidget* anchor = clone ? clone->RemoveChildByName("SliderAnchor") : nullptr;
  delete clone;
  if (!bar || !anchor) {
    delete anchor;
    // Counted even though no widget was made, so the next anchor still gets the number of its own
    // stop.
    ++m_colorAnchorCount;
    return;
  }
  const std::string index = std::to_string(m_colorAnchorCount);
  anchor->SetName(index);
  delete anchor->RemoveChildByName("SliderValue");
  if (auto* button = dynamic_cast<Button*>(anchor->FindChild("SliderButton"))) {
    // A press opens the edit menu; the argument comes back to OnEvent as m_editColorIndex.
    button->SetAction("openEditColorMenu");
    button->SetArgument(index);
    if (GUIWidget* background = button->FindChild("SliderButtonBackground"))
      background->GetRenderProxy().SetColor(glm::vec4(color, 1.0f));
  }
  // A handle of the bar's slider, which places it from the stop's position
  // and moves it with the pointer.
  if (auto* slider = dynamic_cast<MultiSlider*>(bar)) {
    // The slider sets the handle's left edge: the template's centring term
    // would win over it.
    const std::vector<AnchorTerm> terms = anchor->GetAnchors();
    // All terms but the left and centring ones are put back from the copy, followed by a plain
    // left edge for the slider to move.
    anchor->ClearAnchors();
    for (const AnchorTerm& term : terms)
      if (term.kind != AnchorTerm::CLEFT && term.kind != AnchorTerm::LEFT)
        anchor->AddAnchor(term.kind, term.unit, term.value);
    anchor->AddAnchor(AnchorTerm::LEFT, AnchorTerm::ABS, 0.0f);
    slider->AddHandle(anchor, std::clamp(position, 0.0f, 1.0f));
  } else {
    // A bar that is no slider gets the position in percent: 0.25 becomes 25.
    anchor->SetAnchor(AnchorTerm::CLEFT, AnchorTerm::REL,
                      100.0f * std::clamp(position, 0.0f, 1.0f));
    bar->AddChild(anchor);
  }
  if (SB::EventManager* events = IState::GetEventManager()) anchor->RegisterListeners(events, 1);
  ++m_colorAnchorCount;
}

// ---- Opacity ----

void TransferFunctionMenuState::DragOpacity(const glm::vec2& point, bool dragging) {
  // Handles one event of a pointer on the histogram, with the point given as fractions of its
  // width and height. Depending on the distance to the nearest opacity point it moves, adds or
  // removes one.
  if (!m_transferFunction) return;
  const float u = std::clamp(point.x, 0.0f, 1.0f), v = std::clamp(point.y, 0.0f, 1.0f);
  int nearest = -1;
  float distance = 1000.0f;
  const auto anchors = m_transferFunction->GetOpacities();
  for (size_t i = 0; i < anchors.size(); ++i) {
    // Distance in those fractions, so position and opacity weigh the same whatever the widget's
    // shape.
    const float d = glm::length(glm::vec2(anchors[i].first - u, anchors[i].second - v));
    if (d < distance) {
      distance = d;
      nearest = static_cast<int>(i);
    }
  }
  // Near means less than 0.1. For a point at (0.50, 0.50) and the pointer at (0.55, 0.52), the
  // distance is about 0.054 and the point is taken.
  if (distance >= 0.1f) {
    // In a drag under way the pointer can jump further than 0.1 between two events; the nearest
    // point still follows it. The first event of a drag that is near no point adds one under the
    // pointer, which later events then find close by.
    if (dragging && m_opacityDragging && nearest >= 0) {
      SetDraggingMode(true);
      m_transferFunction->SetOpacityPointPosition(nearest, u);
      m_transferFunction->SetOpacityPointOpacity(nearest, v);
    } else if (dragging && !m_opacityDragging && !m_removeOpacityMode) {
      m_transferFunction->AddOpacityPoint(v, u);
    }
  } else {
    // The distance started at 1000, so being below 0.1 means a nearest point exists. In removal
    // mode nothing happens until release, which deletes that point and ends the mode.
    if (!m_removeOpacityMode) {
      SetDraggingMode(dragging);
      m_transferFunction->SetOpacityPointPosition(nearest, u);
      m_transferFunction->SetOpacityPointOpacity(nearest, v);
    } else if (!dragging) {
      m_transferFunction->RemoveOpacityPoint(nearest);
      m_removeOpacityMode = false;
      Visible(Find("RemoveOpacityAnchorLabel"), false);
    }
    // Moves are drawn at once; sharing waits for the release.
    Apply(!dragging);
  }
  // Stored last, as the branches above need to know whether the previous event was already part of
  // a drag.
  m_opacityDragging = dragging;
}

// Clears the page during a drag so that the histogram and the colour slider remain, and brings the
// rest back afterwards. It walks down from the background through the body to the menu, hiding at
// each level the siblings of the widget to keep.
void TransferFunctionMenuState::SetDraggingMode(bool dragging) {
  if (!m_root) return;
  const glm::vec4 clear(0.0f);
  const auto others = [&](GUIWidget* parent, const char* keep) {
    if (!parent) return;
    for (GUIWidget* child : parent->GetChildren())
      if (child->GetName() != keep) child->SetVisible(!dragging);
  };
  GUIWidget* background = Find("Background");
  // The background may be the document's root itself.
  if (!background && m_root->GetName() == "Background") background = m_root;
  if (background) {
    others(background, "body");
    background->GetRenderProxy().SetColor(
        dragging ? clear : GUILoader::GetInstance().GetColorVariable("Background"));
  }
  if (GUIWidget* body = Find("body")) {
    others(body, "TransferFunctionMenu");
    body->GetRenderProxy().SetColor(clear);
  }
  // At the end of a drag the loops above show every sibling again, also those that should stay
  // hidden. The submenus, the preset options and the removal label are therefore set once more
  // from the page's own state.
  Visible(Find("TransferFunctionColorMenu"), false);
  Visible(Find("TransferFunctionPresetMenu"), false);
  if (GUIWidget* options = Find("PresetOptions"))
    for (GUIWidget* child : options->GetChildren()) child->SetVisible(!m_presetName.empty());
  GUIWidget* menu = Find("TransferFunctionMenu");
  others(menu, "TransferFunctionHistogram");
  // The menu's loop hid the slider together with the other siblings; it follows the histogram
  // instead, so it stays in sight while its handles are dragged.
  if (GUIWidget* histogram = Find("TransferFunctionHistogram"))
    Visible(Find("ColorSlider"), histogram->IsVisible());
  Visible(Find("RemoveOpacityAnchorLabel"), m_removeOpacityMode);
  // View 4 is the one SetTool treats as the right hand's tool menu; it makes room during the drag
  // together with view 1.
  if (VirtualDisplay* display = m_owner->GetVirtualDisplay()) {
    display->SetViewVisible(1, !dragging);
    display->SetViewVisible(4, !dragging);
  }
}

// ---- Colour menu ----

glm::vec3 TransferFunctionMenuState::HueColor(float h) {
  // Turns a hue in degrees into a fully saturated colour: the sector of 60 degrees selects which
  // channels are full and empty, and x is the remaining one. For 90, the sector is 1 and x = 1 -
  // |1.5 - 1| = 0.5, giving (0.5, 1, 0).
  int s = 0;
  for (int k = 5; k >= 1; --k)
    if (h > 60.0f * static_cast<float>(k)) {
      s = k;
      break;
    }
  const float x = 1.0f - std::fabs(std::fmod(h / 60.0f, 2.0f) - 1.0f);
  switch (s) {
    case 0: return {1.0f, x, 0.0f};
    case 1: return {x, 1.0f, 0.0f};
    case 2: return {0.0f, 1.0f, x};
    case 3: return {0.0f, x, 1.0f};
    case 4: return {x, 0.0f, 1.0f};
    // Sector 5, above 300 degrees. At 360, x is 0 and the result is red again, the same as at 0.
    default: return {1.0f, 0.0f, x};
  }
}

// Swaps the main menu for the colour menu or back; edit selects between changing an existing stop
// and adding a new one, and needs m_editColorIndex set beforehand.
void TransferFunctionMenuState::SetColorMenu(bool open, bool edit) {
  if (!m_root) return;
  Visible(Find("TransferFunctionColorMenu"), open);
  ActivateChildren(Find("ColorMenuBackground"), open);
  ActivateChildren(Find("EditSliderButtons"), open);
  GUIWidget* menu = Find("TransferFunctionMenu");
  Visible(menu, !open);
  ActivateChildren(menu, !open);
  // The anchors' buttons lie too deep for ActivateChildren, so they are switched one by one.
  if (GUIWidget* bar = Find("ColorSlider"))
    for (GUIWidget* anchor : bar->GetChildren())
      if (GUIWidget* button = anchor->FindChild("SliderButton")) button->SetActive(!open);
  // Closing leaves m_pickedColor alone: OnEvent closes the menu first and uses the colour
  // afterwards.
  if (!open) return;
  // Each opening starts from red, which agrees with the hue slider set to 0 below.
  m_pickedColor = glm::vec3(1.0f, 0.0f, 0.0f);
  GUIWidget* picker = Find("ColorPicker");
  // The square's shader takes the hue as the widget's colour.
  if (picker) picker->GetRenderProxy().SetColor(glm::vec4(m_pickedColor, 1.0f));
  if (GUIWidget* cursor = Find("ColorPickerCursor"); cursor && picker) {
    const glm::vec2 c = picker->GetCentre(), h = picker->GetHalfSize();
    // The upper right corner of the square, 0.02 inside its edges, which is the same margin
    // dragColor keeps.
    PlaceAt(cursor, c + h - 0.02f);
    cursor->SetActive(false);
  }
  if (auto* hue = dynamic_cast<Slider*>(Find("HueSlider"))) hue->SetValue(0.0f);
  if (GUIWidget* preview = Find("ColorPreview"))
    preview->GetRenderProxy().SetColor(glm::vec4(m_pickedColor, 1.0f));
  Visible(Find("EditColorPreview"), edit);
  Visible(Find("EditColorLabels"), edit);
  // The edit buttons were switched on for any opening above; here they are limited to editing, and
  // the add button to the opposite case.
  Visible(Find("EditSliderButtons"), edit);
  ActivateChildren(Find("EditSliderButtons"), edit);
  if (GUIWidget* add = Find("AddButton")) {
    add->SetVisible(!edit);
    add->SetActive(!edit);
  }
  // Shows the stop's present colour, read from its anchor, next to the newly picked one.
  if (edit)
    if (GUIWidget* bar = Find("ColorSlider"))
      if (GUIWidget* anchor = bar->FindChild(std::to_string(m_editColorIndex)))
        if (GUIWidget* background = anchor->FindChild("SliderButtonBackground"))
          if (GUIWidget* preview = Find("EditColorPreview"))
            preview->GetRenderProxy().SetColor(background->GetRenderProxy().GetColor());
}

// Takes the colour from the rendered page: the document point becomes a pixel of the display's
// frame buffer 0, which is read back. The preview and m_pickedColor follow.
void TransferFunctionMenuState::PickColor(const glm::vec2& cursor) {
  VirtualDisplay* display = m_owner->GetVirtualDisplay();
  if (!display || !m_root) return;
  const glm::vec2 half = m_root->GetHalfSize();
  if (half.x <= 0.0f || half.y <= 0.0f) return;
  // The document is centred on the origin, so -half to +half maps to 0 to 1. With a half width of
  // 0.5, x = 0.25 gives 0.75, or pixel 750 of 1000.
  const float u = (cursor.x + half.x) / (2.0f * half.x);
  const float v = (cursor.y + half.y) / (2.0f * half.y);
  SB::FBO* target = display->GetFrameBuffer(0);
  const GUISurface surface = display->GetSurface(0);
  if (!target || surface.widthPixels <= 0 || surface.heightPixels <= 0) return;
  // A fraction of exactly 1 would land one pixel past the edge.
  const int x = std::clamp(static_cast<int>(static_cast<float>(surface.widthPixels) * u), 0,
                           surface.widthPixels - 1);
  const int y = std::clamp(static_cast<int>(static_cast<float>(surface.heightPixels) * v), 0,
                           surface.heightPixels - 1);
  float rgb[3] = {0.0f, 0.0f, 0.0f};
  target->BindRead();
  glReadPixels(x, y, 1, 1, GL_RGB, GL_FLOAT, rgb);
  target->Unbind();
  m_pickedColor = glm::vec3(rgb[0], rgb[1], rgb[2]);
  if (GUIWidget* preview = Find("ColorPreview"))
    preview->GetRenderProxy().SetColor(glm::vec4(m_pickedColor, 1.0f));
}

// ---- Presets ----

void TransferFunctionMenuState::ShowPresetMessage(const std::string& message) {
  m_presetMessage = message;
  // The text can contain a preset's name, so it is passed as an argument; a percent sign in it
  // would otherwise be read as a format.
  Print(LOG_WARNING, "%s", message.c_str());
  if (HUD* hud = GetCore() ? GetCore()->GetHUD() : nullptr) hud->ShowMessage(message, 4000);
}

void TransferFunctionMenuState::LoadPresetFile() {
  // Gives m_presets the user's file as a path and the factory file as a function that reads it
  // from the resources.
  const auto user = SB::FileSystem::GetAbsolutePath(kUserPresets, SB::Location::ProgramData);
  // The factory file is a resource: in the archive or a resource folder.
  const auto defaults = [](std::string& text, std::string& error) {
    SB::FileHandle file = SB::FileSystem::OpenFile(kDefaultPresets);
    if (!file.Valid()) {
      error = "it is not among the resources";
      return false;
    }
    text.resize(file.GetSize());
    size_t read = 0;
    // A short read counts as failure, while an empty file is accepted as empty text.
    if (!text.empty() && (!file.Read(text.data(), text.size(), &read) || read != text.size())) {
      error = "it could not be read";
      return false;
    }
    return true;
  };
  m_presets.Load(std::filesystem::path(user.string()), defaults, kDefaultPresets);
  // The user is told and the page still opens, with whatever presets the store offers.
  if (m_presets.IsDamaged())
    ShowPresetMessage("The preset file cannot be read; it is kept as it is.");
}

// Counterpart of SetColorMenu for the preset list: one of the two menus is shown, and the slider's
// anchor buttons are inactive while the list is open.
void TransferFunctionMenuState::SetPresetMenu(bool open) {
  if (!m_root) return;
  ActivateChildren(Find("PresetWindow"), open);
  Visible(Find("TransferFunctionPresetMenu"), open);
  GUIWidget* menu = Find("TransferFunctionMenu");
  Visible(menu, !open);
  ActivateChildren(menu, !open);
  if (GUIWidget* bar = Find("ColorSlider"))
    for (GUIWidget* anchor : bar->GetChildren())
      if (GUIWidget* button = anchor->FindChild("SliderButton")) button->SetActive(!open);
  // The options depend on the preset name, so callers set m_presetName before closing this menu.
  if (!open)
    if (GUIWidget* options = Find("PresetOptions"))
      for (GUIWidget* child : options->GetChildren()) child->SetVisible(!m_presetName.empty());
}

// Replaces the buttons in the preset window by those of one page, counted from 0. A page beyond
// the last name leaves the window empty.
void TransferFunctionMenuState::ShowPresetPage(int page) {
  GUIWidget* window = Find("PresetWindow");
  if (!window) return;
  // The old buttons are only queued and stay in the window until Update removes them; the new ones
  // are added beside them.
  for (GUIWidget* child : window->GetChildren()) m_removedWidgets.push_back(child);
  const std::vector<std::string> names = m_presets.Names();
  const int first = page * kPresetsPerPage;
  const int end = std::min(static_cast<int>(names.size()), first + kPresetsPerPage);
  // Each button starts 0.17 below the one before, so the third sits at 0.34.
  for (int i = first; i < end; ++i)
    AddPresetButton(names[static_cast<size_t>(i)], 0.17f * static_cast<float>(i - first));
  if (SB::EventManager* events = IState::GetEventManager()) window->RegisterListeners(events, 1);
}

void TransferFunctionMenuState::AddPresetButton(const std::string& name, float top) {
  GUIWidget* window = Find("PresetWindow");
  GUIWidget* clone = m_presetButtonTemplate ? m_presetButtonTemplate->Clone() : nullptr;
  // As with the anchors, the wanted widget is taken out of the clone and the remainder deleted.
  GUIWidget* button = clone ? clone->RemoveChildByName("Button") : nullptr;
  delete clone;
  if (!window || !button) {
    delete button;
    return;
  }
  button->SetAnchor(AnchorTerm::TOP, AnchorTerm::ABS, top);
  button->SetName(name);
  if (auto* b = dynamic_cast<Button*>(button)) {
    // The argument returns to OnEvent as the name of the preset to read.
    b->SetAction("applyPreset");
    b->SetArgument(name);
  }
  LabelText(button->FindChild("ButtonLabel"), name);
  window->AddChild(button);
  if (SB::EventManager* events = IState::GetEventManager()) button->RegisterListeners(events, 1);
}

// Loads the user's or the factory version of a preset into the function. If it cannot be read, a
// message appears and the present points stay; the anchors and shaders are the caller's to
// refresh.
bool TransferFunctionMenuState::ReadPreset(const std::string& name, bool fromDefaults) {
  TransferFunctionPreset preset;
  if (!m_presets.Read(name, fromDefaults, preset)) {
    ShowPresetMessage("The preset \"" + name + "\" cannot be read; it is skipped.");
    return false;
  }
  if (m_transferFunction) m_transferFunction->SetPoints(preset.colors, preset.opacities);
  return true;
}

// Stores the function's present stops and points under the name. A failure is reported with the
// store's own reason.
bool TransferFunctionMenuState::SavePreset(const std::string& name) {
  if (!m_transferFunction) return false;
  TransferFunctionPreset preset;
  preset.colors = m_transferFunction->GetColors();
  preset.opacities = m_transferFunction->GetOpacities();
  std::string error;
  if (!m_presets.Save(name, preset, error)) {
    ShowPresetMessage("The preset was not saved: " + error);
    return false;
  }
  return true;
}

// ---- Actions ----

void TransferFunctionMenuState::OnEvent(const GUIAction& e) {
  // Other menus' actions arrive here too, given the wide listener mask; names that match no branch
  // are ignored.
  if (!m_transferFunction || !m_root) return;
  const std::string& a = e.action;
  if (a == "transferFunction_exit") {
    GUIWidget* menu = Find("TransferFunctionMenu");
    // Exit leaves the page only from the main menu. From the colour or preset menu it goes back to
    // the main menu.
    if (menu && menu->IsVisible()) {
      Close();
    } else {
      SetColorMenu(false, false);
      SetPresetMenu(false);
    }
  } else if (a == "dragHistogram") {
    GUIWidget* histogram = Find("TransferFunctionHistogram");
    if (!histogram) return;
    const glm::vec4 r = RectOf(histogram);
    // A histogram that has no size yet would make the divisions below meaningless.
    if (r.z <= 0.0f || r.w <= 0.0f) return;
    // Document coordinates become fractions of the histogram: with its left at -0.4 and a width of
    // 0.8, x = 0 gives 0.5.
    DragOpacity(glm::vec2((e.x - r.x) / r.z, (e.y - r.y) / r.w), e.active);
    // Locked while the pointer drags and released with the event that ends the drag.
    m_transferFunction->SetLocked(e.active);
    if (GUIWidget* window = Find("PresetWindow")) {
      window->SetActive(false);
      ActivateChildren(window, false);
    }
  } else if (a == "colorSliderChange") {
    OnColorSliderChange(e);
  } else if (a == "removeOpacityAnchor") {
    // With no points there is nothing to remove, so the mode is not entered.
    if (m_transferFunction->GetOpacities().empty()) return;
    m_removeOpacityMode = !m_removeOpacityMode;
    Visible(Find("RemoveOpacityAnchorLabel"), m_removeOpacityMode);
  } else if (a == "openColorMenu") {
    SetColorMenu(true, false);
  } else if (a == "openEditColorMenu") {
    // Set before the menu opens, because SetColorMenu looks up the anchor by this number.
    m_editColorIndex = std::atoi(e.argument.c_str());
    SetColorMenu(true, true);
  } else if (a == "closeMenu") {
    SetColorMenu(false, false);
    SetPresetMenu(false);
  } else if (a == "dragColor") {
    GUIWidget* picker = Find("ColorPicker");
    if (!picker) return;
    // The cursor stays 0.02 inside the square: a half size of 0.3 allows 0.28 either way. The
    // floor of zero keeps the clamp's lower bound from passing its upper one on a very small
    // picker.
    const glm::vec2 c = picker->GetCentre(), h = glm::max(picker->GetHalfSize() - 0.02f, 0.0f);
    const glm::vec2 point = glm::clamp(glm::vec2(e.x, e.y), c - h, c + h);
    if (VirtualDisplay* display = m_owner->GetVirtualDisplay()) display->HideCursor(e.pointer);
    if (GUIWidget* cursor = Find("ColorPickerCursor")) PlaceAt(cursor, point);
    PickColor(point);
  } else if (a == "slide_hue") {
    if (GUIWidget* picker = Find("ColorPicker"))
      picker->GetRenderProxy().SetColor(glm::vec4(HueColor(e.x), 1.0f));
    // The cursor stays where it is when the hue changes; the colour is picked again at its centre.
    if (GUIWidget* cursor = Find("ColorPickerCursor")) PickColor(cursor->GetCentre());
  } else if (a == "addColor" || a == "editColor" || a == "removeColor") {
    SetColorMenu(false, false);
    // The function receives linear colours, while the widgets show the picked one: a channel of
    // 0.5 is stored as about 0.218.
    const glm::vec3 linear = glm::pow(m_pickedColor, glm::vec3(2.2f));
    if (a == "addColor") {
      m_transferFunction->AddColorPoint(linear);
      // The new anchor takes the next number and starts at the right end of the slider.
      AddColorAnchor(m_pickedColor, 1.0f);
    } else if (a == "editColor") {
      // Neither order nor position changes, so the anchor is recoloured in place without a
      // rebuild.
      m_transferFunction->SetColorPointColor(m_editColorIndex, linear);
      if (GUIWidget* bar = Find("ColorSlider"))
        if (GUIWidget* anchor = bar->FindChild(std::to_string(m_editColorIndex)))
          if (GUIWidget* background = anchor->FindChild("SliderButtonBackground"))
            background->GetRenderProxy().SetColor(glm::vec4(m_pickedColor, 1.0f));
    } else {
      m_transferFunction->RemoveColorPoint(m_editColorIndex);
      GUIWidget* bar = Find("ColorSlider");
      if (bar)
        if (GUIWidget* anchor = bar->FindChild(std::to_string(m_editColorIndex)))
          DropColorAnchor(bar, anchor, m_editColorIndex);
      // Closes the gap in the numbering. With anchors 0 to 3 and number 1 removed, 2 becomes 1 and
      // 3 becomes 2; going upwards, each new name is already free. The button's argument changes
      // too, or a later press would edit the wrong stop.
      for (int n = m_editColorIndex + 1; n < m_colorAnchorCount && bar; ++n)
        if (GUIWidget* anchor = bar->FindChild(std::to_string(n))) {
          anchor->SetName(std::to_string(n - 1));
          if (auto* button = dynamic_cast<Button*>(anchor->FindChild("SliderButton")))
            button->SetArgument(std::to_string(n - 1));
        }
      // The count falls only if the index named an existing anchor.
      if (m_editColorIndex >= 0 && m_editColorIndex < m_colorAnchorCount) --m_colorAnchorCount;
    }
    Apply(true);
  } else if (a == "openPresetMenu") {
    SetPresetMenu(true);
  } else if (a == "applyPreset") {
    ReadPreset(e.argument, false);
    // Remembered for savePreset and applyDefaultPreset, which work on this name instead of an
    // argument. It is set before SetPresetMenu, which shows the options by it.
    m_presetName = e.argument;
    // The stops were exchanged as a whole, so the old anchors no longer match them.
    RebuildColorAnchors();
    Apply(true);
    SetPresetMenu(false);
    if (GUIWidget* options = Find("PresetOptions")) {
      Visible(options, true);
      ActivateChildren(options, true);
    }
  } else if (a == "applyDefaultPreset") {
    // Takes the factory version of the preset currently chosen.
    ReadPreset(m_presetName, true);
    RebuildColorAnchors();
    Apply(true);
  } else if (a == "clearPreset") {
    m_presetName.clear();
    // Without colour stops, Apply sends a white table that keeps the raster's alpha.
    m_transferFunction->SetPoints({}, {});
    RebuildColorAnchors();
    Apply(true);
    if (GUIWidget* options = Find("PresetOptions")) {
      Visible(options, false);
      ActivateChildren(options, false);
    }
  } else if (a == "savePreset") {
    SavePreset(m_presetName);
  } else if (a == "previousPresetPage") {
    if (m_presetPage >= 1) ShowPresetPage(--m_presetPage);
  } else if (a == "nextPresetPage") {
    const int count = static_cast<int>(m_presets.Count());
    // Counting from 0, the last page is (count - 1) divided by the page size. If a page held five,
    // ten presets would give 9 / 5 = 1, so two pages and no empty third one.
    const int last = count > 0 ? (count - 1) / kPresetsPerPage : 0;
    if (m_presetPage < last) ShowPresetPage(++m_presetPage);
  }
}
