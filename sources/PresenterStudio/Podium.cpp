/*
 * Lays out a ring of buttons, labels and joysticks in the room and turns presses into calls on the
 * teleprompter, narration player, previews and studio camera. The constructor loads the models,
 * makes the buttons and puts their handles into the object scene; the destructor takes them out
 * again. Update works out the podium's place and frame, then lets the shown buttons add their
 * matrices and colours to the shared button model. Draw reads those lists, so it shows what the
 * last Update left. The mode decides which buttons appear and which of two previews the core
 * holds.
 */
#include "PresenterStudio/Podium.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <vector>

#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/HUD.h"
#include "Core/VRSelector.h"
#include "DataLibraries/NarrationLibrary.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "InteractiveObject/InteractiveObject.h"
#include "InteractiveObject/ObjectScene.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Narration/KeyFrameManager.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "PresenterStudio/DroneCamera.h"
#include "PresenterStudio/ImageArc.h"
#include "PresenterStudio/ImageRender.h"
#include "PresenterStudio/Preview.h"
#include "PresenterStudio/StudioGeometry.h"
#include "PresenterStudio/Teleprompter.h"
#include "Projects/BaseProject.h"
#include "SBFramework/SBCamera.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBCommon.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBScene/SBModel.h"
#include "SBFramework/SBScene/SBSceneNode.h"
#include "SBFramework/SBScene/SBSceneReader.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "SBFramework/SBVRWorldTransform.h"
#include "VirtualDisplay/FlipMenu.h"
#include "labels/LabelTextureFactory.h"

using Studio::IsHeld;
using Studio::SafeNormalize;
using Studio::Turn;

namespace {

constexpr const char* kPodiumGroup = "Default";
// Node names looked up in the button model; the Podium constructor reports the model if one is
// absent. The first name is the part that takes the button's own colour, and the others stay
// white.
constexpr const char* kButtonParts[] = {"Sphere", "Cylinder", "Cylinder.001"};
const glm::ivec4 kLabelWhite(255, 255, 255, 255);
const glm::ivec4 kHandleColour(80, 80, 210, 255);

bool IsFiniteOffset(const glm::vec2& v) { return std::isfinite(v.x) && std::isfinite(v.y); }

// Billboard of a label or icon at a point: a tiny white vertex carrying the
// texture, anchored at its centre.
void EmitPodiumBillboard(GeometryRenderer& renderer, const glm::vec3& point, float vertexSize,
                   const SB::TexturePtr& texture, const glm::ivec2& size) {
  renderer.AddVertex(point, vertexSize, kLabelWhite);
  renderer.SetBillboardTexture(texture, size, size / 2);
  renderer.AddTexturedBillboards();
}

}  // namespace

// ---- PodiumButton ----

PodiumButton::PodiumButton(Core* core, SB::SceneNode* buttonModel)
    : m_core(core), m_handle(std::make_shared<InteractivePointButton>()), m_buttonModel(buttonModel) {
  m_handle->SetInteractionRadius(0.045f);
  m_handle->m_isVisible = false;
  if (!m_buttonModel) return;
  for (const char* part : kButtonParts)
    if (SB::SceneNode* node = m_buttonModel->Find(part)) {
      // Every button adds one matrix to each part's list: a copy of the first, or the identity
      // when the list is empty. Podium::Draw reads the root node's list instead, which Update
      // fills.
      std::vector<glm::mat4>& instances = node->GetInstances();
      instances.push_back(instances.empty() ? glm::mat4(1.0f) : instances.front());
    }
}

std::pair<SB::TexturePtr, glm::ivec2> PodiumButton::RenderLabel(Core* core,
                                                                const std::string& text,
                                                                const std::string& style) {
  // Measuring and rendering must both happen between the two SetTargetSize calls, so that the
  // returned size fits the texture. The engine is shared, so the old target size is put back.
  // Without a core or factory the texture is null but the size is still measured;
  // PodiumButton::Update and DrawLabel skip a null texture.
  TextEngine& engine = TextEngine::GetInstance();
  const glm::ivec2 previous = engine.GetTargetSize();
  engine.SetTargetSize(72, 72);
  const int index = engine.GetFontStyleIndex(style);
  const glm::ivec2 size = engine.MeasureText(text, index);
  SB::TexturePtr texture;
  if (LabelTextureFactory* factory = core ? core->GetLabelTextureFactory() : nullptr)
    texture = factory->GetLabelTexture(text, glm::vec4(255, 255, 255, 255), glm::vec4(0, 0, 0, 0),
                                       index, size, false);
  engine.SetTargetSize(previous.x, previous.y);
  return {texture, size};
}

void PodiumButton::SetLabel(const std::string& text, const std::string& style) {
  // Labels change every frame by state; the same text needs no new pass.
  if (m_labelTexture && text == m_labelText && style == m_labelStyle) return;
  // A null texture never counts as cached, so after a failed render the next call tries again.
  std::tie(m_labelTexture, m_labelSize) = RenderLabel(m_core, text, style);
  m_labelText = text;
  m_labelStyle = style;
}

void PodiumButton::SetCallback(std::function<void()> callback) {
  m_handle->SetOnDragStart(std::move(callback));
}

void PodiumButton::Show(bool on) {
  // Both flags change together: m_visible keeps Update from drawing the button, and the handle
  // carries its own flag in the object scene.
  m_visible = on;
  m_handle->m_isVisible = on;
}

void PodiumButton::Update(const glm::vec3& centre, int) {
  if (!m_visible) return;
  const glm::vec3 X(m_frame[0]), Y(m_frame[1]), Z(m_frame[2]), T(m_frame[3]);
  // A ring button's placement holds an angle in degrees and a radius. The ring's centre lies 0.6
  // units back along Y from the podium point. T is zero for ring buttons, as Podium::Update clears
  // the translation of the frame it hands out.
  glm::vec3 s = centre + T - 0.6f * Y + m_placement.y * Turn(X, m_placement.x, Z);
  // An absolute button's placement is a point in the room, so the ring position is thrown away.
  // Its handle turns with the frame, while a ring button's handle keeps the identity rotation.
  if (m_absolute) {
    glm::mat4 rotation = m_frame;
    rotation[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);
    m_handle->SetTransform(m_placement, rotation);
    s = m_placement;
  } else {
    m_handle->SetTransform(s, glm::mat4(1.0f));
  }
  GeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
  if (m_useModel && m_buttonModel) {
    // The matrix goes onto the root's list and a colour onto each part's proxies in the same pass,
    // so entry i of both belongs to one button. Podium::Draw pairs them by index.
    glm::mat4 instance = m_frame;
    instance[3] = glm::vec4(s, 1.0f);
    m_buttonModel->GetInstances().push_back(instance);
    for (const char* part : kButtonParts)
      if (SB::SceneNode* node = m_buttonModel->Find(part))
        for (SB::RenderProxy& proxy : node->GetRenderProxies())
          proxy.AddInstanceColor(part == kButtonParts[0] ? m_color : glm::vec4(1.0f));
  } else if (renderer) {
    renderer->AddVertex(s, m_pointSize, glm::ivec4(m_color * 255.0f));
    renderer->AddSpheres();
  }
  if (m_showLabel && renderer && m_labelTexture) {
    // The label stands off the button by 0.05 units along the frame's Z on the ring, or by 0.025
    // along its Y for an absolute button.
    const glm::vec3 point = m_absolute ? m_placement + glm::mat3(m_frame) * glm::vec3(0, 0.025f, 0)
                                       : s + 0.05f * Z;
    EmitPodiumBillboard(*renderer, point, 0.0005f, m_labelTexture, m_labelSize);
  }
}

// ---- Podium: construction ----

const std::array<const char*, 18>& Podium::ButtonIds() {
  // These names are the keys of m_buttons. ConfigureButtons, InstallCallbacks and Update look
  // buttons up by them, so a renamed id needs the same change there.
  static const std::array<const char*, 18> ids = {
      "prevSlide",         "nextSlide",         "autoScroll",
      "prevScript",        "nextScript",        "record",
      "minimize",          "fullScript",        "toggleTeleprompter",
      "toggleDroneCamera", "toggleFixedPosition", "resetPosition",
      "showPreview",       "stateSwitch",       "togglePlay",
      "stop",              "toggleFastForward", "resetTeleprompterPosition"};
  return ids;
}

Podium::Podium(Core* core) : Podium(core, Files()) {}

Podium::Podium(Core* core, const Files& files) : m_core(core) {
  // Read before the check for a null core, because the destructor writes the offset back in either
  // case. x is the distance forward from the head and y the height relative to it: (0.5, -0.5)
  // puts the podium half a unit ahead and half a unit below.
  m_podiumOffset = ConfigManager::GetVec2Variable("podiumOffset");
  if (!IsFiniteOffset(m_podiumOffset)) {
    // A hand-edited setting that is no number would put the podium nowhere.
    ConfigManager::ResetVariable("podiumOffset");
    m_podiumOffset = ConfigManager::GetVec2Variable("podiumOffset");
    if (!IsFiniteOffset(m_podiumOffset)) m_podiumOffset = glm::vec2(0.5f, -0.5f);
  }
  if (!m_core) return;

  // A failed asset clears this flag and loading goes on, so one run reports all the checked
  // assets, and the handles and buttons that Update uses exist even then.
  bool complete = true;
  {
    SB::SceneReader torusReader, buttonReader;
    torusReader.SetMaterialFactory(m_core->GetMaterialFactory());
    buttonReader.SetMaterialFactory(m_core->GetMaterialFactory());
    m_torusModel.reset(torusReader.Load(files.torusModel, 0));
    m_buttonModel.reset(buttonReader.Load(files.buttonModel, 1));
  }
  if (!m_torusModel || m_torusModel->GetChildCount() == 0) {
    Print(LOG_ERROR, "Podium: the model \"%s\" is missing or damaged; no podium\n",
          files.torusModel.c_str());
    complete = false;
  }
  // The test for the model comes first, so that Find is not called on a null pointer.
  bool buttonParts = m_buttonModel != nullptr;
  for (const char* part : kButtonParts) buttonParts = buttonParts && m_buttonModel->Find(part);
  if (!buttonParts) {
    Print(LOG_ERROR,
          "Podium: the model \"%s\" is missing, damaged or lacks a button part; no podium\n",
          files.buttonModel.c_str());
    complete = false;
  }
  if (m_torusModel) {
    m_torusModel->UpdateMaterials(true);
    // Model colours are the proxies' own: a dark ring, so that the white
    // labels above it read.
    std::vector<SB::SceneNode*> nodes{m_torusModel.get()};
    // Walks the whole tree with its own stack, root included, because proxies may sit at any
    // depth.
    while (!nodes.empty()) {
      SB::SceneNode* node = nodes.back();
      nodes.pop_back();
      for (int k = 0; k < node->GetChildCount(); ++k) nodes.push_back(node->GetChild(k));
      for (SB::RenderProxy& proxy : node->GetRenderProxies())
        proxy.SetColor(glm::vec4(0.16f, 0.18f, 0.22f, 1.0f));
    }
  }
  if (m_buttonModel) m_buttonModel->UpdateMaterials(true);

  // The buttons keep a bare pointer to the model, which this object owns, so the model must
  // outlive their use of it. After a failed load the pointer is null and a button draws a plain
  // sphere instead.
  for (const char* id : ButtonIds())
    m_buttons.emplace(id, std::make_unique<PodiumButton>(m_core, m_buttonModel.get()));
  m_podiumHandle = std::make_shared<InteractivePoint>();
  // Equals the size passed for the sphere that Update draws at this handle.
  m_podiumHandle->SetInteractionRadius(0.03f);
  m_teleprompterHandle = std::make_shared<InteractivePoint>();
  m_studioCameraHandle = std::make_shared<InteractivePoint>();
  for (const auto& handle : {m_podiumHandle, m_teleprompterHandle, m_studioCameraHandle})
    handle->m_isVisible = false;

  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  m_previousIcon = textures.GetTexture(files.previousIcon);
  m_nextIcon = textures.GetTexture(files.nextIcon);
  // A texture of zero width counts as a failed load, just like a null one.
  for (const auto& [name, texture] : {std::pair{&files.previousIcon, m_previousIcon},
                                      std::pair{&files.nextIcon, m_nextIcon}})
    if (!texture || texture->GetWidth() == 0) {
      Print(LOG_ERROR, "Podium: the icon \"%s\" is missing or damaged; no podium\n",
            name->c_str());
      complete = false;
    }

  // The order must agree with the index constants Update uses: kScripts, kSlides,
  // kMoveTeleprompter, kMoveStudioCamera, kMovePodium. These texts do not change, so they are
  // rendered once here.
  const char* labels[kLabelCount] = {"Scripts", "Slides", "Move Teleprompter",
                                     "Move Studio Camera", "Move Podium"};
  for (int i = 0; i < kLabelCount; ++i)
    m_labels[i] = PodiumButton::RenderLabel(m_core, labels[i], "Medium");

  // Both steps need the full button map, so they follow the loop that fills it. The callbacks are
  // in place before the handles enter the scene.
  ConfigureButtons();
  InstallCallbacks();

  if (ObjectScene* scene = m_core->GetObjectScene()) {
    // The destructor removes the handles under the same group name, so both places must cover the
    // same set.
    for (const auto& [id, button] : m_buttons) scene->AddObject(button->GetHandle(), kPodiumGroup);
    for (const auto& handle : {m_podiumHandle, m_teleprompterHandle, m_studioCameraHandle})
      scene->AddObject(handle, kPodiumGroup);
  }

  // The preview the core holds at this point serves recorder mode, and the new ScenePreview serves
  // viewer mode. SetMode swaps the two in the core and deletes neither.
  m_recorderPreview = m_core->GetPreview();
  auto* viewer = new ScenePreview();
  viewer->SetCore(m_core);
  viewer->Reload();
  m_viewerPreview = viewer;
  // Nothing is drawn before the first layout.
  ClearButtonInstances();
  m_loaded = complete;
}

Podium::~Podium() {
  // Update takes in finite offsets only, so the value saved here passes the constructor's check
  // when it is read back.
  ConfigManager::SetVec2Variable("podiumOffset", m_podiumOffset);
  if (m_core) {
    if (ObjectScene* scene = m_core->GetObjectScene()) {
      // The handles' callbacks point at this podium: none may stay pickable.
      for (const auto& [id, button] : m_buttons) scene->RemoveObject(button->GetHandle(), kPodiumGroup);
      for (const auto& handle : {m_podiumHandle, m_teleprompterHandle, m_studioCameraHandle})
        if (handle) scene->RemoveObject(handle, kPodiumGroup);
    }
    // One of the two previews is deleted here: the one the core does not hold. The installed one
    // is left alone, since the core still points at it. In viewer mode the recorder's preview
    // goes, in recorder mode the viewer's.
    Preview* installed = m_core->GetPreview();
    if (installed == m_viewerPreview)
      delete m_recorderPreview;
    else
      delete m_viewerPreview;
  }
}

void Podium::ConfigureButtons() {
  struct Row {
    const char* id;
    float angle, radius;
    const char* label;  // null: none
  };
  // Rows without a label get icons from Update at the same angles and radius, so moving one of
  // these four buttons means moving its DrawIcon call too. record and togglePlay share angle 90
  // and radius 0.5, which works because they belong to different modes. resetPosition gets its
  // real place from Update each frame.
  const Row rows[] = {
      {"prevSlide", 60, 0.6f, nullptr},
      {"nextSlide", 50, 0.6f, nullptr},
      {"autoScroll", 125, 0.7f, "Auto Scroll OFF"},
      {"prevScript", 130, 0.6f, nullptr},
      {"nextScript", 120, 0.6f, nullptr},
      {"record", 90, 0.5f, "Start Recording"},
      {"minimize", 130, 0.5f, "Minimize Podium"},
      {"fullScript", 120, 0.5f, "Display Full Script"},
      {"toggleTeleprompter", 105, 0.6f, "Toggle Teleprompter"},
      {"toggleDroneCamera", 105, 0.7f, "Toggle Studio Camera"},
      {"toggleFixedPosition", 50, 0.5f, "Toggle Fixed Location"},
      {"resetPosition", 0, 0, "Reset Podium Position"},
      {"showPreview", 65, 0.5f, "Show Slides"},
      {"stateSwitch", 90, 0.7f, "Current Mode: Recorder"},
      {"togglePlay", 90, 0.5f, "Playing"},
      {"stop", 105, 0.5f, "Stop"},
      {"toggleFastForward", 80, 0.5f, "Fast Forward"},
      {"resetTeleprompterPosition", 70, 0.7f, "Reset Teleprompter"},
  };
  for (const Row& row : rows) {
    PodiumButton& button = Button(row.id);
    button.SetPlacement(glm::vec3(row.angle, row.radius, 0.0f));
    if (row.label) {
      button.SetLabel(row.label, "Medium");
      button.SetShowLabel(true);
    }
  }
  Button("minimize").SetPointSize(0.015f);
  PodiumButton& reset = Button("resetPosition");
  reset.SetLabel("Reset Podium Position", "ControllerLabel");
  // The point size is read only when a button is drawn without the model, so these two settings go
  // together.
  reset.SetUseModel(false);
  reset.SetPointSize(0.015f);
}

void Podium::InstallCallbacks() {
  Core* core = m_core;
  // Looks the preview up at each press, since SetMode swaps it. A pointer taken once here would
  // stay on the recorder's preview.
  auto preview = [core] { return core->GetPreview(); };
  Button("prevSlide").SetCallback([preview] {
    if (Preview* p = preview()) p->PreviousSlide();
  });
  Button("nextSlide").SetCallback([preview] {
    if (Preview* p = preview()) p->NextSlide();
  });
  Button("autoScroll").SetCallback([this] {
    Teleprompter* teleprompter = m_core->GetTeleprompter();
    if (!teleprompter) return;
    teleprompter->ToggleAutoScroll();
    // The text follows the teleprompter's new state rather than a flag kept here. Update sets this
    // button's colour but not its label.
    Button("autoScroll")
        .SetLabel(teleprompter->GetAutoScroll() ? "Auto Scroll ON" : "Auto Scroll OFF", "Medium");
  });
  Button("prevScript").SetCallback([this] { OnPrevScript(); });
  Button("nextScript").SetCallback([this] { OnNextScript(); });
  Button("record").SetCallback([this] { OnRecord(); });
  Button("minimize").SetCallback([this] { OnMinimize(); });
  Button("fullScript").SetCallback([core] {
    if (Teleprompter* t = core->GetTeleprompter()) t->SetSingleScript(!t->GetSingleScript());
  });
  Button("toggleTeleprompter").SetCallback([core] {
    if (Teleprompter* t = core->GetTeleprompter()) t->SetVisible(!t->GetVisible());
  });
  Button("toggleDroneCamera").SetCallback([core] {
    if (DroneCamera* d = core->GetDroneCamera()) d->SetDroneEnabled(!d->GetIsDroneEnabled());
  });
  Button("toggleFixedPosition").SetCallback([] {
    // The setter saves the configuration and fires the change listener.
    ConfigManager::SetBoolVariable("toggleFixedLocation",
                                   !ConfigManager::GetBoolVariable("toggleFixedLocation"));
  });
  Button("resetPosition").SetCallback([this] {
    // Half a unit from the head along the room's Y axis and 0.15 below it. In fixed mode Update
    // takes the podium's place from the handle, so setting m_position without moving the handle
    // would be undone on the next frame.
    const glm::vec3 h = HeadPosition();
    m_position = glm::vec3(h.x, h.y + 0.5f, h.z - 0.15f);
    m_podiumHandle->SetTransform(m_position, glm::mat4(1.0f));
  });
  Button("showPreview").SetCallback([this] { OnShowPreview(); });
  Button("stateSwitch").SetCallback([this] { OnStateSwitch(); });
  Button("togglePlay").SetCallback([this] { OnTogglePlay(); });
  Button("stop").SetCallback([this] { OnStop(); });
  Button("resetTeleprompterPosition").SetCallback([this] {
    Teleprompter* teleprompter = m_core->GetTeleprompter();
    SB::VRWorldTransform* world = m_core->GetVRWorldTransform();
    if (!teleprompter || !world) return;
    // Subtracting the world matrix's Z axis puts the text one unit from the head, on the side
    // opposite to that axis.
    const glm::vec3 back = SafeNormalize(glm::vec3(world->GetWorldMatrix()[2]));
    teleprompter->SetPosition(HeadPosition() - back);
  });
  // "toggleFastForward" acts while held (Update), not on a press.
}

// ---- Button actions ----

void Podium::OnPrevScript() {
  Teleprompter* teleprompter = m_core->GetTeleprompter();
  if (!teleprompter) return;
  const std::vector<std::string> names = teleprompter->GetScriptNames();
  const auto found = std::find(names.begin(), names.end(), teleprompter->GetScriptName());
  if (found == names.end()) return;
  // A text scrolled to its end is rewound first. A text that never scrolls
  // is always "at its end": it goes to the previous script, or the button
  // could never leave it.
  if (teleprompter->GetMaxScrollOffset() > 0.0f && teleprompter->IsAtEnd()) {
    teleprompter->ResetScroll();
    return;
  }
  // The list wraps: with scripts A, B and C, the one before A is C. A current script that is not
  // in the list has already ended the method above.
  teleprompter->SetScript(found == names.begin() ? names.back() : *(found - 1));
}

void Podium::OnNextScript() {
  Teleprompter* teleprompter = m_core->GetTeleprompter();
  if (!teleprompter) return;
  const std::vector<std::string> names = teleprompter->GetScriptNames();
  const auto found = std::find(names.begin(), names.end(), teleprompter->GetScriptName());
  if (found == names.end()) return;
  // Wraps from the last script to the first. Unlike OnPrevScript, this never rewinds the text
  // first.
  teleprompter->SetScript(found + 1 == names.end() ? names.front() : *(found + 1));
}

// Turns free text into a plain file name: separators, colons and control characters become '_',
// then leading dots and spaces are cut. "../a:b" becomes ".._a_b" and then "_a_b". A name made of
// dots and spaces alone gives an empty string, which sends OnRecord on to its next source.
std::string Podium::RecordingName(const std::string& name) {
  std::string plain;
  plain.reserve(name.size());
  for (const char c : name) {
    // Where char is signed, UTF-8 bytes from 0x80 up are negative and would pass the test for
    // values below 0x20, so accented letters would turn into '_'. The cast prevents that.
    const auto byte = static_cast<unsigned char>(c);
    plain.push_back(c == '/' || c == '\\' || c == ':' || byte < 0x20 || byte == 0x7f ? '_' : c);
  }
  const size_t first = plain.find_first_not_of(". ");
  return first == std::string::npos ? std::string() : plain.substr(first);
}

void Podium::OnRecord() {
  NarrationPlayer* player = m_core->GetNarrationPlayer();
  if (!player) return;
  // Stopping comes before the session check, so a running recording can be ended even while
  // connected. A finished recording has to be saved or deleted before a new one starts.
  if (player->GetState() == NarrationPlayer::NP_RECORDING) {
    player->StopRecording();
    return;
  }
  if (player->GetState() == NarrationPlayer::Recorded) {
    if (HUD* hud = m_core->GetHUD()) hud->ShowMessage("Select \"Save\" or \"Delete\"", 2000);
    return;
  }
  // Connected to a session (or joining one): a local recording would fight
  // the shared state.
  if (MultiplayerClient* client = m_core->GetMultiplayerClient())
    if (client->GetState() == 2 || client->GetState() == 4) return;
  // The first name that is not empty wins: the script on a visible teleprompter, then the project,
  // then a time stamp.
  std::string name;
  Teleprompter* teleprompter = m_core->GetTeleprompter();
  // Script and project names are the user's own text: the recording's file
  // must stay inside the narration folder.
  if (teleprompter && teleprompter->GetVisible() && !teleprompter->GetScriptNames().empty())
    name = RecordingName(teleprompter->GetScriptName());
  if (name.empty())
    if (BaseProject* project = m_core->GetProject()) name = RecordingName(project->GetProjectName());
  if (name.empty()) name = NarrationPlayer::GetTimeStampFilename();
  player->RecordWithCountdown(name);
}

void Podium::OnMinimize() {
  if (ConfigManager::GetBoolVariable("demoMode")) return;
  // The arc and the preview follow at once, the ring and the handles at the next Update through
  // HideAll. The flip menu is told so that its "Podium" button agrees with m_visible.
  m_visible = !m_visible;
  if (ImageArc* arc = m_core->GetImageArc()) arc->SetVisible(m_visible);
  if (Preview* preview = m_core->GetPreview()) preview->SetIsActive(m_visible);
  if (FlipMenu* menu = m_core->GetFlipMenu()) menu->SetButtonState("Podium", m_visible);
}

void Podium::OnShowPreview() {
  // Switches the pictures only; the podium stays. The mode picks the kind, slides for the recorder
  // and scenes for the viewer, as in SetMode.
  m_showPreview = !m_showPreview;
  if (ImageArc* arc = m_core->GetImageArc()) arc->SetVisible(m_showPreview);
  if (Preview* preview = m_core->GetPreview()) preview->SetIsActive(m_showPreview);
  if (ImageRender* registry = m_core->GetImageRender())
    registry->ShowKind(m_mode == kRecorderMode ? ImagePanel::kSlide : ImagePanel::kScene,
                       m_showPreview);
}

void Podium::OnStateSwitch() {
  if (m_mode == kRecorderMode) {
    SetMode(kViewerMode);
    return;
  }
  NarrationPlayer* player = m_core->GetNarrationPlayer();
  // Going back to recorder mode needs an idle player. During playback Update would force viewer
  // mode again on the next frame.
  if (player && player->GetState() == NarrationPlayer::NP_IDLE) SetMode(kRecorderMode);
}

void Podium::OnTogglePlay() {
  NarrationPlayer* player = m_core->GetNarrationPlayer();
  if (!player) return;
  switch (player->GetState()) {
    case NarrationPlayer::Paused: player->ResumePlaying(); break;
    case NarrationPlayer::Playing: player->PausePlaying(); break;
    // With nothing to resume, the last name in the library's list is played. An empty library
    // leaves the player idle.
    case NarrationPlayer::Idle:
      if (NarrationLibrary* library = m_core->GetNarrationLibrary()) {
        const std::vector<std::string> names = library->GetFileNames();
        if (!names.empty()) player->Play(names.back());
      }
      break;
    default: break;  // recording, or a recording waiting to be kept
  }
}

void Podium::OnStop() {
  if (NarrationPlayer* player = m_core->GetNarrationPlayer()) player->StopPlaying();
  PresentationManager* presentations = m_core->GetPresentationManager();
  if (presentations && presentations->GetState() == 1) presentations->StopPlaying();
}

// ---- Modes and visibility ----

PodiumButton* Podium::GetButton(const std::string& id) const {
  const auto found = m_buttons.find(id);
  return found == m_buttons.end() ? nullptr : found->second.get();
}

void Podium::SetMode(int mode) {
  // The mode is stored even without a core or for an unknown value; the swap below is done for the
  // two known modes only.
  m_mode = mode;
  if (!m_core || (mode != kViewerMode && mode != kRecorderMode)) return;
  const bool recorder = mode == kRecorderMode;
  m_core->SetPreview(recorder ? m_recorderPreview : m_viewerPreview);
  if (ImageRender* registry = m_core->GetImageRender()) {
    // Showing one kind hides the other's panels but leaves that kind listed, so the second call is
    // needed to drop it. From recorder to viewer the list goes from [2, 0] to [2, 0, 1] to [2, 1],
    // and GetActiveKind then gives 1 instead of 0.
    registry->ShowKind(recorder ? ImagePanel::kSlide : ImagePanel::kScene, true);
    registry->ShowKind(recorder ? ImagePanel::kScene : ImagePanel::kSlide, false);
  }
  if (ImageArc* arc = m_core->GetImageArc()) arc->ResetAngles();
}

void Podium::HideAll() {
  // Draw goes by the ring's visible flag and the button lists, so this method resets both.
  // Otherwise the last frame's buttons would stay drawn.
  if (m_torusModel) m_torusModel->SetVisible(false);
  for (const auto& handle : {m_podiumHandle, m_teleprompterHandle, m_studioCameraHandle})
    if (handle) handle->m_isVisible = false;
  if (ImageArc* arc = m_core ? m_core->GetImageArc() : nullptr) arc->SetVisible(m_visible);
  if (Preview* preview = m_core ? m_core->GetPreview() : nullptr) preview->SetIsActive(m_visible);
  for (const auto& [id, button] : m_buttons) button->Show(false);
  ClearButtonInstances();
}

// ---- Per frame ----

glm::vec3 Podium::HeadPosition() const {
  SB::VRWorldTransform* world = m_core ? m_core->GetVRWorldTransform() : nullptr;
  return world ? world->GetTransformedAnchor() : glm::vec3(0.0f);
}

glm::mat3 Podium::IconFrame() const {
  // In fixed mode icons and labels turn with the handle. Otherwise they use the axes Update has
  // worked out, so the drawing calls must come after that step. Right (1, 0, 0) and forward (0, 1,
  // 0) give up (0, 0, 1).
  if (ConfigManager::GetBoolVariable("toggleFixedLocation")) return glm::mat3(m_podiumHandle->m_rotation);
  const glm::vec3 x = SafeNormalize(m_right), y = SafeNormalize(m_forward);
  return glm::mat3(x, y, glm::cross(x, y));
}

void Podium::DrawIcon(const SB::TexturePtr& texture, float angle, float radius) {
  GeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
  if (!renderer || !texture) return;
  const glm::mat3 f = IconFrame();
  // The same ring as in PodiumButton::Update, raised by 0.05 so that the icon lies above its
  // button.
  const glm::vec3 point = m_position + 0.05f * f[2] - 0.6f * f[1] + radius * Turn(f[0], angle, f[2]);
  EmitPodiumBillboard(*renderer, point, 0.0001f, texture, glm::ivec2(256, 256));
}

void Podium::DrawLabel(const std::pair<SB::TexturePtr, glm::ivec2>& label, float angle,
                       float radius, float height) {
  GeometryRenderer* renderer = m_core ? m_core->GetGeometryRenderer() : nullptr;
  if (!renderer || !label.first) return;
  const glm::mat3 f = IconFrame();
  // As in DrawIcon, with the height left to the caller: 0.05 for the group names and 0.15 for the
  // joystick labels, whose handles rest at 0.1.
  const glm::vec3 point =
      m_position + height * f[2] - 0.6f * f[1] + radius * Turn(f[0], angle, f[2]);
  EmitPodiumBillboard(*renderer, point, 0.0005f, label.first, label.second);
}

void Podium::ClearButtonInstances() {
  if (!m_buttonModel) return;
  // Matrices and colours are cleared together because Draw pairs them by index. Clearing the
  // matrices alone would give buttons the colours of an earlier frame.
  m_buttonModel->GetInstances().clear();
  for (const char* part : kButtonParts)
    if (SB::SceneNode* node = m_buttonModel->Find(part))
      for (SB::RenderProxy& proxy : node->GetRenderProxies()) proxy.ClearInstanceColors();
}

// Works as a rate control: the further the handle is pulled from rest, the faster the target
// moves. A pull of 0.2 with dt 0.01 adds 0.002 to the target's position in this frame. The caller
// passes the present position and a setter, so the same code serves the teleprompter and the
// studio camera.
void Podium::UpdateJoystick(InteractivePoint& handle, float restAngle, const glm::vec3& base,
                            const glm::mat4& frame, float dt, glm::vec3 position,
                            const std::function<void(const glm::vec3&)>& move) {
  const glm::vec3 x(frame[0]), z(frame[2]);
  // The fourth component is 0, so the frame's rotation counts and its translation does not.
  const glm::vec3 rest = base + glm::vec3(frame * glm::vec4(0.0f, -0.6f, 0.1f, 0.0f)) +
                         0.6f * Turn(x, restAngle, z);
  GeometryRenderer* renderer = m_core->GetGeometryRenderer();
  if (IsHeld(handle)) {
    const glm::vec3 d = handle.m_position - rest;
    if (renderer) {
      renderer->AddVertex(handle.m_position, 0.0025f, glm::ivec4(255, 0, 0, 255));
      // The red line runs on past the handle by the length of the pull, so it shows both direction
      // and strength.
      renderer->AddVertex(handle.m_position + d, 0.0025f, glm::ivec4(255, 0, 0, 255));
      renderer->AddLineStrip();
    }
    move(position + d * dt);
    // Leaves the handle where the hand has it and clears its rotation. Once it is let go, the
    // branch below puts it back at rest, so the next pull starts from zero.
    handle.SetTransform(handle.m_position, glm::mat4(1.0f));
  } else {
    handle.SetTransform(rest, glm::mat4(1.0f));
  }
  if (renderer) {
    renderer->AddVertex(handle.m_position, 0.03f, kHandleColour);
    renderer->AddSpheres();
  }
}

void Podium::Update(float dt) {
  // Three early exits come first: minimised, interfaces hidden, frames being captured. After them
  // the order matters: mode, visibility, direction, position, frame, and last the drawing that
  // depends on all of these.
  if (!m_core) return;
  NarrationPlayer* player = m_core->GetNarrationPlayer();
  Preview* preview = m_core->GetPreview();
  if (!m_visible) {
    HideAll();
    return;
  }
  if (player && player->InterfacesShouldHide()) {
    if (preview) preview->SetIsActive(false);
    HideAll();
    return;
  }
  if (KeyFrameManager* keyFrames = m_core->GetKeyFrameManager();
      keyFrames && keyFrames->GetIsCapturing()) {
    // Frozen: the buttons keep last frame's state, the pictures are not shown.
    if (preview) preview->SetIsActive(false);
    return;
  }
  const int state = player ? player->GetState() : NarrationPlayer::NP_IDLE;
  // Playback forces viewer mode, whoever started it. SetMode swaps the core's preview, so the
  // pointer fetched above has to be fetched again.
  if (state == NarrationPlayer::Playing && m_mode != kViewerMode) {
    SetMode(kViewerMode);
    preview = m_core->GetPreview();
  }

  GUILoader& loader = GUILoader::GetInstance();
  const glm::vec4 active = loader.GetColorVariable("Malibu");
  const glm::vec4 inactive = loader.GetColorVariable("Cerise");
  const glm::vec4 neutral = loader.GetColorVariable("YellowSea");
  VRSelector* selector = m_core->GetVRSelector();
  const bool shown = m_visible && selector && selector->ShouldUseVirtualDisplay();
  const bool recorder = m_mode == kRecorderMode;

  for (const char* id : {"toggleFixedPosition", "stateSwitch", "minimize", "resetPosition",
                         "resetTeleprompterPosition", "toggleDroneCamera", "toggleTeleprompter",
                         "fullScript"})
    Button(id).SetColor(neutral);
  for (const char* id : {"showPreview", "prevSlide", "prevScript", "stop"})
    Button(id).SetColor(inactive);
  for (const char* id : {"nextSlide", "nextScript"}) Button(id).SetColor(active);

  if (m_torusModel) m_torusModel->SetVisible(shown);
  m_podiumHandle->m_isVisible = shown;
  if (preview) preview->SetIsActive(shown);
  m_teleprompterHandle->m_isVisible = false;
  m_studioCameraHandle->m_isVisible = false;
  // Everything starts hidden and the lists below show what this mode needs, so nothing lingers
  // from the other mode. A new button must be added to one of them to appear.
  for (const auto& [id, button] : m_buttons) button->Show(false);

  for (const char* id : {"toggleFixedPosition", "showPreview", "stateSwitch", "minimize"})
    Button(id).Show(true);
  PodiumButton& minimize = Button("minimize");
  minimize.SetUseModel(true);
  minimize.SetAbsolute(false);
  minimize.SetLabel("Minimize Podium", "Medium");
  minimize.SetColor(neutral);
  // Overrides the row in ConfigureButtons each frame, so a new place for this button must be
  // entered in both. The same goes for stateSwitch below.
  minimize.SetPlacement(glm::vec3(130.0f, 0.5f, 0.0f));
  Button("resetPosition").Show(true);
  PodiumButton& stateSwitch = Button("stateSwitch");
  stateSwitch.SetPlacement(glm::vec3(90.0f, 0.7f, 0.0f));
  if (recorder) {
    stateSwitch.SetLabel("Current Mode: Recorder", "Medium");
    Button("showPreview").SetLabel("Show Slides", "Medium");
    for (const char* id : {"toggleDroneCamera", "toggleTeleprompter", "prevSlide", "nextSlide",
                           "autoScroll", "prevScript", "nextScript", "fullScript", "record"})
      Button(id).Show(true);
    m_teleprompterHandle->m_isVisible = true;
    m_studioCameraHandle->m_isVisible = true;
  } else {
    stateSwitch.SetLabel("Current Mode: Viewer", "Medium");
    Button("showPreview").SetLabel("Show Scenes", "Medium");
    for (const char* id : {"togglePlay", "toggleFastForward", "stop"}) Button(id).Show(true);
  }
  if (!shown) {
    // Nothing of this frame's layout may stay drawn.
    ClearButtonInstances();
    return;
  }

  const glm::vec3 head = HeadPosition();
  SB::Camera* camera = m_core->GetCamera();
  const glm::vec3 view = camera ? camera->GetDirection() : glm::vec3(0.0f, 1.0f, 0.0f);
  glm::vec3 f = SafeNormalize(glm::vec3(view.x, view.y, 0.0f));
  // Straight down, or a pose lost by the tracking (not finite): the podium
  // keeps its direction rather than taking on a NaN for good.
  const bool usable = std::isfinite(f.x) && std::isfinite(f.y) && glm::length(f) > 0.0f;
  // The first frame has no earlier direction to keep and falls back to +Y.
  if (!usable) f = m_forward == glm::vec3(0.0f) ? glm::vec3(0, 1, 0) : m_forward;
  if (m_forward == glm::vec3(0.0f)) {
    m_forward = f;
  } else {
    // The podium stays put while the view is within 60 degrees of its direction, so the user can
    // look along the ring without it turning away. Beyond that it moves by the fraction dt of the
    // difference, 1 percent at dt 0.01. The clamp matters because rounding can bring the dot
    // product just above 1, where acos gives NaN.
    const float angle = glm::degrees(std::acos(std::clamp(glm::dot(m_forward, f), -1.0f, 1.0f)));
    if (angle > 60.0f) m_forward = SafeNormalize(m_forward + (f - m_forward) * dt);
  }
  // Z is up, so forward (0, 1, 0) gives right (1, 0, 0).
  m_right = SafeNormalize(glm::cross(m_forward, glm::vec3(0.0f, 0.0f, 1.0f)));

  if (IsHeld(*m_podiumHandle)) {
    const glm::vec3 p = m_podiumHandle->m_position;
    // The drag is split into a distance along the view and a height. With the head at (0, 0, 1.6),
    // the handle at (0, 0.4, 1.2) and a view along +Y, the offset is (0.4, -0.4). A handle behind
    // the head gives distance 0, so the podium cannot be dragged to the user's back.
    const glm::vec3 flat(p.x - head.x, p.y - head.y, 0.0f);
    const glm::vec2 offset(std::max(0.0f, glm::dot(flat, f)), p.z - head.z);
    // The offset is saved with the settings: only numbers are taken.
    if (IsFiniteOffset(offset)) m_podiumOffset = offset;
  }
  m_position = head + m_forward * m_podiumOffset.x + glm::vec3(0.0f, 0.0f, m_podiumOffset.y);
  // The columns are right, forward, up and position. The ring sits 0.02 below the podium point.
  glm::mat4 frame(glm::vec4(SafeNormalize(m_right), 0.0f), glm::vec4(SafeNormalize(m_forward), 0.0f),
                  glm::vec4(SafeNormalize(glm::cross(m_right, m_forward)), 0.0f),
                  glm::vec4(m_position - glm::vec3(0.0f, 0.0f, 0.02f), 1.0f));

  const bool fixed = ConfigManager::GetBoolVariable("toggleFixedLocation");
  Button("resetPosition").Show(fixed);
  glm::mat4 labelRotation(1.0f);
  if (fixed) {
    // A handle still at the origin counts as not placed and takes the computed position. From then
    // on the handle leads and the podium follows. Outside fixed mode the handle is set to
    // m_position every frame, so switching over keeps the podium where it was.
    if (m_podiumHandle->m_position == glm::vec3(0.0f))
      m_podiumHandle->SetTransform(m_position, glm::mat4(1.0f));
    else
      m_position = m_podiumHandle->m_position;
    labelRotation = m_podiumHandle->m_rotation;
    frame = m_podiumHandle->m_rotation;
    // The ring's offset is turned by the handle's rotation, so the ring keeps its place relative
    // to a tilted handle.
    frame[3] = glm::vec4(m_position + glm::mat3(labelRotation) * glm::vec3(0.0f, 0.05f, -0.02f), 1.0f);
  }
  GeometryRenderer* renderer = m_core->GetGeometryRenderer();
  if (renderer)
    EmitPodiumBillboard(*renderer, m_position + glm::mat3(labelRotation) * glm::vec3(0, 0, 0.04f), 0.0005f,
                  m_labels[kMovePodium].first, m_labels[kMovePodium].second);
  if (m_torusModel) m_torusModel->SetLocalTransform(frame);
  // The ring needed the translation, but the arc, the buttons and the joysticks get their centre
  // separately. Left in, PodiumButton::Update would count the position twice.
  frame[3] = glm::vec4(0.0f, 0.0f, 0.0f, 1.0f);

  if (recorder) {
    // Angles and radius repeat the rows in ConfigureButtons: 130 and 120 for scripts, 60 and 50
    // for slides. The group names go midway, at 125 and 55.
    DrawIcon(m_previousIcon, 130.0f, 0.6f);
    DrawIcon(m_previousIcon, 60.0f, 0.6f);
    DrawIcon(m_nextIcon, 120.0f, 0.6f);
    DrawIcon(m_nextIcon, 50.0f, 0.6f);
    DrawLabel(m_labels[kScripts], 125.0f, 0.6f, 0.05f);
    DrawLabel(m_labels[kSlides], 55.0f, 0.6f, 0.05f);
  }

  ImageRender* registry = m_core->GetImageRender();
  if (m_showPreview) {
    if (ImageArc* arc = m_core->GetImageArc()) {
      // The studio camera's panel takes no slot. Three shown slides give 3 slots, eight give 5,
      // and a null registry gives 0.
      const int n = registry ? static_cast<int>(registry->GetPanels(false).size()) : 0;
      arc->SetSlotCount(std::min(n, 5));
      arc->SetPosition(m_position);
      arc->SetOrientation(frame);
      arc->SetRadius(0.6f);
    }
  }

  Teleprompter* teleprompter = m_core->GetTeleprompter();
  Button("record").SetColor(state == NarrationPlayer::NP_RECORDING ? active : inactive);
  Button("togglePlay").SetColor(state == NarrationPlayer::Playing ? active : inactive);
  Button("autoScroll").SetColor(teleprompter && teleprompter->GetAutoScroll() ? active : inactive);
  // Any state but Playing reads "Paused", idle included. Setting labels every frame costs little,
  // as SetLabel returns at once when the text is unchanged.
  Button("togglePlay").SetLabel(state == NarrationPlayer::Playing ? "Playing" : "Paused", "Medium");
  Button("record").SetLabel(
      state == NarrationPlayer::NP_RECORDING ? "Stop Recording" : "Start Recording", "Medium");

  // Must come before the lines for resetPosition, which replace that one button's frame with the
  // second hand's.
  for (const auto& [id, button] : m_buttons) button->SetFrame(frame);

  PodiumButton& reset = Button("resetPosition");
  // The offset is given in the hand's own axes, so the button moves and turns with the hand.
  m_secondHandPosition = glm::vec3(m_secondHandMatrix * glm::vec4(0.1f, -0.01f, 0.05f, 1.0f));
  reset.SetAbsolute(true);
  reset.SetPlacement(m_secondHandPosition);
  reset.SetFrame(m_secondHandMatrix);

  // In fixed mode the handle keeps its own place and rotation. Otherwise it is drawn back to the
  // podium, which also snaps it to the limited offset after a drag.
  if (fixed)
    m_podiumHandle->SetTransform(m_podiumHandle->m_position, m_podiumHandle->m_rotation);
  else
    m_podiumHandle->SetTransform(m_position, glm::mat4(1.0f));
  if (renderer) {
    renderer->AddVertex(m_podiumHandle->m_position, 0.03f, kHandleColour);
    renderer->AddSpheres();
  }
  const glm::vec3 base = fixed ? m_podiumHandle->m_position : m_position;

  if (teleprompter && teleprompter->GetVisible()) {
    DrawLabel(m_labels[kMoveTeleprompter], 75.0f, 0.6f, 0.15f);
    // The setter is called inside UpdateJoystick and not stored, so the captured pointer is not
    // used after this frame.
    UpdateJoystick(*m_teleprompterHandle, 75.0f, base, frame, dt, teleprompter->GetPosition(),
                   [teleprompter](const glm::vec3& p) { teleprompter->SetPosition(p); });
  }
  DroneCamera* drone = m_core->GetDroneCamera();
  // Viewer mode has no joystick for the studio camera, even while that camera is on.
  if (drone && drone->GetIsDroneEnabled() && m_mode != kViewerMode) {
    DrawLabel(m_labels[kMoveStudioCamera], 90.0f, 0.6f, 0.15f);
    UpdateJoystick(*m_studioCameraHandle, 90.0f, base, frame, dt, drone->GetDronePosition(),
                   [drone](const glm::vec3& p) { drone->SetDronePosition(p); });
  }

  PodiumButton& fastForward = Button("toggleFastForward");
  // Works for as long as the button is held, so both calls are repeated every frame.
  if (IsHeld(*fastForward.GetHandle())) {
    fastForward.SetColor(active);
    if (player) {
      player->SetNextTimeMultiplier(3.0f);
      player->SetFastForwardPressed(true);
    }
  } else {
    fastForward.SetColor(inactive);
  }
  // Shown in either mode, depending on the teleprompter alone.
  Button("resetTeleprompterPosition").Show(teleprompter && teleprompter->GetVisible());

  // The lists are emptied just before the buttons refill them; otherwise they would grow with
  // every frame. Placements, frames, colours and labels must be set by now, because the loop below
  // writes them out. PodiumButton::Update ignores the index.
  ClearButtonInstances();
  int index = 0;
  for (const auto& [id, button] : m_buttons) button->Update(m_position, index++);
}

void Podium::Draw(SB::Model& renderList, SB::Camera* camera) {
  if (!camera || !m_buttonModel || !m_torusModel) return;
  if (m_torusModel->IsVisible()) {
    renderList.AddNode(m_torusModel.get());
    renderList.Draw(camera);
  }
  const std::vector<glm::mat4>& buttons = m_buttonModel->GetInstances();
  // The list is empty after HideAll, or before the first layout, and then no part is drawn.
  if (buttons.empty()) return;
  for (int c = 0; c < m_buttonModel->GetChildCount(); ++c) {
    // The file's top-level node holds the parts; draw every leaf below it.
    std::vector<SB::SceneNode*> stack{m_buttonModel->GetChild(c)};
    while (!stack.empty()) {
      SB::SceneNode* node = stack.back();
      stack.pop_back();
      for (int k = 0; k < node->GetChildCount(); ++k) stack.push_back(node->GetChild(k));
      if (node->GetRenderProxies().empty()) continue;
      // The part's place in the model, without the root, whose instance
      // list holds this frame's buttons.
      glm::mat4 own(1.0f);
      // Multiplies from the node upwards with each parent on the left, so a part below node A gets
      // A * part.
      for (SB::SceneNode* n = node; n && n != m_buttonModel.get(); n = n->GetParent())
        own = n->GetLocalTransform() * own;
      std::vector<glm::mat4> matrices;
      matrices.reserve(buttons.size());
      // The part is first placed within the model, then by the button. Three buttons give three
      // matrices for each part.
      for (const glm::mat4& button : buttons) matrices.push_back(button * own);
      for (SB::RenderProxy& proxy : node->GetRenderProxies()) {
        std::vector<glm::vec4> colours = proxy.GetInstanceColors();
        // Colours match matrices by index. Resizing pads with white or cuts the surplus, so both
        // lists have the same length.
        colours.resize(matrices.size(), glm::vec4(1.0f));
        proxy.SetInstances(matrices, colours);
        renderList.GetRenderProxies().push_back(proxy);
      }
      // Each part's instances are drawn before the next part may replace the
      // material's instance data.
      renderList.Draw(camera);
    }
  }
}
