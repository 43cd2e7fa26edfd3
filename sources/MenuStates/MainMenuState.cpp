#include "MenuStates/MainMenuState.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>

#include <sys/stat.h>

#include <boost/filesystem.hpp>

#include "Capture/CaptureManager.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/ScreenSaver.h"
#include "DataLibraries/PresentationLibrary.h"
#include "DataLibraries/ThumbnailImage.h"
#include "DataLibraries/VolumeLibrary.h"
#include "MenuStates/MenuStateMachine.h"
#include "MenuStates/MenuWidgets.h"
#include "MenuStates/ProjectViewerMenuState.h"
#include "Multiplayer/MultiplayerClient.h"
#include "ProjectFileIO/Project.h"
#include "Projects/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "SBFramework/SBMaterials/SBMaterial.h"
#include "SBFramework/SBMaterials/SBMaterialManager.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "SBFramework/SBTexture/SBTexture.h"
#include "SBFramework/SBTexture/SBTextureManager.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "cards/CardManager.h"
#include "platform/FileDialog.h"
#include "platform/SBGL.h"

using SB::BasicEvents::GUIAction;

std::uint8_t MainMenuState::s_menuItemGenerationID = 0;

namespace {
// How long the reason a project could not be opened stays in the window.
constexpr float kRefusalSeconds = 8.0f;
}  // namespace
std::uint64_t MainMenuState::s_generation = 0;
int MainMenuState::s_thumbnailsShown = 0;

namespace {
constexpr std::uint64_t kStateViewMask = 1;
constexpr float kListRowStep = 85.0f;
constexpr float kGridItem = 200.5f;
// The engine thread's share of a frame spent destroying the rows an earlier
// rebuild took off the list.
constexpr std::chrono::microseconds kRetiredRowsBudget{1500};
// The share spent cloning rows ahead of the next rebuild.
constexpr std::chrono::microseconds kSpareRowsBudget{1500};
// Rows left waiting for destruction beyond which a rebuild destroys the
// oldest at once, so rebuilds every frame cannot pile them up.
constexpr size_t kMostRetiredRows = 8000;
// A request large enough for the C library to merge its freed small blocks
// first.
constexpr size_t kMergeRequest = 4096;

// Whether each project of a list exists, checked on the engine thread and
// on the pool's workers together. The engine thread never waits for a worker
// to start: it takes chunks itself until none is left, and then waits only
// for the chunks workers are in the middle of. A helper task that starts
// later finds no chunk and touches nothing.
class ExistenceCheck {
 public:
  static constexpr size_t kChunk = 32;

  // Null paths (rows that are not projects) count as present.
  static std::vector<unsigned char> Run(std::vector<const std::string*> paths) {
    auto job = std::make_shared<ExistenceCheck>();
    job->m_paths = std::move(paths);
    job->m_present.assign(job->m_paths.size(), 1);
    job->m_chunks = (job->m_paths.size() + kChunk - 1) / kChunk;
    TaskManager* pool = TaskManager::GetInstance();
    // The pool's own count: asking the system for its processors reads a
    // file each time, and a rebuild opens none.
    const size_t helpers =
        std::min<size_t>(job->m_chunks > 0 ? job->m_chunks - 1 : 0, pool->GetThreadIds().size());
    // At the front: decodes of an earlier list may still be queued.
    for (size_t i = 0; i < helpers; ++i)
      pool->AddTaskToFront(new TaskManager::Task(
          [job](std::function<void()>&) {
            while (job->RunChunk()) {
            }
          },
          "main menu existence check"));
    while (job->RunChunk()) {
    }
    while (job->m_finished.load(std::memory_order_acquire) != job->m_chunks)
      std::this_thread::yield();
    return std::move(job->m_present);
  }

 private:
  bool RunChunk() {
    const size_t chunk = m_next.fetch_add(1, std::memory_order_relaxed);
    if (chunk >= m_chunks) return false;
    const size_t end = std::min(m_paths.size(), (chunk + 1) * kChunk);
    for (size_t i = chunk * kChunk; i < end; ++i)
      if (m_paths[i]) m_present[i] = ProjectExists(*m_paths[i]) ? 1 : 0;
    m_finished.fetch_add(1, std::memory_order_acq_rel);
    return true;
  }

  static bool ProjectExists(const std::string& path);

  std::vector<const std::string*> m_paths;
  std::vector<unsigned char> m_present;
  size_t m_chunks = 0;
  std::atomic<size_t> m_next{0};
  std::atomic<size_t> m_finished{0};
};

using RowParts = MainMenuRowParts;

// First match in document order, as FindChild finds them.
void FindRowParts(GUIWidget* widget, RowParts& parts) {
  const std::string& name = widget->GetName();
  GUIWidget** slot = nullptr;
  if (name == "thumbnail")
    slot = &parts.thumbnail;
  else if (name == "Button")
    slot = &parts.button;
  else if (name == "lock")
    slot = &parts.lock;
  else if (name == "ButtonLabel")
    slot = &parts.label;
  else if (name == "Number")
    slot = &parts.number;
  else if (name == "thumbnailContainer")
    slot = &parts.container;
  if (slot && !*slot) *slot = widget;
  for (GUIWidget* child : widget->GetChildren()) FindRowParts(child, parts);
}

// A project row is listed while its file or folder exists. One stat: the
// path is the library's text as it stands (absolute, or relative to the
// working folder), and a missing file is the common case, not an error.
bool ExistenceCheck::ProjectExists(const std::string& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) return false;
  return S_ISREG(status.st_mode) || S_ISDIR(status.st_mode);
}

// A library folder text (components joined by backslashes, as the library
// file keeps them on every platform) as a path.
boost::filesystem::path LibraryPath(const std::string& text) {
  boost::filesystem::path path;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find_first_of("\\/", start);
    if (end == std::string::npos) end = text.size();
    if (end > start) path /= text.substr(start, end - start);
    start = end + 1;
  }
  return path;
}

// "exhibitModeKeywords" split at commas; empty pieces (a trailing comma,
// two commas in a row) are no keyword, since an empty one would match every
// project.
std::vector<std::string> ExhibitKeywords(const std::string& setting) {
  std::vector<std::string> keywords;
  size_t start = 0;
  while (start <= setting.size()) {
    size_t end = setting.find(',', start);
    if (end == std::string::npos) end = setting.size();
    if (end > start) keywords.push_back(setting.substr(start, end - start));
    start = end + 1;
  }
  return keywords;
}

int FontStyle(const char* name) { return TextEngine::GetInstance().GetFontStyleIndex(name); }

void SetLabel(GUIWidget* widget, const std::string& text, int style = -1) {
  if (auto* label = dynamic_cast<Label*>(widget)) {
    label->SetText(text);
    if (style >= 0) label->SetFontStyle(style);
  }
}

// What the pool hands back: the picture, or why there is none.
struct DecodedThumbnail {
  ThumbnailImage image;
  std::string error;
  bool ok = false;
};

// A texture of the decoded pixels (sRGB, linear filtering).
SB::TexturePtr UploadThumbnail(const ThumbnailImage& image, bool alpha) {
  SB::TexturePtr texture = SB::Texture::Create();
  texture->Bind(0);
  glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
  glTexImage2D(GL_TEXTURE_2D, 0, alpha ? GL_SRGB8_ALPHA8 : GL_SRGB8, image.width, image.height, 0,
               alpha ? GL_RGBA : GL_RGB, GL_UNSIGNED_BYTE, image.pixels.data());
  const GLint filter = alpha ? GL_LINEAR : GL_NEAREST;
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, filter);
  glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, filter);
  if (!alpha) {
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_R, GL_CLAMP_TO_EDGE);
  }
  texture->SetSize(image.width, image.height);
  texture->Unbind();
  return texture;
}

void SetFirstTexture(GUIWidget* thumbnail, SB::TexturePtr texture) {
  const auto& material = thumbnail->GetRenderProxy().GetMaterial();
  if (material) material->SetTexture(0, std::move(texture));
}

SB::TexturePtr FirstTexture(GUIWidget* widget) {
  if (!widget) return nullptr;
  const auto& material = widget->GetRenderProxy().GetMaterial();
  if (!material || material->GetTextures().empty()) return nullptr;
  return material->GetTextures().front();
}

void SetIcon(GUIWidget* icon, SB::TexturePtr texture) {
  if (!icon || !texture) return;
  const auto& material = icon->GetRenderProxy().GetMaterial();
  if (!material) return;
  material->SetTexture(0, std::move(texture));
}
}  // namespace

MainMenuState::MainMenuState(MenuStateMachine* owner) : MenuState(owner, __FILE__, __LINE__) {}

MainMenuState::~MainMenuState() {
  for (GUIWidget* row : m_retiredRows) delete row;
  for (const MainMenuSpareRow& spare : m_spareRows) delete spare.row;
  delete m_itemTemplate;
  delete m_alphabetTemplate;
  delete m_spareTemplate;
}

boost::filesystem::path& MainMenuState::CurrentFolder() {
  return ConfigManager::GetBoolVariable("showPresentationsInMainMenu") ? m_presentationFolder
                                                                       : m_projectFolder;
}

const boost::filesystem::path& MainMenuState::GetCurrentFolder() const {
  return ConfigManager::GetBoolVariable("showPresentationsInMainMenu") ? m_presentationFolder
                                                                       : m_projectFolder;
}

GUIWidget* MainMenuState::Find(const std::string& name) const {
  return m_root ? m_root->FindChild(name) : nullptr;
}

void MainMenuState::SetText(const std::string& widget, const std::string& text) const {
  SetLabel(Find(widget), text);
}

void MainMenuState::SetColour(const std::string& widget, const char* variable) const {
  if (GUIWidget* found = Find(widget))
    found->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable(variable));
}

void MainMenuState::SetChecked(const std::string& widget, bool checked) const {
  if (auto* button = dynamic_cast<Button*>(Find(widget))) button->SetChecked(checked);
}

void MainMenuState::Build() {
  SB::TextureManager& textures = SB::TextureManager::GetInstance();
  textures.GetTexture("defaultProjectThumbnail.pvr", true);
  textures.GetTexture("folderClosed.pvr", true);
  GUILoader& loader = GUILoader::GetInstance();
  m_root = loader.LoadDOC("MainMenu.xml");
  ListenForActions(VirtualDisplay::GetMask(0));
  m_rebuildRequested = true;
  m_projectFolder.clear();
  m_presentationFolder.clear();
  m_itemTemplate = loader.LoadDOC("MainMenuButtonTemplate.xml");
  m_alphabetTemplate = loader.LoadDOC("AlphabetButtonTemplate.xml");
  m_spareTemplate = loader.LoadDOC("XButtonTemplate.xml");
  m_templateThumbnail = m_itemTemplate ? m_itemTemplate->FindChild("thumbnail") : nullptr;
  if (m_itemTemplate) m_itemTemplate->UnregisterListeners();
  if (m_alphabetTemplate) m_alphabetTemplate->UnregisterListeners();
  if (!m_root) {
    Print(LOG_WARNING, "The main menu has no document (MainMenu.xml); it shows nothing");
    return;
  }
  m_list = dynamic_cast<ScrollWindow*>(Find("ScrollList"));
  m_firstIcon = Find("FirstProjectIcon");
  m_secondIcon = Find("SecondProjectIcon");
  for (const char* name : {"ConfirmButton", "FirstProjectButton", "SecondProjectButton"})
    ShowWidget(Find(name), false);
  BuildFilterCheckBoxes();
  m_sortDescending = 0;
  const bool p = ConfigManager::GetBoolVariable("showPresentationsInMainMenu");
  const bool g = ConfigManager::GetBoolVariable("useProjectGridView");
  SetChecked("ButtonIconCheckBox", g);
  SetText("ViewLabel", g ? "List view" : "Grid view");
  SetChecked("ViewPresentationsSwitchCheckBox", p);
  SetText("ProjectsPresentationsLabel", p ? "Projects" : "Narrations");
  if (GUIWidget* box = Find("TwoVolumeSelectionCheckbox")) box->SetActive(!p);
  if (p) {
    SetColour("TwoVolumeSelectionCheckbox", "InactiveLightGray");
    SetColour("ButtonSelectMultiple", "InactiveLightGray");
  }
  RegisterActions();
}

void MainMenuState::BuildFilterCheckBoxes() {
  GUIWidget* background = Find("Background");
  GUIWidget* sorting = background ? background->FindChild("SortingButtons") : nullptr;
  GUIWidget* container = sorting ? sorting->FindChild("filterContainer") : nullptr;
  GUIWidget* document = GUILoader::GetInstance().LoadDOC("FilterCheckBoxTemplate.xml");
  if (!container || !document) {
    delete document;
    return;
  }
  container->DeleteChildren();
  document->RegisterListeners(GetEventManager(), kStateViewMask);
  container->AddChild(document);
}

void MainMenuState::RegisterActions() {
  m_actions = ActionMap();
  m_actions.Add("close_menu", [this](const GUIAction&) {
    if (VirtualDisplay* display = m_owner->GetVirtualDisplay()) display->SetViewVisible(0, false);
  });
  const auto exhibit = [this] {
    Core* core = GetCore();
    return core && core->GetScreenSaver() && core->GetScreenSaver()->GetIsExhibitMode();
  };
  m_actions.Add("mm_config", [this, exhibit](const GUIAction&) {
    if (!exhibit()) m_owner->PushStateOfKind(MENU_CONFIG);
  });
  m_actions.Add("mm_help", [this, exhibit](const GUIAction&) {
    if (!exhibit()) m_owner->PushStateOfKind(MENU_HELP);
  });
  m_actions.Add("presentation_action", [](const GUIAction& e) {
    Print(LOG_WARNING,
          "The presentation \"%s\" cannot be played: this build plays no presentations yet",
          e.argument.c_str());
  });
  m_actions.Add("dense_voxel_action", [this](const GUIAction& e) { OnProjectClick(e.argument); });
  m_actions.Add("folder_action", [this](const GUIAction& e) {
    const boost::filesystem::path candidate = CurrentFolder() / e.argument;
    // Only the library's own folders can be entered: a row's text is outside
    // data and must not walk anywhere else ("..", absolute paths).
    std::vector<boost::filesystem::path> known;
    Core* core = GetCore();
    if (ConfigManager::GetBoolVariable("showPresentationsInMainMenu")) {
      if (core && core->GetPresentationLibrary())
        known = core->GetPresentationLibrary()->GetFolders();
    } else if (VolumeLibrary* library = core ? core->GetVolumeLibrary() : nullptr) {
      for (bool synced : {false, true})
        for (const std::string& folder : library->GetFolders(synced))
          known.push_back(LibraryPath(folder));
    }
    const bool plain = !e.argument.empty() &&
                       e.argument.find_first_of("\\/") == std::string::npos && e.argument != "." &&
                       e.argument != "..";
    if (!plain || std::find(known.begin(), known.end(), candidate) == known.end()) {
      Print(LOG_WARNING, "Main menu: \"%s\" is not a folder of the library; it is not opened",
            e.argument.c_str());
      return;
    }
    CurrentFolder() = candidate;
    m_rebuildRequested = true;
  });
  m_actions.Add("mm_refresh_scroll_items", [this](const GUIAction&) { m_rebuildRequested = true; });
  m_actions.Add("previous_dir", [this](const GUIAction&) {
    boost::filesystem::path& folder = CurrentFolder();
    if (!folder.empty()) folder = folder.parent_path();
    m_rebuildRequested = true;
  });
  m_actions.Add("bad_dense_voxel_path", [this](const GUIAction& e) { OnRelink(e.argument); });
  m_actions.Add("sort_name", [this](const GUIAction&) {
    m_sortDescending = !m_sortDescending;
    m_rebuildRequested = true;
  });
  m_actions.Add("icon_view", [this](const GUIAction&) { OnToggleGridView(); });
  m_actions.Add("projects_presentations_switch",
                [this](const GUIAction&) { OnToggleProjectsPresentations(); });
  m_actions.Add("select_multiple", [this](const GUIAction&) { OnToggleSelectMultiple(); });
  m_actions.Add("first_project", [this](const GUIAction&) {
    m_fillFirst = true;
    m_fillSecond = false;
  });
  m_actions.Add("second_project", [this](const GUIAction&) {
    m_fillFirst = false;
    m_fillSecond = true;
  });
  m_actions.Add("confirm_selection", [this](const GUIAction&) { OnConfirmSelection(); });
  m_actions.Add("letter", [this](const GUIAction& e) { ScrollToLetter(e.argument); });
}

void MainMenuState::OnPop() {
  ++s_menuItemGenerationID;
  ++s_generation;
}

float MainMenuState::ViewWidthPoints() const {
  VirtualDisplay* display = m_owner->GetVirtualDisplay();
  if (!display) return 0.0f;
  const GUISurface surface = display->GetSurface(0);
  return static_cast<float>(surface.widthPixels) * surface.pointsPerPixelX;
}

float MainMenuState::PointsToOffset(float points) const {
  VirtualDisplay* display = m_owner->GetVirtualDisplay();
  if (!display) return 0.0f;
  const GUISurface surface = display->GetSurface(0);
  const float h = static_cast<float>(surface.heightPixels) * surface.pointsPerPixelY;
  return h > 0.0f ? points * 2.0f / h : 0.0f;
}

void MainMenuState::Update(float) {
  DeleteRetiredRows(kRetiredRowsBudget);
  MakeSpareRows(kSpareRowsBudget);
  if (ConfigManager::GetBoolVariable("useProjectGridView")) {
    const float w = ViewWidthPoints();
    if (w != m_lastGridWidth) {
      m_lastGridWidth = w;
      m_rebuildRequested = true;
    }
  }
  if (m_rebuildRequested) {
    RebuildMenuItems();
    m_rebuildRequested = false;
  }
  UpdateCurrentLetter();
}

// ---- Toggles ----

void MainMenuState::OnToggleGridView() {
  const bool g = !ConfigManager::GetBoolVariable("useProjectGridView");
  ConfigManager::SetBoolVariable("useProjectGridView", g);
  SetText("ViewLabel", g ? "List view" : "Grid view");
  m_rebuildRequested = true;
}

void MainMenuState::OnToggleProjectsPresentations() {
  const bool p = !ConfigManager::GetBoolVariable("showPresentationsInMainMenu");
  ConfigManager::SetBoolVariable("showPresentationsInMainMenu", p);
  m_rebuildRequested = true;
  if (p) {
    m_twoProjectSelection = false;
    SetChecked("TwoVolumeSelectionCheckbox", false);
    SetText("TwoVolumeLabel", "Open two projects");
    SetColour("TwoVolumeSelectionCheckbox", "InactiveLightGray");
    SetColour("ButtonSelectMultiple", "InactiveLightGray");
    for (const char* name : {"ConfirmButton", "FirstProjectButton", "SecondProjectButton"})
      ShowWidget(Find(name), false);
  } else {
    SetColour("TwoVolumeSelectionCheckbox", "White");
    SetColour("ButtonSelectMultiple", "Button");
  }
  SetText("ProjectsPresentationsLabel", p ? "Projects" : "Narrations");
}

void MainMenuState::OnToggleSelectMultiple() {
  if (ConfigManager::GetBoolVariable("showPresentationsInMainMenu")) return;
  m_twoProjectSelection = !m_twoProjectSelection;
  const bool s = m_twoProjectSelection;
  m_rebuildRequested = true;
  for (const char* name : {"ConfirmButton", "FirstProjectButton", "SecondProjectButton"})
    ShowWidget(Find(name), s);
  SetChecked("TwoVolumeSelectionCheckbox", s);
  SetText("TwoVolumeLabel", s ? "Open one project" : "Open two projects");
}

// ---- Choosing and opening projects ----

void MainMenuState::OnProjectClick(const std::string& name) {
  Core* core = GetCore();
  if (!m_twoProjectSelection) {
    VolumeLibrary* library = core ? core->GetVolumeLibrary() : nullptr;
    if (!library || !library->HasEntry(name)) return;
    if (core->GetCurrentProject())
      ShowSavePrompt(name, false);
    else
      OpenProject(name, "");
    return;
  }
  std::string& first = m_firstProject;
  std::string& second = m_secondProject;
  bool highlight = false;
  if (first.empty() || m_fillFirst) {
    if (name != second) {
      if (!first.empty() && Find(first)) RemoveHighlight(first);
      first = name;
      m_fillFirst = false;
      m_fillSecond = true;
      highlight = true;
    } else if (m_fillFirst && Find(first)) {
      SwapChosenProjects();
      m_fillFirst = false;
      m_fillSecond = true;
      highlight = true;
    }
  }
  if (!highlight && (second.empty() || m_fillSecond)) {
    if (name != first) {
      if (!second.empty() && Find(second)) RemoveHighlight(second);
      second = name;
      m_fillSecond = false;
      m_fillFirst = true;
    } else if (m_fillSecond && Find(second)) {
      SwapChosenProjects();
      m_fillSecond = false;
      m_fillFirst = true;
    }
  }
  if (name.empty() || (name != first && name != second)) return;
  const bool isFirst = name == first;
  HighlightRow(name, isFirst ? "1" : "2");
  GUIWidget* row = Find(name);
  SetIcon(isFirst ? m_firstIcon : m_secondIcon,
          FirstTexture(row ? row->FindChild("thumbnail") : nullptr));
}

void MainMenuState::SwapChosenProjects() {
  GUIWidget* rowA = Find(m_firstProject);
  GUIWidget* rowB = Find(m_secondProject);
  auto* numberA = dynamic_cast<Label*>(rowA ? rowA->FindChild("Number") : nullptr);
  auto* numberB = dynamic_cast<Label*>(rowB ? rowB->FindChild("Number") : nullptr);
  if (numberA && numberB) {
    const std::string a = numberA->GetText();
    numberA->SetText(numberB->GetText());
    numberB->SetText(a);
  }
  GUIWidget* iconA = m_firstIcon;
  GUIWidget* iconB = m_secondIcon;
  SB::TexturePtr textureA = FirstTexture(iconA), textureB = FirstTexture(iconB);
  SetIcon(iconA, textureB);
  SetIcon(iconB, textureA);
  std::swap(m_firstProject, m_secondProject);
}

void MainMenuState::OnConfirmSelection() {
  if (m_firstProject.empty() || m_secondProject.empty()) return;
  Core* core = GetCore();
  if (core && core->GetCurrentProject())
    ShowSavePrompt(std::string(), true);
  else
    OpenProject(m_firstProject, m_secondProject);
}

void MainMenuState::ShowSavePrompt(const std::string& name, bool twoProjects) {
  Core* core = GetCore();
  std::function<void()> exitOnly, saveAndExit;
  const auto saveSettings = [core] {
    if (VoxelProject* project = core ? core->GetCurrentProject() : nullptr) project->SaveSettings();
    if (VoxelProject* attached = core ? core->GetAttachedProject() : nullptr)
      attached->SaveSettings();
  };
  if (twoProjects) {
    exitOnly = [this] { OpenProject(m_firstProject, m_secondProject); };
    saveAndExit = [this, saveSettings] {
      saveSettings();
      m_owner->ShowPrompt("Settings Saved", 2.0f);
      OpenProject(m_firstProject, m_secondProject);
    };
  } else {
    exitOnly = [this, name] { OpenProject(name, ""); };
    saveAndExit = [this, name, core, saveSettings] {
      saveSettings();
      if (CaptureManager* capture = core ? core->GetCaptureManager() : nullptr) {
        capture->SetReciever(nullptr);
        capture->SetIsThumbnailCapture(false);
      }
      m_owner->ShowPrompt("Settings saved", 1.0f);
      OpenProject(name, "");
    };
  }
  m_owner->ShowPrompt(
      "Annotations are saved automatically. Before switching projects,<n>you can also save "
      "changes to visualization settings.",
      "Save visualization settings?", "Cancel", "Exit", "Save & Exit", [] {}, exitOnly,
      saveAndExit);
}

void MainMenuState::OpenProject(std::string name, std::string attachedName) {
  Core* core = GetCore();
  if (!core) return;
  if (CardManager* cards = core->GetCardManager()) cards->SetIsRestoringSharedCard(true);
  MultiplayerClient* client = core->GetMultiplayerClient();
  if (client) {
    client->UpdateOpenedProject(name);
    if (!attachedName.empty()) client->UpdateAttachedProject(attachedName);
    // In a live session the project opens when the session state comes back.
    if (client->GetState() == MultiplayerClient::Connected) return;
  }
  // The machine may delete this page while the viewer is pushed (it stays
  // below, paused): keep what the rest needs on the stack.
  MenuStateMachine* owner = m_owner;
  VolumeLibrary* library = core->GetVolumeLibrary();
  const VolumeLibrary::LibraryEntry entry = library->GetEntry(name);
  // What keeps the project from opening (another program writing it, a
  // damaged or unfinished file) is said in the window, and the list stays.
  if (const std::string why = ProjectIO::WhyStandardProjectCannotOpen(entry.path); !why.empty()) {
    Print(LOG_WARNING, "The project \"%s\" (%s) %s", name.c_str(), entry.path.c_str(),
          why.c_str());
    // The window gets the reason's first clause; the log has the lock file.
    owner->ShowPrompt("\"" + name + "\" " + why.substr(0, why.find(" (")), kRefusalSeconds);
    return;
  }
  // The project open now goes with its viewer before the next one is
  // pushed: a viewer left further down would close the new project when
  // it is popped.
  if (core->GetProject()) owner->CloseProject();
  owner->PushState<ProjectViewerMenuState>();
  if (!owner->IsProjectViewerState()) return;
  VoxelProject* project = BaseProject::ToVoxelProject(core->GetProject());
  if (!project) return;
  project->SetProjectName(name);
  if (!project->OpenProjectFile(entry.path.c_str(), false, true)) {
    // Most often another window has it open (the log names the lock it
    // holds): back to the list, with the reason in front of the user.
    Print(LOG_WARNING, "The project \"%s\" could not be opened from %s", name.c_str(),
          entry.path.c_str());
    owner->CloseProject();
    owner->ShowPrompt("\"" + name + "\" could not be opened: another program may have it open",
                      kRefusalSeconds);
    return;
  }
  // Opening names the project after its file; the session, the cards and
  // this menu know it by its library name.
  project->SetProjectName(name);
  // As `velmora view <project>` starts it, so the two show the same picture.
  project->StartInMaximumProjection();
  project->ShareProjectSettings();
  owner->ReloadProjectDependentMenus(project->GetChannelCount());
  project->LoadFirstFrame();
  project->FadeBoundingBox();
  if (!attachedName.empty()) {
    const VolumeLibrary::LibraryEntry second = library->GetEntry(attachedName);
    auto* attached = new VoxelProject(core, true);
    attached->Init();
    attached->SetIsCurrent(false);
    attached->SetIsBound(true);
    core->SetAttachedProject(attached);
    attached->ResetFrameHz();
    attached->SetProjectName(attachedName);
    if (!attached->OpenProjectFile(second.path.c_str(), true, true))
      Print(LOG_WARNING, "The project \"%s\" could not be opened from %s", attachedName.c_str(),
            second.path.c_str());
    attached->SetProjectName(attachedName);
    attached->ShareProjectSettings();
    owner->ReloadProjectDependentMenus(project->GetChannelCount());
    attached->ResetPositionInRoom();
    attached->LoadFirstFrame();
    attached->FadeBoundingBox();
  }
  // The project's own menu goes on top of the viewer and stays while the
  // project is open.
  owner->PushStateOfKind(MENU_DENSE_VOXEL_ACTION);
  if (VirtualDisplay* display = owner->GetVirtualDisplay()) {
    display->SetViewVisible(0, false);
    display->ResetPosition(true, false);
  }
}

void MainMenuState::OnRelink(const std::string& name) {
  Core* core = GetCore();
  VolumeLibrary* library = core ? core->GetVolumeLibrary() : nullptr;
  if (!library || !library->HasEntry(name)) return;
  VolumeLibrary::LibraryEntry entry = library->GetEntry(name);
  boost::system::error_code ec;
  const boost::filesystem::path folder = boost::filesystem::current_path(ec);
  std::string chosen;
  const bool picked = OpenProjectFileDialog(chosen);
  if (!folder.empty()) boost::filesystem::current_path(folder, ec);
  if (!picked || chosen.empty()) return;
  if (!ProjectIO::IsAProjectFile(boost::filesystem::path(chosen))) {
    Print(LOG_WARNING, "%s is not a project file; \"%s\" keeps its place in the library",
          chosen.c_str(), name.c_str());
    m_owner->ShowPrompt(chosen + " is not a project file", 3.0f);
    return;
  }
  entry.path = chosen;
  if (!library->PutEntry(entry, "", true))
    Print(LOG_WARNING, "The new place of \"%s\" could not be saved in the library", name.c_str());
  m_rebuildRequested = true;
}

// ---- The list ----

bool MainMenuState::ComesBefore(const MainMenuItem& a, const MainMenuItem& b, bool descending) {
  const bool folderA = a.type == MainMenuItem::FOLDER || a.type == MainMenuItem::SYNCED_FOLDER;
  const bool folderB = b.type == MainMenuItem::FOLDER || b.type == MainMenuItem::SYNCED_FOLDER;
  if (folderA != folderB) return folderA;
  const auto compare = [](const std::string& x, const std::string& y) {
    const size_t n = std::min(x.size(), y.size());
    for (size_t i = 0; i < n; ++i) {
      const int cx = std::toupper(static_cast<unsigned char>(x[i]));
      const int cy = std::toupper(static_cast<unsigned char>(y[i]));
      if (cx != cy) return cx < cy ? -1 : 1;
    }
    const int bytes = x.compare(y);
    return bytes < 0 ? -1 : (bytes > 0 ? 1 : 0);
  };
  const int order = compare(a.name, b.name);
  return descending ? order > 0 : order < 0;
}

void MainMenuState::GridColumns(float usableWidth, int& columns, float& step) {
  columns = std::max(1, static_cast<int>(std::floor(usableWidth * 0.0049875313f)));
  step = columns > 1 ? (usableWidth - static_cast<float>(columns) * kGridItem) /
                               static_cast<float>(columns - 1) +
                           kGridItem
                     : kGridItem;
}

std::vector<MainMenuItem> MainMenuState::GatherItems() const {
  std::vector<MainMenuItem> items;
  Core* core = GetCore();
  const boost::filesystem::path& folder = GetCurrentFolder();
  if (ConfigManager::GetBoolVariable("showPresentationsInMainMenu")) {
    PresentationLibrary* library = core ? core->GetPresentationLibrary() : nullptr;
    if (library) {
      for (const boost::filesystem::path& f : library->GetFolders())
        if (f.parent_path() == folder)
          items.push_back({MainMenuItem::FOLDER, f.filename().string(), f.string(), false});
      for (const PresentationLibrary::PresentationEntry& e : library->GetEntries())
        if (e.parentPath == folder)
          items.push_back({MainMenuItem::PRESENTATION,
                           boost::filesystem::path(e.fileName).stem().string(),
                           (e.parentPath / e.fileName).string(), false});
    }
  } else if (VolumeLibrary* library = core ? core->GetVolumeLibrary() : nullptr) {
    for (bool synced : {false, true})
      for (const std::string& text : library->GetFolders(synced)) {
        const boost::filesystem::path f = LibraryPath(text);
        if (!f.empty() && f.parent_path() == folder)
          items.push_back({synced ? MainMenuItem::SYNCED_FOLDER : MainMenuItem::FOLDER,
                           f.filename().string(), text, false});
      }
    const bool exhibit = core->GetScreenSaver() && core->GetScreenSaver()->GetIsExhibitMode();
    const std::string setting = ConfigManager::GetStringVariable("exhibitModeKeywords");
    const std::vector<std::string> keywords = ExhibitKeywords(setting);
    // Visited in place: a copy of every entry would copy every thumbnail.
    library->VisitEntries([&](const VolumeLibrary::LibraryEntry& e) {
      if (exhibit && !setting.empty() &&
          std::none_of(keywords.begin(), keywords.end(),
                       [&](const std::string& k) { return e.notes.find(k) != std::string::npos; }))
        return;
      if (e.displayPath.empty() ? !folder.empty() : LibraryPath(e.displayPath) != folder) return;
      items.push_back({e.type == VolumeLibrary::LibraryEntry::SPARSE ? MainMenuItem::SPARSE
                                                                     : MainMenuItem::DENSE,
                       e.name, e.path, e.isSigned == VolumeLibrary::LibraryEntry::SIGNED});
    });
  }
  // ComesBefore's order, with each name upper-cased once rather than at
  // every comparison, and indices moved rather than items.
  struct SortKey {
    bool folder;
    std::string upper;
    const std::string* name;
    size_t index;
  };
  std::vector<SortKey> keys;
  keys.reserve(items.size());
  for (size_t i = 0; i < items.size(); ++i) {
    const MainMenuItem& item = items[i];
    SortKey key{item.type == MainMenuItem::FOLDER || item.type == MainMenuItem::SYNCED_FOLDER,
                item.name, &item.name, i};
    for (char& ch : key.upper)
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    keys.push_back(std::move(key));
  }
  const bool descending = m_sortDescending != 0;
  std::sort(keys.begin(), keys.end(), [descending](const SortKey& a, const SortKey& b) {
    if (a.folder != b.folder) return a.folder;
    const size_t n = std::min(a.upper.size(), b.upper.size());
    int order = std::char_traits<char>::compare(a.upper.data(), b.upper.data(), n);
    if (order == 0) order = a.name->compare(*b.name);
    return descending ? order > 0 : order < 0;
  });
  std::vector<MainMenuItem> sorted;
  sorted.reserve(items.size());
  for (const SortKey& key : keys) sorted.push_back(std::move(items[key.index]));
  return sorted;
}

void MainMenuState::RebuildMenuItems() {
  if (!m_root) return;
  ++m_rebuilds;
  ScrollWindow* list = m_list;
  if (list) RetireRows();
  m_letterTable.clear();
  const std::vector<MainMenuItem> items = GatherItems();
  const boost::filesystem::path& folder = GetCurrentFolder();
  ShowWidget(Find("BackButton"), !folder.empty());
  SetText("CurrentDirLabel", folder.generic_string());
  const bool grid = ConfigManager::GetBoolVariable("useProjectGridView");
  const int listFont = FontStyle("MediumLarge");
  float y = 0.0f, x = 0.0f, d = 0.0f, r = kListRowStep;
  int c = 1;
  if (grid) {
    const float w = ViewWidthPoints();
    GridColumns(w - w * 0.2f, c, d);
    y = 50.0f;
    r = d;
  }
  m_gridColumns = c;
  m_gridStep = grid ? d : kGridItem;
  ++s_menuItemGenerationID;
  ++s_generation;
  Print(LOG_INFO, "menuItemGenerationID: %d : %d", static_cast<int>(s_menuItemGenerationID),
        static_cast<int>(s_menuItemGenerationID));
  const std::string mouseLight =
      SB::FileSystem::GetAbsolutePath("MouseLight.vlg", SB::Location::ProgramData).string();
  int n = 1;
  SB::TexturePtr lastPlaceholder;
  m_placeholders.clear();
  m_gridFont = FontStyle("Medium");
  m_pendingThumbnails.clear();
  m_pendingThumbnails.reserve(items.size());
  const size_t firstRow = list ? list->GetChildren().size() : 0;
  m_rowsToRegister.clear();
  std::vector<const std::string*> projectPaths(items.size(), nullptr);
  for (size_t i = 0; i < items.size(); ++i)
    if (items[i].type == MainMenuItem::DENSE || items[i].type == MainMenuItem::SPARSE)
      projectPaths[i] = &items[i].path;
  const std::vector<unsigned char> present = ExistenceCheck::Run(std::move(projectPaths));
  for (size_t i = 0; i < items.size(); ++i)
    if (SB::TexturePtr shown =
            MakeRow(items[i], present[i] != 0, n, x, y, r, d, c, grid, listFont, mouseLight))
      lastPlaceholder = std::move(shown);
  // The next rebuild most likely lists as many.
  if (list) m_spareRowsWanted = list->GetChildren().size() - firstRow;
  // An icon of the two-project choice shows the placeholder of the last row
  // made while its project is not chosen.
  if (lastPlaceholder && m_firstProject.empty()) SetIcon(m_firstIcon, lastPlaceholder);
  if (lastPlaceholder && m_secondProject.empty()) SetIcon(m_secondIcon, lastPlaceholder);
  if (list) {
    float length = y;
    if (grid) {
      VirtualDisplay* display = m_owner->GetVirtualDisplay();
      const GUISurface surface = display ? display->GetSurface(0) : GUISurface{};
      const float visible = std::trunc((static_cast<float>(surface.heightPixels) * 0.8f - 25.0f) *
                                       surface.pointsPerPixelY) *
                            0.5f;
      length = y + r - visible;
      if (!(length > 0.0f)) length = 0.0f;
    }
    list->SetScrollingLength(length);
    list->SetSnapInterval(grid ? std::numeric_limits<float>::min() : kListRowStep);
  }
  // The rest of the page keeps the listeners it was given when it was
  // shown; only the new rows need theirs (a hidden page gets them all back
  // when it is shown again).
  // Rows cloned ahead were registered then and are only enabled by MakeRow.
  if (list && !IsDisabled()) {
    SB::EventManager* events = GetEventManager();
    for (GUIWidget* row : m_rowsToRegister) row->RegisterListeners(events, kStateViewMask);
  }
  m_rowsToRegister.clear();
  BuildAlphabet();
  if (!m_letterTable.count("^")) m_letterTable["^"] = 0.0f;
  // Last, in one batch: the workers wake once the rows are made rather than
  // contending with the engine thread for the queue while it makes them.
  TaskManager::GetInstance()->AddTasks(std::move(m_pendingThumbnails));
  m_pendingThumbnails.clear();
}

void MainMenuState::RetireRows() {
  std::vector<GUIWidget*> rows = m_list->TakeChildren();
  // Off the list they are neither drawn nor laid out; their buttons are
  // disabled as listeners, so no event reaches them while they wait. They
  // leave the event channels when destroyed, which is cheaper than leaving
  // now. The buttons MakeRow noted are reached without walking each row;
  // a list changed since is walked.
  bool noted = m_rowButtons.size() == rows.size();
  for (size_t i = 0; noted && i < rows.size(); ++i) noted = m_rowButtons[i].first == rows[i];
  if (noted) {
    for (const auto& [row, button] : m_rowButtons)
      if (button) static_cast<SB::EventListenerState*>(button)->SetDisabled(true);
  } else {
    for (GUIWidget* row : rows) row->SetInteractive(false);
  }
  m_rowButtons.clear();
  m_retiredRows.insert(m_retiredRows.end(), rows.begin(), rows.end());
  if (m_retiredRows.size() > kMostRetiredRows) {
    const size_t excess = m_retiredRows.size() - kMostRetiredRows;
    for (size_t i = 0; i < excess; ++i) delete m_retiredRows[m_retiredRows.size() - 1 - i];
    m_retiredRows.resize(kMostRetiredRows);
  }
}

std::shared_ptr<SB::Material> MainMenuState::RowMaterial() {
  if (m_rowMaterial || !m_templateThumbnail) return m_rowMaterial;
  const auto& material = m_templateThumbnail->GetRenderProxy().GetMaterial();
  if (!material) return nullptr;
  // One material for the page's rows (reading the program's parameters
  // costs GL queries); each row has an instance of its own.
  m_rowMaterial = SB::MaterialManager::GetInstance().CreateMaterial("AutoGenerated Material",
                                                                    material->GetShader());
  return m_rowMaterial;
}

std::shared_ptr<SB::MaterialInstance> MainMenuState::GiveThumbnailItsInstance(
    GUIWidget* thumbnail) {
  std::shared_ptr<SB::Material> material = thumbnail ? RowMaterial() : nullptr;
  if (!material) return nullptr;
  std::shared_ptr<SB::MaterialInstance> instance =
      material->CreateInstance("AutoGenerated Material");
  thumbnail->GetRenderProxy().SetMaterial(instance);
  return instance;
}

bool MainMenuState::IsOnlyListener(GUIWidget* widget, GUIWidget* listener) {
  if (widget != listener && dynamic_cast<SB::EventListenerState*>(widget)) return false;
  for (GUIWidget* child : widget->GetChildren())
    if (!IsOnlyListener(child, listener)) return false;
  return true;
}

void MainMenuState::MakeSpareRows(std::chrono::microseconds budget) {
  if (!m_itemTemplate || m_spareRows.size() >= m_spareRowsWanted) return;
  const auto end = std::chrono::steady_clock::now() + budget;
  do {
    MainMenuSpareRow spare;
    spare.row = m_itemTemplate->Clone();
    FindRowParts(spare.row, spare.parts);
    GiveThumbnailItsInstance(spare.parts.thumbnail);
    // Registered now, in a frame with time to spare, and disabled until a
    // rebuild lists it; only where its button is the row's one listener,
    // so nothing else of it hears events meanwhile.
    auto* button = dynamic_cast<Button*>(spare.parts.button);
    SB::EventManager* events = GetEventManager();
    if (button && events && IsOnlyListener(spare.row, button)) {
      static_cast<SB::EventListenerState*>(button)->SetDisabled(true);
      spare.row->RegisterListeners(events, kStateViewMask);
      spare.registered = true;
    }
    m_spareRows.push_back(spare);
  } while (m_spareRows.size() < m_spareRowsWanted && std::chrono::steady_clock::now() < end);
}

void MainMenuState::DeleteRetiredRows(std::chrono::microseconds budget) {
  if (m_retiredRows.empty()) return;
  const auto end = std::chrono::steady_clock::now() + budget;
  // From the back: the vector shrinks without moving what is left.
  do {
    delete m_retiredRows.back();
    m_retiredRows.pop_back();
  } while (!m_retiredRows.empty() && std::chrono::steady_clock::now() < end);
#if defined(__GLIBC__)
  // The C library keeps the small blocks just freed in lists of their own
  // and merges them all at the next large request, tens of thousands of
  // them after a few hundred rows. A large request here has that done in
  // this frame, inside its budget's reach, rather than in the next rebuild.
  void* volatile large = std::malloc(kMergeRequest);
  std::free(large);
#endif
}

SB::TexturePtr MainMenuState::MakeRow(const MainMenuItem& item, bool present, int& n, float& x,
                                      float& y, float r, float d, int c, bool grid, int listFont,
                                      const std::string& mouseLight) {
  if (!m_itemTemplate || !m_list) return nullptr;
  if (item.path == mouseLight || !present) return nullptr;
  // A clone made ahead in an earlier frame is the same as one made now:
  // the template never changes once loaded.
  GUIWidget* row = nullptr;
  RowParts parts;
  const bool spare = !m_spareRows.empty();
  bool registered = false;
  if (spare) {
    // Its parts were found when it was made, while its memory was fresh.
    row = m_spareRows.back().row;
    parts = m_spareRows.back().parts;
    registered = m_spareRows.back().registered;
    m_spareRows.pop_back();
  } else {
    row = m_itemTemplate->Clone();
    FindRowParts(row, parts);
  }
  if (registered) {
    // A hidden page's rows get their listeners when it is shown again.
    if (IsDisabled()) row->UnregisterListeners();
    static_cast<SB::EventListenerState*>(static_cast<Button*>(parts.button))->SetDisabled(false);
  } else {
    m_rowsToRegister.push_back(row);
  }
  GUIWidget* thumbnail = parts.thumbnail;
  // A spare row's thumbnail has its fresh instance already.
  std::shared_ptr<SB::MaterialInstance> instance =
      spare && thumbnail && RowMaterial() ? thumbnail->GetRenderProxy().GetMaterial() : nullptr;
  if (!spare) instance = GiveThumbnailItsInstance(thumbnail);
  if (item.type == MainMenuItem::DENSE || item.type == MainMenuItem::SPARSE ||
      item.type == MainMenuItem::PRESENTATION) {
    const unsigned char first = item.name.empty() ? 0 : static_cast<unsigned char>(item.name[0]);
    std::string key;
    if (std::isdigit(first))
      key = "#";
    else if (!item.name.empty() && first < 128)
      key = std::string(1, static_cast<char>(std::toupper(first)));
    if (!key.empty() && !m_letterTable.count(key)) m_letterTable[key] = y;
  }
  GUIWidget* button = parts.button;
  auto* asButton = dynamic_cast<Button*>(button);
  const char* placeholder = "defaultProjectThumbnail.pvr";
  if (item.type == MainMenuItem::PRESENTATION) {
    placeholder = "vlGuy.pvr";
    if (asButton) asButton->SetAction("presentation_action");
  } else if (item.type == MainMenuItem::FOLDER || item.type == MainMenuItem::SYNCED_FOLDER) {
    placeholder = item.type == MainMenuItem::FOLDER ? "folderClosed.pvr" : "folderClosedSynced.pvr";
    if (asButton) asButton->SetAction("folder_action");
  }
  SB::TexturePtr& placeholderTexture = m_placeholders[placeholder];
  if (!placeholderTexture)
    placeholderTexture = SB::TextureManager::GetInstance().GetTexture(placeholder, true);
  if (thumbnail) QueueThumbnail(item, thumbnail);
  if (instance) instance->AddTexture(placeholderTexture);
  if (GUIWidget* lock = parts.lock) lock->SetVisible(item.isSigned);
  row->ClearAnchors();
  row->AddAnchor(AnchorTerm::LEFT, AnchorTerm::ABS, 0.0f);
  row->AddAnchor(AnchorTerm::TOP, AnchorTerm::PT, y);
  row->AddAnchor(AnchorTerm::RIGHT, AnchorTerm::ABS, 0.0f);
  // A row without a height would reach down to the list's origin.
  row->AddAnchor(AnchorTerm::HEIGHT, AnchorTerm::PT, grid ? 180.0f : kListRowStep - 5.0f);
  if (button) {
    button->SetName(item.name);
    if (GUIWidget* number = parts.number) number->SetVisible(false);
  }
  GUIWidget* label = parts.label;
  if (!grid) {
    SetLabel(label, item.name, listFont);
    y += r;
  } else {
    if (thumbnail) {
      thumbnail->SetAnchorValue(AnchorTerm::WIDTH, AnchorTerm::PT, 171.0f);
      thumbnail->SetAnchorValue(AnchorTerm::HEIGHT, AnchorTerm::PT, 171.0f);
      thumbnail->SetAnchorValue(AnchorTerm::LEFT, AnchorTerm::PT, 2.0f);
    }
    if (GUIWidget* container = parts.container) {
      container->ClearAnchors();
      container->AddAnchor(AnchorTerm::WIDTH, AnchorTerm::PT, 175.0f);
      container->AddAnchor(AnchorTerm::HEIGHT, AnchorTerm::PT, 175.0f);
      container->AddAnchor(AnchorTerm::LEFT, AnchorTerm::PT, 5.0f);
      container->AddAnchor(AnchorTerm::BOTTOM, AnchorTerm::PT, 5.0f);
    }
    if (button) {
      button->ClearAnchors();
      button->AddAnchor(AnchorTerm::WIDTH, AnchorTerm::PT, 180.0f);
      button->AddAnchor(AnchorTerm::HEIGHT, AnchorTerm::PT, 180.0f);
      button->AddAnchor(AnchorTerm::TOP, AnchorTerm::PT, 0.0f);
      button->AddAnchor(AnchorTerm::LEFT, AnchorTerm::PT, x);
    }
    if (label) {
      label->SetAnchorValue(AnchorTerm::LEFT, AnchorTerm::PT, 0.0f);
      label->SetAnchorValue(AnchorTerm::BOTTOM, AnchorTerm::PT, -35.0f);
      if (auto* asLabel = dynamic_cast<Label*>(label)) asLabel->SetAlignment(10);
      SetLabel(label, item.name.substr(0, 12), m_gridFont);
    }
    if (GUIWidget* lock = button ? parts.lock : nullptr)
      lock->SetAnchorValue(AnchorTerm::LEFT, AnchorTerm::PT, 2.0f);
    if (GUIWidget* number = parts.number) {
      number->ClearAnchors();
      number->AddAnchor(AnchorTerm::WIDTH, AnchorTerm::PT, 50.0f);
      number->AddAnchor(AnchorTerm::HEIGHT, AnchorTerm::PT, 15.0f);
      number->AddAnchor(AnchorTerm::LEFT, AnchorTerm::REL, 5.0f);
      number->AddAnchor(AnchorTerm::TOP, AnchorTerm::REL, 2.0f);
    }
    x += d;
    if (n % c == 0) {
      x = 0.0f;
      y += r;
    }
  }
  if (asButton) asButton->SetArgument(item.name);
  m_list->AddChild(row);
  m_rowButtons.emplace_back(row, asButton);
  // Found by name from here on (highlighting looks rows up in the document).
  if (m_twoProjectSelection && (item.name == m_firstProject || item.name == m_secondProject))
    HighlightRow(item.name, item.name == m_firstProject ? "1" : "2");
  ++n;
  return placeholderTexture;
}

void MainMenuState::QueueThumbnail(const MainMenuItem& item, GUIWidget* thumbnail) {
  Core* core = GetCore();
  VolumeLibrary* library = core ? core->GetVolumeLibrary() : nullptr;
  // The library's own shared copy: nothing is copied per row, and the
  // worker reads a text the library never changes.
  std::shared_ptr<const std::string> text =
      library ? library->GetThumbnailText(item.name) : nullptr;
  const std::uint64_t generation = s_generation;
  if (text) {
    ++m_thumbnailTasks;
    // The picture is decoded on the worker as well as the text, so that a
    // large thumbnail never costs the engine thread a frame.
    auto* task = new TaskManager::Task(
        [text = std::move(text), name = item.name, thumbnail,
         generation](std::function<void()>& onDone) {
          auto decoded = std::make_shared<DecodedThumbnail>();
          decoded->ok = DecodeThumbnailText(*text, 4, decoded->image, decoded->error);
          onDone = [decoded, name, thumbnail, generation] {
            // The list was rebuilt or the page left: the row is gone.
            if (generation != s_generation) return;
            if (!decoded->ok) {
              Print(LOG_WARNING, "The thumbnail of \"%s\" is not shown: %s", name.c_str(),
                    decoded->error.c_str());
              return;
            }
            SetFirstTexture(thumbnail, UploadThumbnail(decoded->image, true));
            ++s_thumbnailsShown;
          };
        },
        "main menu thumbnail");
    m_pendingThumbnails.push_back(task);
    return;
  }
  if (item.type != MainMenuItem::PRESENTATION) return;
  PresentationLibrary* presentations = core ? core->GetPresentationLibrary() : nullptr;
  if (!presentations) return;
  const boost::filesystem::path file =
      presentations->GetPathFromFilename(boost::filesystem::path(item.path).filename().string());
  ++m_thumbnailTasks;
  auto* task = new TaskManager::Task(
      [presentations, file, thumbnail, generation](std::function<void()>& onDone) {
        onDone = [presentations, file, thumbnail, generation] {
          if (generation != s_generation) return;
          const Raster raster = presentations->GetThumbnailImage(file);
          if (!raster.Valid()) return;
          ThumbnailImage image;
          image.width = raster.GetSize().x;
          image.height = raster.GetSize().y;
          image.channels = 3;
          const std::uint8_t* bytes = raster.GetData();
          image.pixels.assign(bytes, bytes + static_cast<size_t>(image.width) * image.height * 3);
          SetFirstTexture(thumbnail, UploadThumbnail(image, false));
          ++s_thumbnailsShown;
        };
      },
      "main menu presentation thumbnail");
  m_pendingThumbnails.push_back(task);
}

std::vector<std::string> MainMenuState::GetRowNames() const {
  std::vector<std::string> names;
  if (!m_list) return names;
  for (GUIWidget* row : m_list->GetChildren()) {
    GUIWidget* button = row->FindChild("Button");
    // A row's button bears the row's name once made.
    for (GUIWidget* child : row->GetChildren())
      if (dynamic_cast<Button*>(child)) button = child;
    names.push_back(button ? button->GetName() : row->GetName());
  }
  return names;
}

void MainMenuState::HighlightRow(const std::string& name, const std::string& number) {
  GUIWidget* row = Find(name);
  if (!row) return;
  if (GUIWidget* container = row->FindChild("thumbnailContainer"))
    container->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable("Accent"));
  GUIWidget* label = row->FindChild("Number");
  if (!label) return;
  label->SetVisible(true);
  if (ConfigManager::GetBoolVariable("useProjectGridView"))
    SetLabel(label, number, FontStyle("Heading2"));
  else
    SetLabel(label, number);
}

void MainMenuState::RemoveHighlight(const std::string& name) {
  GUIWidget* row = Find(name);
  if (!row) return;
  if (GUIWidget* container = row->FindChild("thumbnailContainer"))
    container->GetRenderProxy().SetColor(
        GUILoader::GetInstance().GetColorVariable("TransparentGray"));
  if (GUIWidget* number = row->FindChild("Number")) number->SetVisible(false);
}

// ---- The alphabet ----

void MainMenuState::BuildAlphabet() {
  GUIWidget* content = Find("AlphabetContent");
  if (!content || !m_alphabetTemplate) return;
  content->DeleteChildren();
  m_keyLabels.clear();
  const int style = FontStyle("Medium");
  std::vector<std::string> keys = {"^", "#"};
  for (char letter = 'A'; letter <= 'Z'; ++letter) keys.emplace_back(1, letter);
  for (size_t k = 0; k < keys.size(); ++k) {
    const std::string& key = keys[k];
    GUIWidget* clone = m_alphabetTemplate->Clone();
    GUIWidget* button = clone->FindChild("Button");
    if (auto* label = dynamic_cast<Label*>(clone->FindChild("ButtonLabel"))) {
      SetLabel(label, "<c#ffffff99>" + key + "</c>", style);
      m_keyLabels[key] = label;
    }
    if (auto* asButton = dynamic_cast<Button*>(button)) asButton->SetArgument(key);
    if (button) button->SetName(key);
    float left = 2.0f, top = 1.4081633f;
    if (k == 1) left = 6.0f;
    if (k >= 2) {
      const int i = static_cast<int>(k) - 2;
      left = i % 2 == 0 ? 2.0f : 6.0f;
      const float a = 35.0f * static_cast<float>(1 + i / 2);
      top = a * 0.20408162f + 0.40816325f + 1.0f;
    }
    // The document's root was given the whole view by the loader; the key
    // keeps only its own size and takes its place.
    std::vector<AnchorTerm> size;
    for (const AnchorTerm& term : clone->GetAnchors())
      if (term.kind == AnchorTerm::WIDTH || term.kind == AnchorTerm::HEIGHT) size.push_back(term);
    clone->ClearAnchors();
    for (const AnchorTerm& term : size) clone->AddAnchor(term.kind, term.unit, term.value);
    clone->AddAnchor(AnchorTerm::LEFT, AnchorTerm::REL, left);
    clone->AddAnchor(AnchorTerm::TOP, AnchorTerm::REL, top);
    content->AddChild(clone);
  }
  content->RegisterListeners(GetEventManager(), kStateViewMask);
}

void MainMenuState::UpdateCurrentLetter() {
  if (!m_root || m_letterTable.empty()) return;
  ScrollWindow* list = m_list;
  const float factor = PointsToOffset(1.0f);
  const float s = list && factor > 0.0f ? list->GetScrollOffset() / factor : 0.0f;
  // The rows run through the table's positions in placing order; the
  // initial shown is the one whose rows are at the top of the view. The
  // top mark "^" (position 0) takes part only where no initial does, so the
  // initial of the list's last rows can be chosen too.
  std::vector<std::pair<float, std::string>> marks;
  for (const auto& [key, position] : m_letterTable)
    if (key != "^") marks.emplace_back(position, key);
  std::string chosen;
  if (marks.empty()) {
    chosen = "^";
  } else {
    std::sort(marks.begin(), marks.end());
    chosen = marks.front().second;
    for (const auto& [position, key] : marks)
      if (position - 1.0f <= s) chosen = key;
  }
  // Keys without a button (initials that are neither digits nor letters)
  // are skipped.
  const int style = FontStyle("Medium");
  for (const auto& entry : m_letterTable) {
    const auto found = m_keyLabels.find(entry.first);
    if (found == m_keyLabels.end()) continue;
    const std::string text =
        entry.first == chosen ? "<b>" + chosen + "</b>" : "<c#ffffff99>" + entry.first + "</c>";
    if (found->second->GetText() != text) SetLabel(found->second, text, style);
  }
}

void MainMenuState::ScrollToLetter(const std::string& key) {
  ScrollWindow* list = m_list;
  if (!list || key.empty()) return;
  const auto it = m_letterTable.find(key);
  if (it != m_letterTable.end()) {
    list->SetScrollOffset(PointsToOffset(it->second));
    return;
  }
  if (key == "^" || key == "#") {
    list->SetScrollOffset(0.0f);
    return;
  }
  const signed char first = static_cast<signed char>(key[0]);
  for (const auto& [k, position] : m_letterTable)
    if (static_cast<signed char>(k[0]) > first) {
      list->SetScrollOffset(PointsToOffset(position));
      return;
    }
  const std::pair<const std::string, float>* largest = nullptr;
  for (const auto& entry : m_letterTable)
    if (entry.second != 0.0f && (!largest || entry.second > largest->second)) largest = &entry;
  if (largest) list->SetScrollOffset(PointsToOffset(largest->second));
}
