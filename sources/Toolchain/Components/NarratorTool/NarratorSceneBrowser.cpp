// The narrator menu's scene list: the narration library's folders, scenes
// (.vln) and learning modules (.vla) of the folder being browsed and the
// presentation library's folders and presentations (.vlp), highlighted,
// filtered by the open projects, renamed by voice and deleted (see
// NarratorTool.h).

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Core/Core.h"
#include "Core/HUD.h"
#include "DataLibraries/NarrationLibrary.h"
#include "DataLibraries/PresentationLibrary.h"
#include "MenuStates/MenuStateMachine.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"
#include "Projects/BaseProject.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBEvents/EventManager.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBGUI/Button.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBGUI/ScrollWindow.h"
#include "Toolchain/Components/NarratorTool/NarratorTool.h"
#include "Toolchain/Tool.h"
#include "VirtualDisplay/VoicePrompt.h"

namespace fs = boost::filesystem;

namespace {

constexpr int kAnchorLeft = AnchorTerm::LEFT, kAnchorRight = AnchorTerm::RIGHT,
              kAnchorTop = AnchorTerm::TOP;
constexpr int kAnchorRel = AnchorTerm::REL, kAnchorPt = AnchorTerm::PT;

// The cast to unsigned char comes first because std::toupper is only defined for EOF and values an
// unsigned char can hold; a plain char above 127 may be negative. Bytes are converted one at a
// time, so a multi-byte character is not treated as one letter.
std::string BrowserUpper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Compares the whole path as text without regard to case and never looks at the disk.
// "Narration/Heart" equals "narration/heart", but two different spellings of one folder, such as
// one with an extra "..", do not match.
bool BrowserSameFolder(const fs::path& a, const fs::path& b) {
  return BrowserUpper(a.string()) == BrowserUpper(b.string());
}

// A null row, a missing child or a child of another type is silently skipped, so callers need not
// check which widgets a cloned row still has. The layout is marked dirty because the new text may
// need a different size.
void BrowserText(GUIWidget* row, const char* name, const std::string& text) {
  if (auto* label = dynamic_cast<Label*>(row ? row->FindChild(name) : nullptr)) {
    label->SetText(text);
    label->MarkLayoutDirty();
  }
}

void BrowserConstraint(GUIWidget* row, const char* name, int kind, int unit, float value) {
  if (GUIWidget* widget = row ? row->FindChild(name) : nullptr)
    widget->SetLayoutConstraint(kind, unit, value);
}

// A row's place in the list, 85 points below the one before. A cloned
// document root also carries the loader's whole-surface anchors, whose top
// would win over its own: the row gets exactly the template's own set.
void BrowserPlace(GUIWidget* row, float top) {
  row->ClearLayoutConstraints();
  row->AddLayoutConstraint(kAnchorLeft, kAnchorPt, 0.0f);
  row->AddLayoutConstraint(kAnchorTop, kAnchorPt, top);
  row->AddLayoutConstraint(AnchorTerm::WIDTH, kAnchorRel, 100.0f);
  row->AddLayoutConstraint(AnchorTerm::HEIGHT, kAnchorPt, 80.0f);
}

void BrowserAction(GUIWidget* row, const char* name, const std::string& action,
                   const std::string& argument) {
  if (auto* button = dynamic_cast<Button*>(row ? row->FindChild(name) : nullptr)) {
    button->SetAction(action);
    button->SetActionArgument(argument);
  }
}

// Highlighting only recolours this row's button. Nothing resets the colour, since a change of
// selection marks the menus and the rows are then cloned afresh from the template.
void BrowserHighlight(GUIWidget* row) {
  if (GUIWidget* button = row ? row->FindChild("Button") : nullptr)
    button->GetRenderProxy().SetColor(GUILoader::GetInstance().GetColorVariable("Background"));
}

// Strips spaces and tabs from both ends. For "  Heart a " the first kept index is 2 and the last
// is 8, so 8 - 2 + 1 = 7 characters remain: "Heart a". Text of nothing but blanks returns empty
// early, which also keeps npos out of the subtraction.
std::string BrowserTrimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// Turns "Heart: v1.2" into "Heart v12". With the dot and both slashes gone, the result can hold
// neither an extension nor a path step, but it can be empty, so callers must check for that. It
// serves both as the voice prompt's live filter and as the last step before a rename.
std::string NarratorToolMenuHandler::SanitizeFileName(std::string text) {
  static const std::string kRemoved = "\\/:*?\"<>|.";
  text.erase(std::remove_if(text.begin(), text.end(),
                            [](char c) { return kRemoved.find(c) != std::string::npos; }),
             text.end());
  return text;
}

// Used as a std::sort predicate, so it must stay a strict ordering: names that differ only in case
// answer false both ways and count as equal. "Heart" sorts before "heart 2" because the first five
// bytes match and the shorter name wins.
bool NarratorToolMenuHandler::CompareNamesIgnoringCase(const std::string& a, const std::string& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x =
        static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(a[i])));
    const unsigned char y =
        static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(b[i])));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

void NarratorToolMenuHandler::ResetScroll() const {
  if (auto* list = dynamic_cast<ScrollWindow*>(Find("recordings_scrollwindow")))
    list->SetScrollOffset(0.0f);
}

// Returns a row that belongs to the caller until it is added to the list. The named children are
// detached and deleted here, and a name that isn't found must yield null for the delete to do
// nothing. The result is null without a template, which RefreshSceneList rules out before its
// first call.
GUIWidget* NarratorToolMenuHandler::CloneRow(std::initializer_list<const char*> removed) const {
  if (!m_buttonTemplate) return nullptr;
  GUIWidget* row = m_buttonTemplate->Clone();
  for (const char* name : removed) delete row->RemoveChildByName(name);
  return row;
}

void NarratorToolMenuHandler::RefreshSceneList() {
  auto* list = dynamic_cast<ScrollWindow*>(Find("recordings_scrollwindow"));
  Core* core = CoreOf();
  NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
  // Everything the rows depend on is checked before the old ones are touched, so a missing player
  // or template leaves the list as it was. The calls to CloneRow below rely on this check and use
  // their result directly.
  if (!list || !player || !m_buttonTemplate) return;
  // The listeners go before the children they belong to are deleted, and the last statement of
  // this method registers the new set. An early return added between the two would leave a list
  // that does not react to input.
  list->UnregisterListeners();
  list->DeleteChildren();

  const BaseProject* currentProject = core->GetCurrentProject();
  const BaseProject* attachedProject = core->GetAttachedProject();
  const std::string current = currentProject ? currentProject->GetProjectName() : std::string();
  const std::string attached = attachedProject ? attachedProject->GetProjectName() : std::string();
  // The running top of the next row in points, carried through both sections. If the narration
  // section is skipped, the presentation header starts at 0.
  float y = 0.0f;

  if (m_presentationFolder.empty()) {
    NarrationLibrary* library = core->GetNarrationLibrary();
    // A stem may be both a scene and a learning module (one file each): it
    // is looked at once, and each file that lies here gets its row.
    std::vector<std::string> names = player->GetRecordingNames();
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());

    GUIWidget* header = CloneRow({"RenameButton"});
    BrowserPlace(header, 0.0f);
    BrowserConstraint(header, "Button", kAnchorRight, kAnchorRel, 10.0f);
    const std::string folderName = m_narrationFolder.filename().string();
    BrowserText(header, "ButtonLabel", folderName == "narration" ? "Scenes" : folderName);
    BrowserConstraint(header, "ButtonLabel", kAnchorLeft, kAnchorRel, 15.0f);
    // The template holds both folder icons, and the one that does not fit the current state is
    // removed. The header itself stays when the section is closed, so that it can be opened again.
    delete header->RemoveChildByName(m_narrationRootOpen ? "ButtonIconClosed" : "ButtonIconOpen");
    BrowserAction(header, "Button", "narration_rootfolder", m_narrationFolder.string());
    BrowserConstraint(header, "Button", kAnchorLeft, kAnchorPt, 0.0f);
    list->AddChild(header);
    y = kRowPitch;

    if (m_narrationRootOpen && library) {
      // Groups entries by their library index, and the map then yields them in ascending order.
      // Entries that share an index keep their insertion order: folders first, then files by
      // sorted stem, with a stem's .vln before its .vla.
      std::map<int, std::vector<SceneListEntry>> entries;
      for (const fs::path& folder : library->GetFolders())
        if (BrowserSameFolder(folder.parent_path(), m_narrationFolder))
          entries[library->GetIndexByPath(folder)].push_back({0, folder.string()});
      // The library path of each file name, the first listed one as the
      // library's own look-up answers it: one pass over the list instead of
      // one per name and kind.
      std::unordered_map<std::string, fs::path> pathOf;
      const PathList files = library->GetFiles();
      pathOf.reserve(files.size());
      for (const fs::path& file : files) pathOf.emplace(file.filename().string(), file);
      for (const std::string& n : names) {
        for (const char* extension : {".vln", ".vla"}) {
          // The player supplies the stems and the library the paths. A stem the library has no
          // file for gets no row, and neither does a file whose parent is not the folder being
          // browsed.
          const auto found = pathOf.find(n + extension);
          if (found == pathOf.end()) continue;
          const fs::path& p = found->second;
          if (BrowserSameFolder(p.parent_path(), m_narrationFolder))
            entries[library->GetIndexByPath(p)].push_back({1, n + extension});
        }
      }
      for (const auto& [index, group] : entries) {
        for (const SceneListEntry& entry : group) {
          if (entry.kind == 0) {
            GUIWidget* row = CloneRow({"RenameButton", "ButtonIconOpen"});
            BrowserPlace(row, y);
            BrowserConstraint(row, "Button", kAnchorRight, kAnchorRel, 10.0f);
            BrowserText(row, "ButtonLabel", fs::path(entry.text).filename().string());
            BrowserConstraint(row, "ButtonLabel", kAnchorLeft, kAnchorRel, 15.0f);
            // A folder row carries its full path as argument, because OnListAction replaces the
            // browsed folder with it rather than appending to it.
            BrowserAction(row, "Button", "narration_subfolder", entry.text);
            BrowserConstraint(row, "Button", kAnchorLeft, kAnchorRel, 3.0f);
            list->AddChild(row);
            y += kRowPitch;
            continue;
          }
          const std::string& e = entry.text;
          const bool module = e.rfind(".vla") != std::string::npos;
          std::string stem = e.substr(0, e.rfind('.'));
          if (s_filterOpenedProjects) {
            // A scene passes if at least one project it requires is the current or the attached
            // one. With "Skull" open, a scene requiring "Skull" and "Heart" is shown, while one
            // that lists no required project is hidden. The empty checks keep a project that isn't
            // open from matching an empty required name.
            const std::vector<std::string> required = player->GetRecordingRequiredProjects(stem);
            const bool open = std::any_of(required.begin(), required.end(), [&](const auto& r) {
              return (!current.empty() && r == current) || (!attached.empty() && r == attached);
            });
            if (!open) continue;
            // With the filter on and nothing highlighted, the first scene that passes becomes the
            // selection. This has to happen before its row is built, since the highlight test
            // further down reads the name set here.
            if (player->GetNameHighlightedInToolMenus().empty()) {
              player->SetNameHighlightedInToolMenus(stem);
              s_presentationSelected = false;
            }
          }
          GUIWidget* row = CloneRow({"ButtonIconOpen", "ButtonIconClosed"});
          // The rename action needs the file name with its extension, because a scene and a module
          // can share a stem. The select action gets the bare stem and tells the two kinds apart
          // by the action name instead. Outside torch mode the rename button is dropped and the
          // main button gets the same right anchor as the folder rows.
          if (core->GetTorchMode()) {
            BrowserAction(row, "RenameButton", "rename_narration", e);
          } else {
            delete row->RemoveChildByName("RenameButton");
            BrowserConstraint(row, "Button", kAnchorRight, kAnchorRel, 10.0f);
          }
          BrowserPlace(row, y);
          BrowserAction(row, "Button", module ? "selected_learningModule" : "selected_recording",
                        stem);
          BrowserText(row, "ButtonLabel", e);
          // The player stores only a name, so the flag is needed to keep a scene from lighting up
          // when a presentation of the same name is selected.
          if (player->GetNameHighlightedInToolMenus() == stem && !s_presentationSelected)
            BrowserHighlight(row);
          list->AddChild(row);
          y += kRowPitch;
        }
      }
    }
  }

  if (m_narrationFolder.string() == "narration") {
    PresentationLibrary* library = core->GetPresentationLibrary();
    GUIWidget* header = CloneRow({"RenameButton"});
    BrowserPlace(header, y);
    BrowserConstraint(header, "Button", kAnchorRight, kAnchorRel, 10.0f);
    const std::string folderName = m_presentationFolder.filename().string();
    BrowserText(header, "ButtonLabel", m_presentationFolder.empty() ? "Narrations" : folderName);
    BrowserConstraint(header, "ButtonLabel", kAnchorLeft, kAnchorRel, 15.0f);
    delete header->RemoveChildByName(m_presentationRootOpen ? "ButtonIconClosed"
                                                            : "ButtonIconOpen");
    BrowserAction(header, "Button", "presentation_rootfolder", "");
    BrowserConstraint(header, "Button", kAnchorLeft, kAnchorPt, 0.0f);
    list->AddChild(header);
    y += kRowPitch;

    if (m_presentationRootOpen && library) {
      std::vector<std::string> folderNames, fileNames;
      for (const fs::path& folder : library->GetFolders())
        if (BrowserSameFolder(folder.parent_path(), m_presentationFolder))
          folderNames.push_back(folder.string());
      for (const PresentationLibrary::PresentationEntry& entry : library->GetEntries())
        if (BrowserSameFolder(entry.parentPath, m_presentationFolder))
          fileNames.push_back(entry.fileName);
      std::sort(folderNames.begin(), folderNames.end(), CompareNamesIgnoringCase);
      std::sort(fileNames.begin(), fileNames.end(), CompareNamesIgnoringCase);
      // Folders and files are sorted separately and then joined, so folders come before files
      // whatever their names.
      std::vector<std::string> items = folderNames;
      items.insert(items.end(), fileNames.begin(), fileNames.end());
      for (const std::string& k : items) {
        // If nothing is highlighted by now, the last item's stem is chosen. This happens on the
        // first pass, before any row of this section exists, so the chosen presentation's row is
        // still built with its highlight. Because the name is then set, later passes skip this.
        if (player->GetNameHighlightedInToolMenus().empty()) {
          player->SetNameHighlightedInToolMenus(fs::path(items.back()).stem().string());
          s_presentationSelected = true;
        }
        GUIWidget* row = CloneRow({"RenameButton", "ButtonIconOpen"});
        BrowserConstraint(row, "Button", kAnchorRight, kAnchorRel, 10.0f);
        const std::string label = fs::path(k).stem().string();
        // The argument is the bare stem for both kinds of row. OnListAction adds ".vlp" again for
        // a presentation and appends a folder's name to the presentation folder.
        if (auto* button = dynamic_cast<Button*>(row->FindChild("Button")))
          button->SetActionArgument(label);
        BrowserText(row, "ButtonLabel", label);
        if (fs::path(k).extension() == ".vlp") {
          delete row->RemoveChildByName("ButtonIconClosed");
          if (auto* button = dynamic_cast<Button*>(row->FindChild("Button")))
            button->SetAction("selected_presentation");
          if (player->GetNameHighlightedInToolMenus() == label && s_presentationSelected)
            BrowserHighlight(row);
        } else {
          if (auto* button = dynamic_cast<Button*>(row->FindChild("Button")))
            button->SetAction("presentation_subfolder");
          BrowserConstraint(row, "ButtonLabel", kAnchorLeft, kAnchorRel, 15.0f);
        }
        BrowserPlace(row, y);
        list->AddChild(row);
        y += kRowPitch;
      }
    }
  }

  // By now y is one pitch past the top of the last row. With two headers and two rows it is 4 * 85
  // = 340, which gives a scrolling length of 310.
  list->SetScrollingLength(y - 30.0f);
  list->SetSnapInterval(75.0f);
  // Mask 8 stands for the primary hand and 16 for the other. DeleteSelectedScene uses the same two
  // values swapped to reach the opposite menu, so both places must change together.
  list->RegisterListeners(core->GetEventManager(), IsPrimaryHand() ? 8u : 16u);
}

// Maps the action strings that RefreshSceneList and the menu give their buttons to state changes.
// The list is not rebuilt here: a handler changes folders, flags or the highlighted name and marks
// both menus through SetBothDirty. An unknown action name is ignored.
void NarratorToolMenuHandler::OnListAction(const SB::BasicEvents::GUIAction& action) {
  Core* core = CoreOf();
  NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
  if (!player) return;
  const std::string& name = action.action;
  const std::string& argument = action.argument;
  if (name == "narration_rootfolder") {
    m_narrationRootOpen = !m_narrationRootOpen;
    SetBothDirty();
  } else if (name == "narration_subfolder") {
    m_narrationFolder = fs::path(argument);
    ShowBackButton(true);
    ResetScroll();
    SetBothDirty();
  } else if (name == "presentation_rootfolder") {
    m_presentationRootOpen = !m_presentationRootOpen;
    SetBothDirty();
  } else if (name == "presentation_subfolder") {
    // Appends to the current folder: from the empty root, "Lectures" gives "Lectures", and
    // "Anatomy" then gives "Lectures/Anatomy". The narration section disappears as soon as this
    // path is not empty.
    m_presentationFolder /= argument;
    ShowBackButton(true);
    ResetScroll();
    SetBothDirty();
  } else if (name == "previous_dir") {
    // At most one of the two folders is away from its root, because each section is only listed
    // while the other is at its root. One step up from "narration/Heart" gives "narration", and
    // from "Lectures" an empty path; in both cases the root is reached and the Back button is
    // hidden.
    if (m_narrationFolder != fs::path("narration")) {
      m_narrationFolder = m_narrationFolder.parent_path();
      SetBothDirty();
      if (m_narrationFolder == fs::path("narration")) ShowBackButton(false);
      ResetScroll();
    } else if (!m_presentationFolder.empty()) {
      m_presentationFolder = m_presentationFolder.parent_path();
      SetBothDirty();
      if (m_presentationFolder.empty()) ShowBackButton(false);
      ResetScroll();
    }
  } else if (name == "selected_recording") {
    // All three selection actions write the same name in the player, so each must also set both
    // flags. They decide which row is highlighted and which file extension DeleteSelectedScene
    // uses.
    player->SetNameHighlightedInToolMenus(argument);
    s_learningModuleSelected = false;
    s_presentationSelected = false;
    SetBothDirty();
  } else if (name == "selected_learningModule") {
    player->SetNameHighlightedInToolMenus(argument);
    s_learningModuleSelected = true;
    s_presentationSelected = false;
    SetBothDirty();
  } else if (name == "selected_presentation") {
    player->SetNameHighlightedInToolMenus(argument);
    s_presentationSelected = true;
    s_learningModuleSelected = false;
    SetBothDirty();
    if (PresentationManager* presentations = core->GetPresentationManager())
      presentations->CheckProjects(argument + ".vlp");
  } else if (name == "filter_opened_projects") {
    auto* box = dynamic_cast<Button*>(Find("filter_opened_projects_checkbox"));
    // The checkbox's own state takes precedence, and the value in the event is used only when the
    // widget can't be found.
    s_filterOpenedProjects = box ? box->GetChecked() : action.value;
    SetBothDirty();
    s_presentationSelected = false;
    // The old selection may be filtered out, so it is cleared. The next rebuild with the filter on
    // then picks the first scene that passes.
    player->SetNameHighlightedInToolMenus("");
  } else if (name == "recording_deleted") {
    // Sent by DeleteSelectedScene of the other hand's handler, which has already removed the file.
    // Only the lists need to be refreshed here.
    SetBothDirty();
  } else if (name == "recording_delete_current") {
    if (MenuStateMachine* menus = core->GetMenuStateMachine())
      menus->ShowPrompt(
          "This will permanently delete the currently selected scene.",
          "Delete the selected scene?", "Cancel", "Delete", "", [] {},
          [self = std::weak_ptr<NarratorToolMenuHandler*>(m_self)] {
            // Both tests are needed: the lock fails once the shared holder is gone, and the
            // pointer inside it may have been cleared while something else still keeps the holder
            // alive.
            const auto handler = self.lock();
            if (handler && *handler) (*handler)->DeleteSelectedScene();
          },
          nullptr);
  } else if (name == "rename_narration") {
    VoicePrompt* prompt = core->GetVoicePrompt();
    if (!prompt) return;
    prompt->SetConfirmLabel("Save");
    prompt->SetCancelLabel("Cancel");
    prompt->SetWrappedText("Dictate new name:");
    // The answer comes after this call has returned, when the event behind the reference may no
    // longer exist. The callback therefore captures its own copy, from which RenameScene reads the
    // old file name.
    const SB::BasicEvents::GUIAction copy = action;
    prompt->SetConfirmCallback([self = std::weak_ptr<NarratorToolMenuHandler*>(m_self), copy] {
      const auto handler = self.lock();
      if (handler && *handler) (*handler)->RenameScene(copy);
    });
    prompt->SetTextFilter(&NarratorToolMenuHandler::SanitizeFileName);
    prompt->SetSilenceTimeout(2.0f);
    // Shown last, once the labels, callback, filter and timeout are in place.
    prompt->Show();
  }
}

void NarratorToolMenuHandler::DeleteSelectedScene() {
  Core* core = CoreOf();
  NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
  NarrationLibrary* library = core ? core->GetNarrationLibrary() : nullptr;
  if (!player || !library) return;
  const std::string name = player->GetNameHighlightedInToolMenus();
  // Only the file of the kind that is highlighted: a scene and a learning
  // module may share a stem, and a presentation is no file of this library.
  if (name.empty() || s_presentationSelected) return;
  const fs::path path =
      library->GetPathFromFilename(name + (s_learningModuleSelected ? ".vla" : ".vln"));
  // An unknown file or a failed removal ends here with the selection and both lists unchanged. The
  // steps below, including the message to the other hand, run only after the file has been
  // removed.
  if (path.empty() || !library->RemoveFile(path)) return;
  SetBothDirty();
  player->SetNameHighlightedInToolMenus("");
  SB::BasicEvents::GUIAction deleted;
  deleted.action = "recording_deleted";
  deleted.active = true;
  if (SB::EventManager* events = core->GetEventManager())
    events->GetChannel<SB::BasicEvents::GUIAction>().Dispatch(deleted, IsPrimaryHand() ? 16u : 8u);
  library->NarrationDeletedFromVR();
}

void NarratorToolMenuHandler::RenameScene(const SB::BasicEvents::GUIAction& action) {
  Core* core = CoreOf();
  NarrationPlayer* player = core ? core->GetNarrationPlayer() : nullptr;
  NarrationLibrary* library = core ? core->GetNarrationLibrary() : nullptr;
  VoicePrompt* prompt = core ? core->GetVoicePrompt() : nullptr;
  if (!player || !library || !prompt) return;
  const std::vector<std::string> names = player->GetRecordingNames();
  // Filtered again: the name becomes a file name, so nothing of it may
  // name another folder, whatever reached the prompt's text.
  const std::string chosen = BrowserTrimmed(SanitizeFileName(prompt->GetText()));
  if (chosen.empty()) return;
  const std::string& old = action.argument;
  // The extension is carried over so that the file keeps its kind: renaming "Heart.vln" to "Skull"
  // gives "Skull.vln". The dictated name can't bring its own, since its dots have been removed.
  const size_t dot = old.rfind('.');
  const std::string extension = dot == std::string::npos ? std::string() : old.substr(dot);
  // The player's names are stems, so the comparison ignores the kind: a scene can't take the name
  // of an existing learning module, or the other way round. Confirming the unchanged name is
  // refused as well. The match is exact, including case.
  if (std::find(names.begin(), names.end(), chosen) != names.end()) {
    if (HUD* hud = core->GetHUD())
      hud->ShowWarning("A file named " + chosen + "<n>already exists in your library.", 5000);
    return;
  }
  // The row's file lies in the folder being browsed; the rename stays in
  // it.
  const fs::path from = m_narrationFolder / old;
  const fs::path to = m_narrationFolder / (chosen + extension);
  // A failed rename returns without marking the menus, so the row keeps its old name.
  if (!library->RenameFile(from, to)) return;
  SetBothDirty();
}
