/*
 * Drives a hand-held tablet in VR: a GUI document is laid out and drawn into an off-screen buffer,
 * whose colour texture becomes the screen of a 3D model that follows a grabbable handle. Init must
 * succeed before the tablet can be shown; after that, Update lays the menu out, PreDrawGUI renders
 * it and Draw submits the model. A controller ray becomes a normalised hit, which the cursor
 * methods turn into GUI events and, on the Whiteboard tab, into strokes. Strokes are painted by a
 * compute program, directly when offline or from the session's shared list when connected.
 */
#include "VirtualDisplay/Tablet.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <glm/gtc/type_ptr.hpp>
#include <pugixml.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/RoomManager.h"
#include "Foundation/ROIManager/ROIManager.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/Histogram.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/RadioButton.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBScene/SBSceneReader.h"
#include "SBFramework/SBScene/SBShape.h"
#include "SBFramework/SBShader/SBShader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "StateSync/WorldState.h"
#include "platform/SBGL.h"
#include "supplemental-display/SupplementalFileManager.h"

namespace {

using SB::Records::WhiteboardStroke;

// The names are also prefixes of widget names ("HistogramTab", "HistogramTabLabel",
// "HistogramContent"), and their order is that of m_activeTabIndex, which Update compares with the
// loop index. A new or reordered tab has to change in SelectTab as well.
const char* const kTabNames[3] = {"Histogram", "Colocalization", "Whiteboard"};
// The margins are in the same units as kTabletSize, before the handle's scale. They cut the
// pointable area down to 0.46 - 2 * 0.0225 = 0.415 by 0.32 - 2 * 0.01 = 0.30.
constexpr float kMarginU = 0.0225f;
constexpr float kMarginV = 0.01f;
constexpr glm::vec3 kTabletSize{0.46f, 0.03f, 0.32f};
constexpr int kConnected = 2;
constexpr GLuint kBoardImageUnit = 0;

// Every pointer event of the tablet carries only its own bit.
template <class Event>
void SendToTablet(Core* core, const Event& event) {
  // Without a core or an event manager the event is dropped silently, so the cursor methods need
  // no check of their own.
  if (core && core->GetEventManager())
    core->GetEventManager()->GetChannel<Event>().Dispatch(event, Tablet::kEventMask);
}

// The GUI loader builds what it could read of a document that breaks off;
// the tablet wants the whole of its own. Empty when it parses.
std::string DocumentFault(const std::string& path) {
  SB::FileHandle handle =
      SB::FileSystem::OpenFile(path, SB::IFile::FILE_READ, SB::Location::Resources);
  if (!handle.Valid()) return "missing";
  // Only the bytes from the handle's current position to the end are read. An empty remainder is
  // still given to the parser, which reports a document without a root element as a fault, so an
  // empty file does not pass as good.
  const size_t size = handle.GetSize();
  const size_t start = handle.Tell();
  std::string bytes(size > start ? size - start : 0, '\0');
  if (!bytes.empty()) handle.Read(bytes.data(), bytes.size());
  pugi::xml_document document;
  const pugi::xml_parse_result parsed = document.load_buffer(bytes.data(), bytes.size());
  if (parsed) return "";
  return std::string(parsed.description()) + " at byte " + std::to_string(parsed.offset);
}

// The first n characters of the "%f" rendering.
std::string FixedPrefix(double value, size_t n) {
  char text[64];
  // The text is cut, not rounded: 12.3456 prints as "12.345600", and n = 5 gives "12.34". The
  // decimal point counts as one of the n characters, so larger values show fewer decimals.
  std::snprintf(text, sizeof(text), "%f", value);
  return std::string(text).substr(0, n);
}

}  // namespace

// The frame buffer object exists from construction on but gets its size in Init, so the other
// methods can ask for its size without a null check.
Tablet::Tablet(Core* core) : m_core(core), m_frameBuffer(std::make_unique<SB::FBO>()) {}

// Undoes what Init registered. Each step checks its own object, because Init may have stopped
// before the menu or the handle existed, or may never have run.
Tablet::~Tablet() {
  if (m_menu) m_menu->DetachEvents();
  if (m_core && m_core->GetEventManager())
    m_core->GetEventManager()->RemoveListener<SB::BasicEvents::GUIAction>(this);
  if (m_core && m_core->GetObjectScene() && m_handle)
    m_core->GetObjectScene()->RemoveObject(m_handle, "Default");
}

bool Tablet::Init(const glm::ivec2& size, const glm::ivec2& dpi) {
  SB::SceneReader reader;
  reader.SetMaterialFactory(m_core ? m_core->GetMaterialFactory() : nullptr);
  m_modelRoot.reset(reader.Load("models/Tablet/Tablet.bdae", 0));
  m_modelRoot->UpdateMaterials(true);

  m_dpi = dpi;
  m_frameBuffer->Init(size.x, size.y, false, true, false, true);
  // The listener is registered before the menu is loaded and stays registered when loading fails.
  // OnEvent returns at once without a menu, and the destructor removes the listener in either
  // case.
  if (m_core && m_core->GetEventManager())
    m_core->GetEventManager()->AddListener<SB::BasicEvents::GUIAction>(this, 0x7FFFFFFFFFFFFFFFull);

  const std::string fault =
      DocumentFault(GUILoader::GetInstance().GetResourcePath() + "TabletMenu.xml");
  // The loader runs only on a document that parsed to its end. A null menu is the lasting sign of
  // a disabled tablet: Update, PreDrawGUI, OnEvent and SetIsVisible all test it.
  if (fault.empty()) m_menu.reset(GUILoader::GetInstance().LoadDOC("TabletMenu.xml"));
  if (!m_menu) {
    Print(LOG_ERROR, "Tablet: \"TabletMenu.xml\" could not be read (%s); the tablet is disabled",
          fault.empty() ? "no body" : fault.c_str());
    return false;
  }
  const std::vector<std::string> options = {"#1", "#2", "#3", "#4"};
  for (const char* group : {"coloc_1_radio_button", "coloc_2_radio_button"})
    if (auto* radio = FindAs<RadioButton>(group))
      radio->SetItems(glm::ivec2(1, 4), 0, options, glm::vec4(-1.0f));
  // The menu listens with the same mask that SendToTablet dispatches with. If the two differed,
  // the pointer events of CursorDown, CursorUp and CursorMove would no longer reach the widgets.
  if (m_core && m_core->GetEventManager())
    m_menu->AttachEvents(m_core->GetEventManager(), kEventMask);

  // SelectTab shows one panel but hides none, so ResetTabs has to come first. Without it the panel
  // of the former tab would stay visible under the new one.
  ResetTabs();
  SelectTab("Histogram");

  // The handle is created only after the menu loaded, so it stays null on a failed Init; this is
  // why the transform and pointing methods test it. It starts hidden, and Update copies m_visible
  // to it.
  m_handle = std::make_shared<InteractiveCuboid>();
  if (m_core && m_core->GetObjectScene()) m_core->GetObjectScene()->AddObject(m_handle, "Default");
  m_handle->SetSize(kTabletSize);
  m_handle->m_isVisible = false;

  m_quad = std::make_unique<SB::QuadShape>();
  SB::Shape::Rebuild(m_quad.get(), glm::vec2(0.0f), glm::vec2(1.0f));
  m_laserTexture = SB::TextureManager::GetInstance().GetTexture("LaserPointer.pvr");
  m_spriteShader =
      SB::ShaderManager::GetInstance().GetShader("SpriteTextured.vs", "SpriteTextured.fs");
  if (m_spriteShader && m_spriteShader->IsValid()) {
    // Uniform values go to the program in use, so Use comes before them. The sampler is set to
    // unit 0, the unit to which DrawCursors binds the laser texture.
    m_spriteShader->Use();
    const glm::mat4 identity(1.0f);
    const SB::Shader::Uniform wvp = m_spriteShader->GetUniform("u_WVP");
    const SB::Shader::Uniform texture = m_spriteShader->GetUniform("u_texture");
    const SB::Shader::Uniform focus = m_spriteShader->GetUniform("u_focus");
    if (wvp.location >= 0) glUniformMatrix4fv(wvp.location, 1, GL_FALSE, &identity[0][0]);
    if (texture.location >= 0) glUniform1i(texture.location, 0);
    if (focus.location >= 0) glUniform1f(focus.location, 0.0f);
  }

  // The board needs compute programs and image stores (GL 4.3) and texture
  // read-back by name (4.5); without them only its tab goes.
  GLint major = 0, minor = 0;
  glGetIntegerv(GL_MAJOR_VERSION, &major);
  glGetIntegerv(GL_MINOR_VERSION, &minor);
  // Stays null below OpenGL 4.5, where the shader is not even requested. CreateWhiteboard runs
  // only for a valid program, and m_whiteboardProgram is set only when both succeeded, so the
  // other board methods can take a non-null program as proof that the texture and the raster
  // exist.
  SB::Shader* program = nullptr;
  if (major > 4 || (major == 4 && minor >= 5))
    program = SB::ShaderManager::GetInstance().GetShader("Whiteboard.cs");
  if (program && program->IsValid() && CreateWhiteboard(kWhiteboardSize)) {
    m_whiteboardProgram = program;
  } else {
    Print(LOG_ERROR,
          "Tablet: the whiteboard needs OpenGL 4.5 with compute programs (this context has "
          "%d.%d); the Whiteboard tab is disabled",
          major, minor);
    if (auto* tab = FindAs<Button>("WhiteboardTab")) tab->SetEnabled(false);
  }
  return true;
}

// Builds the board twice: as a texture the compute program paints and the widget shows, and as a
// raster of the same size in main memory, into which WhiteboardUpdate reads the texture back.
// Returns false for an empty size or when the raster could not be made; Init then turns the tab
// off.
bool Tablet::CreateWhiteboard(const glm::ivec2& size) {
  if (size.x <= 0 || size.y <= 0) return false;
  SB::TexturePtr texture = SB::Texture::Create();
  glBindTexture(GL_TEXTURE_2D, texture->GetName());
  // Fixed storage with a single level. Its contents are undefined until they are written, so the
  // clear below has to come before the first draw.
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGBA8, size.x, size.y);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  // An empty board is white.
  const GLubyte white[4] = {255, 255, 255, 255};
  glClearTexImage(texture->GetName(), 0, GL_RGBA, GL_UNSIGNED_BYTE, white);
  glBindTexture(GL_TEXTURE_2D, 0);
  texture->SetSize(size.x, size.y);
  m_whiteboardTexture = texture;
  m_whiteboardSize = size;
  m_boardRaster = Raster::ConstructEmpty(Raster::RGBA8, glm::ivec3(size.x, size.y, 1));
  if (GUIWidget* board = Find("Whiteboard")) {
    if (const auto& material = board->GetRenderProxy().GetMaterial())
      material->SetTexture(0, m_whiteboardTexture);
    // Row 0 of the board is its top edge, under the tab row (a higher
    // pointer gives a lower row), so the quad shows the texture upside down.
    board->GetRenderProxy().SetUVOffset(glm::vec2(0.0f, 1.0f));
    board->GetRenderProxy().SetUVTiling(glm::vec2(1.0f, -1.0f));
  }
  return m_boardRaster.Valid();
}

// ---------------------------------------------------------------------------
// Widgets

GUIWidget* Tablet::Find(const std::string& name) {
  // Returns null without a menu or for an unknown name, so callers must test the result. A missing
  // name is logged once and remembered in m_reportedMissing; Update looks up the tabs every frame
  // and would otherwise repeat the warning each time.
  GUIWidget* widget = m_menu ? m_menu->FindChild(name) : nullptr;
  if (!widget && m_menu &&
      std::find(m_reportedMissing.begin(), m_reportedMissing.end(), name) ==
          m_reportedMissing.end()) {
    m_reportedMissing.push_back(name);
    Print(LOG_WARNING, "Tablet: \"TabletMenu.xml\" has no widget \"%s\"", name.c_str());
  }
  return widget;
}

template <class T>
T* Tablet::FindAs(const std::string& name) {
  GUIWidget* widget = Find(name);
  // A widget of another class gives null, like a missing one. The warning shares the list used by
  // Find, so one name yields at most one message from the two methods together.
  T* typed = dynamic_cast<T*>(widget);
  if (widget && !typed &&
      std::find(m_reportedMissing.begin(), m_reportedMissing.end(), name) ==
          m_reportedMissing.end()) {
    m_reportedMissing.push_back(name);
    Print(LOG_WARNING, "Tablet: the widget \"%s\" of \"TabletMenu.xml\" has another class",
          name.c_str());
  }
  return typed;
}

void Tablet::SetLabel(const std::string& name, const std::string& text) {
  if (auto* label = FindAs<Label>(name)) label->SetText(text);
}

void Tablet::SetWidgetColor(GUIWidget* widget, const std::string& variable) {
  if (widget)
    widget->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable(variable));
}

void Tablet::ResetTabs() {
  for (const char* tab : kTabNames) {
    if (GUIWidget* content = Find(std::string(tab) + "Content")) {
      content->SetVisible(false);
      content->MarkLayoutDirty();
    }
  }
  // Writing the plain name also removes the bold markup that SelectTab put on the label of the tab
  // selected before.
  for (const char* tab : kTabNames) SetLabel(std::string(tab) + "TabLabel", tab);
}

// Expects one of kTabNames and ResetTabs called beforehand. A name other than Colocalization or
// Histogram ends in the last branch and counts as index 2, the whiteboard. For Colocalization it
// also loads the project's channel pair into the radio groups and starts the calculation.
void Tablet::SelectTab(const std::string& name) {
  m_activeTabName = name;
  GUIWidget* tab = Find(name + "Tab");
  SetWidgetColor(tab, "Background");
  if (GUIWidget* label = tab ? tab->FindChild(name + "TabLabel") : nullptr)
    if (auto* text = dynamic_cast<Label*>(label)) text->SetText("<b>" + name + "</b>");
  if (GUIWidget* content = Find(name + "Content")) {
    content->SetVisible(true);
    content->MarkLayoutDirty();
  }
  if (name == "Colocalization") {
    m_activeTabIndex = 1;
    auto* first = FindAs<RadioButton>("coloc_1_radio_button");
    auto* second = FindAs<RadioButton>("coloc_2_radio_button");
    VoxelProject* project = m_core ? m_core->GetCurrentProject() : nullptr;
    const int channels = project ? project->GetChannelCount() : 0;
    // Colocalisation compares two channels, so with fewer, or without a project, all four options
    // of both groups are disabled and nothing is calculated.
    if (project && channels > 1) {
      glm::ivec2 chosen(0, 1);
      if (project->GetROIManager()) chosen = project->GetROIManager()->GetColocChannels();
      if (first) first->SetSelectedIndex(chosen.x);
      if (second) second->SetSelectedIndex(chosen.y);
      // Each group always holds four options, and those without a channel are disabled: 3 channels
      // disable 4 - 3 = 1. With 6 channels the min gives 4 - 4 = 0, where 4 - 6 would be a
      // negative count.
      for (RadioButton* group : {first, second})
        if (group) group->SetDisabledCount(4 - std::min(channels, 4));
      project->CalculateColoc();
    } else {
      for (RadioButton* group : {first, second})
        if (group) group->SetDisabledCount(4);
    }
  } else if (name == "Histogram") {
    m_activeTabIndex = 0;
  } else {
    m_activeTabIndex = 2;
  }
}

// Runs after a click on either statistics tab, even when the colocalisation tab was refused for
// lack of channels. The room's display state is set to 0 only while the supplemental file manager
// has no display image name; otherwise it is left alone.
void Tablet::AfterStatisticsTab() {
  SupplementalFileManager* files = m_core ? m_core->GetSupplementalFileManager() : nullptr;
  if (files && files->GetDisplayImageName().empty() && m_core->GetRoom())
    m_core->GetRoom()->SetDisplayState(0);
}

// `group` is 0 for the first and 1 for the second channel of the pair. The core and its current
// project must exist; OnEvent, the caller, has checked both.
void Tablet::SelectColocChannel(int group, const std::string& value) {
  // The value comes from the document's options; anything but a channel
  // index 0 to 3 is refused.
  errno = 0;
  char* end = nullptr;
  const long channel = std::strtol(value.c_str(), &end, 10);
  // Each test catches another kind of input: errno a number too large for long, end == start a
  // text without digits, *end trailing characters such as in "2x". strtol does not reset errno on
  // success, which is why it is cleared first.
  if (value.empty() || errno != 0 || end == value.c_str() || *end != '\0' || channel < 0 ||
      channel > 3) {
    Print(LOG_WARNING, "Tablet: colocalisation channel \"%s\" ignored (not a channel 0 to 3)",
          value.c_str());
    return;
  }
  VoxelProject* project = m_core->GetCurrentProject();
  if (project->GetROIManager())
    project->GetROIManager()->SetColocChannels(group, static_cast<int>(channel));
  project->CalculateColoc();
  // The previous project takes over the same choice, but only the current one is recalculated. The
  // comparison avoids setting the channels twice when both are the same project.
  VoxelProject* previous = m_core->GetPreviousProject();
  if (previous && previous != project && previous->GetROIManager())
    previous->GetROIManager()->SetColocChannels(group, static_cast<int>(channel));
}

void Tablet::OnEvent(const SB::BasicEvents::GUIAction& action) {
  if (!m_menu || !m_core || !m_core->GetCurrentProject()) return;
  const std::string& name = action.action;
  if (name == "histogramTab") {
    ResetTabs();
    SelectTab("Histogram");
    AfterStatisticsTab();
  } else if (name == "colocalizationTab") {
    // With a single channel the click leaves the current tab as it is, because ResetTabs is
    // skipped along with SelectTab.
    if (m_core->GetCurrentProject()->GetChannelCount() > 1) {
      ResetTabs();
      SelectTab("Colocalization");
    }
    AfterStatisticsTab();
  } else if (name == "whiteboardTab") {
    if (!m_whiteboardProgram) return;
    ResetTabs();
    SelectTab("Whiteboard");
  } else if (name == "select_coloc_1" || name == "select_coloc_2") {
    SelectColocChannel(name == "select_coloc_1" ? 0 : 1, action.argument);
  } else if (name == "clearWhiteboard") {
    // While connected, the clear is only requested through the client; WhiteboardUpdate wipes the
    // board once the world state carries the flag. In any other state the local board is cleared
    // at once.
    if (ClientState() == kConnected)
      m_core->GetMultiplayerClient()->UpdateShouldClearWhiteboard(true);
    else
      ClearWhiteboard();
  }
}

// ---------------------------------------------------------------------------
// Panel values

void Tablet::SetHistogram(const std::vector<glm::vec4>& values, const glm::mat4& colours) {
  if (auto* histogram = FindAs<Histogram>("HistogramContent")) {
    histogram->SetColorMatrix(colours);
    histogram->SetValues(values);
  }
}

void Tablet::SetAverageIntensities(const glm::vec4& averages, const glm::mat4& colours) {
  for (int i = 0; i < 4; ++i) {
    const float average = averages[i];
    std::string text;
    // A negative average blanks the label, and so does NaN, for which the comparison is false as
    // well.
    if (average >= 0.0f) {
      char colour[16];
      const glm::vec4 c = colours[i];
      auto byte = [](float v) {
        // Truncates, so 0.5 becomes 127 and prints as "7f". The mask holds each component to two
        // hex digits, so eight digits and the terminator fit the 16 characters.
        return static_cast<unsigned>(static_cast<int>(v * 255.0f)) & 0xFFu;
      };
      std::snprintf(colour, sizeof(colour), "%02x%02x%02x%02x", byte(c.r), byte(c.g), byte(c.b),
                    byte(c.a));
      text = std::string("<c#") + colour + ">\xE2\x96\xA0</c>" + FixedPrefix(average, 6);
    }
    SetLabel("AverageIntenText_" + std::to_string(i), text);
  }
}

void Tablet::SetPorosity(const float& fraction) {
  std::string text = "<b><c#3C3C3C46>POROSITY </c></b> ";
  // NaN leaves the heading without a number. A fraction of 0.123456 becomes 12.3456 and is cut to
  // "12.34%"; 1.0 gives "100.0%".
  if (!std::isnan(fraction)) text += FixedPrefix(static_cast<double>(fraction) * 100.0, 5) + "%";
  SetLabel("PorosityText", text);
}

void Tablet::SetColocalization(const glm::vec2& fractions) {
  char text[128];
  // Here the format rounds to two decimals, while FixedPrefix cuts: a fraction of 0.5 shows as
  // "50.00%".
  std::snprintf(text, sizeof(text), "<b><c#e89c38ff>%1.2f%%</c></b> of the 1st channel's volume",
                static_cast<double>(fractions.x) * 100.0);
  SetLabel("coloc_result_1", text);
  std::snprintf(text, sizeof(text), "<b><c#e89c38ff>%1.2f%%</c></b> of the 2nd channel's volume",
                static_cast<double>(fractions.y) * 100.0);
  SetLabel("coloc_result_2", text);
}

// ---------------------------------------------------------------------------
// Frame

void Tablet::SetIsVisible(bool visible) {
  // Only showing is refused; hiding works without a menu too. The handle follows at the next
  // Update.
  if (visible && !m_menu) {
    Print(LOG_WARNING, "Tablet: not shown, its menu could not be loaded");
    return;
  }
  m_visible = visible;
}

void Tablet::SetTransform(const glm::mat4& transform) {
  if (m_handle) m_handle->SetTransform(transform);
}

glm::mat4 Tablet::GetTransform() const {
  return m_handle ? m_handle->GetTransform() : glm::mat4(1.0f);
}

glm::vec2 Tablet::GetCursor(int pointer) const {
  // (-1, -1) means that the pointer has no cursor. DrawCursors writes the same value after each
  // draw, so a cursor lasts for one drawn frame unless CursorMove sets it again.
  return pointer == 0 || pointer == 1 ? m_cursors[static_cast<size_t>(pointer)] : glm::vec2(-1.0f);
}

void Tablet::Update(float dt) {
  if (!m_menu) return;
  for (int i = 0; i < 3; ++i)
    SetWidgetColor(Find(std::string(kTabNames[i]) + "Tab"),
                   i == m_activeTabIndex ? "Background" : "Transparent");
  int w = 0, h = 0;
  m_frameBuffer->GetSize(w, h);
  if (w > 0 && h > 0) {
    LayoutContext context;
    // The layout runs from -1 to 1 in y and from -aspect to aspect in x. CursorMove scales its
    // events to this space, and the projection in PreDrawGUI scales x back. In a 1000 by 500
    // buffer the aspect is 2: a normalised x of 0.5 becomes 1.0 in the layout and 0.5 again on
    // screen.
    context.halfHeight = 1.0f;
    context.aspect = static_cast<float>(w) / static_cast<float>(h);
    context.widthPixels = w;
    context.heightPixels = h;
    // One point is 1/72 inch, so 144 dpi gives 0.5 points per pixel. The max keeps a zero dpi from
    // dividing by zero.
    context.pointsPerPixelX = 72.0f / static_cast<float>(std::max(m_dpi.x, 1));
    context.pointsPerPixelY = 72.0f / static_cast<float>(std::max(m_dpi.y, 1));
    m_menu->Layout(context, dt, true);
  }
  if (m_handle) m_handle->m_isVisible = m_visible;
  // Shared strokes are drawn only while this tab is active. Those that arrive under another tab
  // wait in the session's list, counted by m_strokesDrawn, and are caught up within the per-frame
  // limits afterwards.
  if (m_activeTabName == "Whiteboard") WhiteboardUpdate();
}

void Tablet::PreDrawGUI() {
  if (!m_visible || !m_menu) return;
  int w = 0, h = 0;
  m_frameBuffer->GetSize(w, h);
  if (w <= 0 || h <= 0) return;
  glDisable(GL_CULL_FACE);
  // The buffer bound by the caller need not be the default one, so its name is kept and bound
  // again after the menu is drawn. The viewport and the culling state stay as set here.
  glGetIntegerv(GL_FRAMEBUFFER_BINDING, &m_savedFramebuffer);
  m_frameBuffer->Bind();
  glViewport(0, 0, w, h);
  glClear(GL_COLOR_BUFFER_BIT);
  TextEngine& text = TextEngine::GetInstance();
  text.SetTargetTexture(glm::ivec2(w, h));
  text.SetTargetSize(m_dpi.x, m_dpi.y);
  glm::mat4 projection(1.0f);
  projection[0][0] = static_cast<float>(h) / static_cast<float>(w);
  m_menu->Draw(projection, true);
  DrawCursors();
  text.EndDraw();
  m_frameBuffer->Unbind();
  glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(m_savedFramebuffer));
  if (SB::SceneNode* screen = m_modelRoot ? m_modelRoot->Find("Screen") : nullptr)
    if (!screen->GetRenderProxies().empty())
      if (const auto& material = screen->GetRenderProxies().front().GetMaterial())
        material->SetTexture(0, m_frameBuffer->GetColorTexture());
  // The handle owns the tablet's pose. The model copies it here, so PreDrawGUI has to run before
  // Draw for a moved tablet to appear in its new place.
  if (m_modelRoot && m_handle) {
    m_modelRoot->SetLocalTransform(m_handle->GetTransform());
    m_modelRoot->MarkTransformDirty();
  }
}

void Tablet::DrawCursors() {
  int w = 0, h = 0;
  m_frameBuffer->GetSize(w, h);
  // This is height over width, the inverse of the aspect CursorMove multiplied by, so the two
  // cancel and the sprite lands at 0.945 times the normalised x. The board column in
  // WhiteboardStep, 0.4725 * x + 0.5, is the same place as a fraction of the width: x = 1 gives
  // 0.945 here and 0.9725 there. Change both together or strokes will drift away from the cursor.
  const float aspect = static_cast<float>(h) / static_cast<float>(std::max(w, 1));
  for (size_t p = 0; p < 2; ++p) {
    const glm::vec2 cursor = m_cursors[p];
    if (cursor == glm::vec2(-1.0f)) continue;
    if (m_spriteShader && m_spriteShader->IsValid() && m_quad) {
      m_spriteShader->Use();
      if (m_laserTexture) m_laserTexture->Bind(0);
      const glm::mat3 place(glm::vec3(0.1f * aspect, 0.0f, 0.0f), glm::vec3(0.0f, 0.1f, 0.0f),
                            glm::vec3(0.945f * cursor.x * aspect, cursor.y, 1.0f));
      const glm::vec4 colour(0.5f);
      const glm::mat4 identity(1.0f);
      const SB::Shader::Uniform transform = m_spriteShader->GetUniform("u_local2dTransform");
      const SB::Shader::Uniform tint = m_spriteShader->GetUniform("u_color");
      const SB::Shader::Uniform wvp = m_spriteShader->GetUniform("u_WVP");
      if (transform.location >= 0)
        glUniformMatrix3fv(transform.location, 1, GL_FALSE, glm::value_ptr(place));
      if (tint.location >= 0) glUniform4fv(tint.location, 1, glm::value_ptr(colour));
      if (wvp.location >= 0) glUniformMatrix4fv(wvp.location, 1, GL_FALSE, &identity[0][0]);
      m_quad->Draw(m_spriteShader);
    }
    // Uses the cursor up even when the shader was not available, so a pointer that has left the
    // tablet leaves no sprite behind.
    m_cursors[p] = glm::vec2(-1.0f);
  }
}

void Tablet::Draw() {
  if (!m_visible || !m_modelRoot || !m_core) return;
  m_model.AddNode(m_modelRoot.get());
  m_model.Draw(m_core->GetCamera());
}

// ---------------------------------------------------------------------------
// Pointing

MenuViewIntersection Tablet::GetIntersection(const SB::VR::IControllerPtr& controller) const {
  if (!controller || !m_core || !m_core->GetVRWorldTransform()) return {};
  const SB::VRWorldTransform& world = *m_core->GetVRWorldTransform();
  const glm::vec3 origin = world.TransformPoint(controller->GetPointerPosition());
  const glm::mat4 pointer = world.Multiply(controller->GetPointerTransform());
  // The pointer looks along its negative z axis. The vector is normalised because the other
  // overload returns the ray parameter as the distance, which holds only for a unit direction.
  const glm::vec3 direction = glm::normalize(-glm::vec3(pointer[2]));
  // The right hand is pointer 0 and the left is 1, the only two ids CursorMove accepts.
  return GetIntersection(origin, direction, controller->IsRightHand() ? 0 : 1);
}

MenuViewIntersection Tablet::GetIntersection(const glm::vec3& o, const glm::vec3& d, int id) const {
  MenuViewIntersection miss;
  if (!m_handle || !m_visible) return miss;
  const glm::mat4& r = m_handle->m_rotation;
  const glm::vec3 p = m_handle->m_position;
  const float s = m_handle->GetScale();
  const glm::vec3 a = glm::normalize(glm::vec3(r * glm::vec4(1, 0, 0, 0)));
  const glm::vec3 b = glm::normalize(glm::vec3(r * glm::vec4(0, 0, 1, 0)));
  const glm::vec3 n = glm::normalize(glm::vec3(r * glm::vec4(0, 1, 0, 0)));
  // The handle's position is a corner of the tablet, not its centre: u and v count up from this
  // point, one margin inside that corner, along the local x and z axes.
  const glm::vec3 c = p + s * (kMarginU * a + kMarginV * b);
  const float den = glm::dot(d, n);
  // The ray must run along the local +y axis, so the panel can be hit from one side only, and rays
  // nearly parallel to it are refused before the division. Writing the test as !(a > b) also turns
  // NaN into a miss.
  if (!(den > 1e-5f)) return miss;
  const float t = glm::dot(c - o, n) / den;
  if (!(t >= 0.0f)) return miss;
  const glm::vec3 q = o + t * d - c;
  const float u = glm::dot(q, a);
  const float v = glm::dot(q, b);
  const float width = s * (kTabletSize.x - 2.0f * kMarginU);
  const float depth = s * (kTabletSize.z - 2.0f * kMarginV);
  // Sideways the pick reaches half a margin past the area, so the normalised x can slightly exceed
  // 1 in size: at scale 1, u = -0.01125 gives about -1.054. In depth the limits are strict, and y
  // stays within -1 to 1. A hit at u = 0.2075, v = 0.075 maps to (0, -0.5).
  if (!(u > -0.5f * kMarginU && u < width + 0.5f * kMarginU && v > 0.0f && v < depth)) return miss;
  MenuViewIntersection hit;
  hit.distance = t;
  hit.normalizedPosition = glm::vec2(2.0f * u / width - 1.0f, 2.0f * v / depth - 1.0f);
  hit.view = kView;
  hit.id = id;
  return hit;
}

void Tablet::CursorDown(const MenuViewIntersection& hit) {
  GUIPointerButton event;
  event.down = true;
  event.pointer = hit.id;
  SendToTablet(m_core, event);
  // From here on the moves of this pointer draw. The press itself leaves no mark; the first
  // CursorMove after it does.
  m_drawingPointer = hit.id;
}

void Tablet::CursorUp(const MenuViewIntersection& hit) {
  GUIPointerButton event;
  event.down = false;
  event.pointer = hit.id;
  SendToTablet(m_core, event);
  // Forgets the last point, so that the next press starts a new line instead of joining it to the
  // end of this one. A drawing pointer of -1 matches no id that CursorMove lets through.
  m_previousPoint = glm::ivec2(INT32_MAX, INT32_MAX);
  m_drawingPointer = -1;
}

void Tablet::CursorMove(const MenuViewIntersection& hit) {
  if (!(hit.distance > 0.0f)) return;
  // The id indexes m_cursors, which holds two entries, so the check must stay ahead of that
  // access.
  if (hit.id != 0 && hit.id != 1) {
    Print(LOG_WARNING, "Tablet: pointer %d ignored (only 0 and 1 exist)", hit.id);
    return;
  }
  int w = 0, h = 0;
  m_frameBuffer->GetSize(w, h);
  const float aspect = h > 0 ? static_cast<float>(w) / static_cast<float>(h) : 1.0f;
  GUIPointerMove event;
  event.x = aspect * hit.normalizedPosition.x;
  event.y = hit.normalizedPosition.y;
  event.pointer = hit.id;
  SendToTablet(m_core, event);
  m_cursors[static_cast<size_t>(hit.id)] = glm::vec2(event.x, event.y);
  WhiteboardStep(hit);
}

// ---------------------------------------------------------------------------
// Whiteboard

int Tablet::ClientState() const {
  return m_core && m_core->GetMultiplayerClient() ? m_core->GetMultiplayerClient()->GetState() : 0;
}

// Gives the part of the board a stroke can touch as origin and extent, and returns false when that
// is empty. A width that is not finite or is very large yields the whole board, which also keeps
// the conversion to an integer within range.
bool Tablet::StrokeBox(const WhiteboardStroke& stroke, const glm::ivec2& boardSize,
                       glm::ivec2& origin, glm::ivec2& extent) {
  origin = glm::ivec2(0);
  extent = boardSize;
  if (!std::isfinite(stroke.width) || stroke.width >= 65536.0f) return true;
  const long long r = static_cast<long long>(std::ceil(std::max(stroke.width, 0.0f)));
  auto span = [&](int a, int b, int size, int& from, int& count) {
    // The sums are made in 64 bits, since a coordinate near the int limits plus the radius would
    // overflow. With size 100, ends 10 and 4 and radius 1, the span runs from 3 to 11: start 3,
    // count 9. With both ends at 120 it would run from 119 to 99, so the count is 0.
    const long long lo = std::max<long long>(std::min<long long>(a, b) - r, 0);
    const long long hi = std::min<long long>(std::max<long long>(a, b) + r, size - 1);
    from = static_cast<int>(lo);
    count = hi >= lo ? static_cast<int>(hi - lo + 1) : 0;
  };
  span(stroke.values[0], stroke.values[2], boardSize.x, origin.x, extent.x);
  span(stroke.values[1], stroke.values[3], boardSize.y, origin.y, extent.y);
  return extent.x > 0 && extent.y > 0;
}

// Paints one stroke or, for a null pointer, clears the whole board. Does nothing without a
// program, so ClearWhiteboard may be called when the board is disabled.
void Tablet::DispatchWhiteboard(const WhiteboardStroke* stroke) {
  if (!m_whiteboardProgram || !m_whiteboardTexture) return;
  // The texels a segment can colour: its bounding box grown by the radius,
  // within the board. Only that box is dispatched (a dispatch over the whole
  // board costs several milliseconds per segment on a software renderer);
  // a clear covers the board.
  glm::ivec2 origin(0);
  glm::ivec2 extent = m_whiteboardSize;
  if (stroke && !StrokeBox(*stroke, m_whiteboardSize, origin, extent)) return;
  // The RGBA8 storage is bound as unsigned integers of the same texel size, so the program works
  // with components of 0 to 255, the range of the stroke colours.
  glBindImageTexture(kBoardImageUnit, m_whiteboardTexture->GetName(), 0, GL_TRUE, 0, GL_READ_WRITE,
                     GL_RGBA8UI);
  m_whiteboardProgram->Use();
  auto uniform = [this](const char* name) {
    return m_whiteboardProgram->GetUniform(name).location;
  };
  if (stroke) {
    const GLint p1[2] = {stroke->values[0], stroke->values[1]};
    const GLint p2[2] = {stroke->values[2], stroke->values[3]};
    const GLint colour[4] = {stroke->values[4], stroke->values[5], stroke->values[6],
                             stroke->values[7]};
    const GLfloat radius = stroke->width;
    if (GLint at = uniform("u_lineSegmentPoint1"); at >= 0) glUniform2iv(at, 1, p1);
    if (GLint at = uniform("u_lineSegmentPoint2"); at >= 0) glUniform2iv(at, 1, p2);
    if (GLint at = uniform("u_radius"); at >= 0) glUniform1fv(at, 1, &radius);
    if (GLint at = uniform("u_color"); at >= 0) glUniform4iv(at, 1, colour);
  }
  const GLint clear = stroke ? 0 : 1;
  if (GLint at = uniform("u_clear"); at >= 0) glUniform1iv(at, 1, &clear);
  if (GLint at = uniform("u_origin"); at >= 0) glUniform2i(at, origin.x, origin.y);
  // Rounded up, so that a board whose size is not a multiple of the work
  // group still has its last columns and rows drawn; the program skips the
  // texels outside the image.
  glDispatchCompute(static_cast<GLuint>((extent.x + 3) / 4),
                    static_cast<GLuint>((extent.y + 3) / 4), 1);
  glMemoryBarrier(GL_SHADER_IMAGE_ACCESS_BARRIER_BIT);
}

void Tablet::ClearWhiteboard() { DispatchWhiteboard(nullptr); }

void Tablet::WhiteboardStep(const MenuViewIntersection& hit) {
  // Pointer moves do not paint unless the board tab is active and this pointer is the one pressed
  // last.
  if (m_activeTabName != "Whiteboard" || hit.id != m_drawingPointer || !m_whiteboardProgram) return;
  const float x = hit.normalizedPosition.x;
  const float y = hit.normalizedPosition.y;
  if (!std::isfinite(x) || !std::isfinite(y)) {
    Print(LOG_WARNING, "Tablet: a board stroke at a point that is not a number was dropped");
    return;
  }
  int w = 0, h = 0;
  m_frameBuffer->GetSize(w, h);
  const double frameHeight = h;
  const double width = m_whiteboardSize.x;
  const double height = m_whiteboardSize.y;
  // Within the pick's range (x just below -1 at the margin, y in -1..1)
  // both stay far inside int32.
  const glm::ivec2 point(
      static_cast<int>(std::trunc(width * (0.4725 * x + 0.5))),
      static_cast<int>(std::trunc(
          height * (1.0 - frameHeight / (frameHeight - kTabRowPixels) * (y + 1.0) * 0.5))));
  WhiteboardStroke stroke;
  // Without a previous point the segment starts and ends at the same texel, so the first move
  // after a press leaves a dot.
  const glm::ivec2 start =
      m_previousPoint == glm::ivec2(INT32_MAX, INT32_MAX) ? point : m_previousPoint;
  stroke.values[0] = start.x;
  stroke.values[1] = start.y;
  stroke.values[2] = point.x;
  stroke.values[3] = point.y;
  MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr;
  const int state = ClientState();
  // This condition is wider than kConnected: a client that is active or paused but not in that
  // state draws in the avatar colour, yet locally. The colour is unpacked from ARGB, so 0x00FF8000
  // gives 255, 128, 0, and the alpha is always 255.
  if (client && (client->IsActiveState() || state == MultiplayerClient::Paused)) {
    const auto argb = static_cast<std::uint32_t>(ConfigManager::GetIntVariable("avatarColorARGB"));
    stroke.values[4] = static_cast<int>((argb >> 16) & 0xFFu);
    stroke.values[5] = static_cast<int>((argb >> 8) & 0xFFu);
    stroke.values[6] = static_cast<int>(argb & 0xFFu);
    stroke.values[7] = 255;
  } else {
    const glm::vec4 accent = GUILoader::GetInstance().GetColorVariable("AccentSolid");
    for (int i = 0; i < 4; ++i) stroke.values[4 + i] = static_cast<int>(accent[i] * 255.0f);
  }
  stroke.width = 1.0f;
  // While connected, the stroke is not painted here, because WhiteboardUpdate then takes its
  // strokes from the world state's list. The client cannot be null in this branch: ClientState
  // returns 0 without one.
  if (state == kConnected)
    client->UpdateWhiteboardStrokes(stroke);
  else
    DispatchWhiteboard(&stroke);
  m_previousPoint = point;
}

// Brings a stroke from the shared list into the range the program expects: fixed radius, colours
// of 0 to 255 and ends no more than one texel outside the board. Returns false when the segment
// misses the board, and the stroke is then to be skipped.
bool Tablet::SanitiseStroke(WhiteboardStroke& stroke, const glm::ivec2& boardSize) {
  constexpr float kRadius = 1.0f;
  stroke.width = kRadius;
  for (int i = 4; i < 8; ++i) stroke.values[i] = std::clamp(stroke.values[i], 0, 255);
  // Clip the segment to the board grown by the radius (Liang-Barsky): the
  // part outside cannot colour a texel of the board.
  const double lo[2] = {-kRadius, -kRadius};
  const double hi[2] = {boardSize.x - 1 + kRadius, boardSize.y - 1 + kRadius};
  // The ends are copied to double, which holds every int exactly, so their difference cannot
  // overflow. The copies also let the last loop overwrite stroke.values while it still reads the
  // original ends.
  const double p[2] = {static_cast<double>(stroke.values[0]),
                       static_cast<double>(stroke.values[1])};
  const double q[2] = {static_cast<double>(stroke.values[2]),
                       static_cast<double>(stroke.values[3])};
  // t0 and t1 bound the part of the segment inside the box, 0 being its start and 1 its end. On a
  // board 100 wide the box runs from -1 to 100: a segment from x = -51 to 49 enters at 50 / 100 =
  // 0.5 and is cut to run from -1 to 49.
  double t0 = 0.0, t1 = 1.0;
  for (int axis = 0; axis < 2; ++axis) {
    const double delta = q[axis] - p[axis];
    const double fromLow = p[axis] - lo[axis];
    const double toHigh = hi[axis] - p[axis];
    // A segment that does not move along this axis is either outside for its whole length or not
    // limited by it; dividing by its delta is impossible.
    if (delta == 0.0) {
      if (fromLow < 0.0 || toHigh < 0.0) return false;
      continue;
    }
    double enter = -fromLow / delta;
    double leave = toHigh / delta;
    // A segment running towards lower values meets the high edge first, so the two crossings
    // change places.
    if (delta < 0.0) std::swap(enter, leave);
    t0 = std::max(t0, enter);
    t1 = std::min(t1, leave);
    if (t0 > t1) return false;
  }
  for (int axis = 0; axis < 2; ++axis) {
    const double delta = q[axis] - p[axis];
    stroke.values[axis] = static_cast<int>(std::lround(p[axis] + t0 * delta));
    stroke.values[2 + axis] = static_cast<int>(std::lround(p[axis] + t1 * delta));
  }
  return true;
}

size_t Tablet::GetPendingStrokeCount() const {
  const StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
  if (!world) return 0;
  const size_t count = world->GetWhiteboardStrokes().size();
  // If the list has become shorter than the drawn count, this reports 0 instead of wrapping
  // around; WhiteboardUpdate then starts the count over.
  return count > m_strokesDrawn ? count - m_strokesDrawn : 0;
}

void Tablet::WhiteboardUpdate() {
  if (!m_whiteboardProgram) return;
  StateSync::WorldState* world = m_core ? m_core->GetWorldState() : nullptr;
  if (ClientState() == kConnected && world) {
    const std::vector<WhiteboardStroke>& strokes = world->GetWhiteboardStrokes();
    // A list that shrank was replaced by the session: start over.
    if (m_strokesDrawn > strokes.size()) m_strokesDrawn = 0;
    // At most kStrokesPerFrame strokes, and texels worth one board (at least
    // one stroke, so that the list always drains).
    const size_t end = std::min(strokes.size(), m_strokesDrawn + kStrokesPerFrame);
    const long long budget =
        static_cast<long long>(m_whiteboardSize.x) * static_cast<long long>(m_whiteboardSize.y);
    long long spent = 0;
    for (size_t drawn = 0; m_strokesDrawn < end; ++m_strokesDrawn, ++drawn) {
      // Works on a copy, so the clean-up does not alter the session's list. A skipped stroke still
      // advances both counters: it is not looked at again and uses up one of this frame's places.
      WhiteboardStroke stroke = strokes[m_strokesDrawn];
      if (!SanitiseStroke(stroke, m_whiteboardSize)) continue;
      glm::ivec2 origin, extent;
      if (!StrokeBox(stroke, m_whiteboardSize, origin, extent)) continue;
      const long long area = static_cast<long long>(extent.x) * extent.y;
      // Leaves m_strokesDrawn on the stroke that did not fit, so the next frame begins with it. On
      // a board of 100 by 100 the budget is 10000 texels: after a box of 6000, one of 5000 has to
      // wait.
      if (drawn > 0 && spent + area > budget) break;
      spent += area;
      DispatchWhiteboard(&stroke);
    }
    if (world->GetShouldClearWhiteboard()) {
      ClearWhiteboard();
      // Strokes that arrived before the clear are wiped with it, drawn or
      // not yet drawn.
      m_strokesDrawn = strokes.size();
      // Takes the request back through the client, since the board would be wiped again in every
      // update for as long as the world state keeps the flag.
      m_core->GetMultiplayerClient()->UpdateShouldClearWhiteboard(false);
    }
  }
  if (!m_boardRaster.Valid() || !m_whiteboardTexture) return;
  glBindTexture(GL_TEXTURE_2D, m_whiteboardTexture->GetName());
  glPixelStorei(GL_PACK_ALIGNMENT, 4);
  // Runs on every update of the active tab, connected or not, so the raster also follows local
  // strokes. The byte count passed limits the copy to the raster's own memory.
  glGetTextureImage(m_whiteboardTexture->GetName(), 0, GL_RGBA, GL_UNSIGNED_BYTE,
                    static_cast<GLsizei>(m_boardRaster.GetDataSize()), m_boardRaster.GetData());
  glBindTexture(GL_TEXTURE_2D, 0);
  if (RoomManager* room = m_core ? m_core->GetRoom() : nullptr) {
    room->ClearFrameBuffer();
    // Row 0 of the board is its top edge, so the copy is mirrored before the room's display gets
    // it.
    room->DisplayRaster(m_boardRaster.MirrorY(), false);
  }
}
