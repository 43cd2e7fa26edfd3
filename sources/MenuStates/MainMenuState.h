#pragma once
// The page the user starts from: the browser of the project library or,
// switched over, of the presentation library. From it one project opens, or
// two side by side (the second attached), a presentation plays, the
// library's folders are walked, and the settings and help pages are reached.
//
// The list is rebuilt at most once a frame, in Update, when something asked
// for it. Thumbnails are decoded on the task pool; their completions run on
// the engine thread and are dropped when the list was rebuilt (or the page
// left the stack) meanwhile.
//
// Engine thread only.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "MenuStates/IState.h"

#include "SBFramework/SBTexture/SBTexture.h"
#include "TaskManager/TaskManager.h"

class Button;
class GUIWidget;
class Label;
class ScrollWindow;
class VolumeLibrary;
namespace SB {
class Material;
class MaterialInstance;
}

// One row of the list, made afresh by every rebuild.
struct MainMenuItem {
  enum Type : int { DENSE = 1, SPARSE = 2, PRESENTATION = 3, FOLDER = 4, SYNCED_FOLDER = 5 };
  int type = DENSE;
  std::string name;
  std::string path;
  bool isSigned = false;
};

// The widgets of a row that a rebuild changes, found in one walk before the
// row's button takes the item's name (null: the row has none).
struct MainMenuRowParts {
  GUIWidget* thumbnail = nullptr;
  GUIWidget* button = nullptr;
  GUIWidget* lock = nullptr;
  GUIWidget* label = nullptr;
  GUIWidget* number = nullptr;
  GUIWidget* container = nullptr;
};

// A row cloned ahead of a rebuild: its parts, and whether its button is
// registered already (disabled until a rebuild lists the row).
struct MainMenuSpareRow {
  GUIWidget* row = nullptr;
  MainMenuRowParts parts;
  bool registered = false;
};

class MainMenuState : public MenuState {
 public:
  explicit MainMenuState(MenuStateMachine* owner);
  ~MainMenuState() override;

  void Build() override;
  void OnPop() override;
  void Update(float dt) override;
  bool HasMenu() const override { return true; }
  MenuID GetMenuID() const override { return MENU_MAIN; }

  // Opens the library project `name`, and `attachedName` beside it when not
  // empty.
  void OpenProject(std::string name, std::string attachedName);
  void BuildFilterCheckBoxes();
  void RebuildMenuItems();
  void UpdateCurrentLetter();
  void ScrollToLetter(const std::string& key);

  // The items of the current folder in the order they are shown (sorting
  // included, before the existence test).
  std::vector<MainMenuItem> GatherItems() const;
  // The same order test the list uses: folders first, then names by their
  // upper-cased bytes.
  static bool ComesBefore(const MainMenuItem& a, const MainMenuItem& b, bool descending);
  // The grid's columns and column step for a usable width in points.
  static void GridColumns(float usableWidth, int& columns, float& step);

  // The process-wide counter of rebuilds (shown in the log).
  static std::uint8_t GetMenuItemGenerationID() { return s_menuItemGenerationID; }

  // ---- For the tests and the benchmark ----
  const boost::filesystem::path& GetCurrentFolder() const;
  const std::map<std::string, float>& GetLetterTable() const { return m_letterTable; }
  bool IsRebuildRequested() const { return m_rebuildRequested; }
  bool IsTwoProjectSelection() const { return m_twoProjectSelection; }
  const std::string& GetFirstProject() const { return m_firstProject; }
  const std::string& GetSecondProject() const { return m_secondProject; }
  bool GetNextClickFillsFirst() const { return m_fillFirst; }
  bool GetNextClickFillsSecond() const { return m_fillSecond; }
  int GetSortDescending() const { return m_sortDescending; }
  int GetRebuildCount() const { return m_rebuilds; }
  // The names of the rows now in the list, in order.
  std::vector<std::string> GetRowNames() const;
  // Thumbnail tasks handed to the pool by the rebuilds, and completions that
  // put a picture on a row.
  int GetThumbnailTasks() const { return m_thumbnailTasks; }
  int GetThumbnailsShown() const { return s_thumbnailsShown; }
  // Rows of earlier lists still waiting to be destroyed by Update.
  size_t GetRetiredRowCount() const { return m_retiredRows.size(); }
  // Work Update spreads over frames is left: rows to destroy, or rows to
  // clone ahead of the next rebuild.
  bool HasDeferredRowWork() const {
    return !m_retiredRows.empty() || (m_itemTemplate && m_spareRows.size() < m_spareRowsWanted);
  }
  // Last grid layout: columns and column step.
  int GetGridColumns() const { return m_gridColumns; }
  float GetGridStep() const { return m_gridStep; }
  // Points to scroll offset for view 0 (and back).
  float PointsToOffset(float points) const;

 private:
  boost::filesystem::path& CurrentFolder();
  void RegisterActions();
  void OnProjectClick(const std::string& name);
  void OnConfirmSelection();
  void OnRelink(const std::string& name);
  void OnToggleGridView();
  void OnToggleProjectsPresentations();
  void OnToggleSelectMultiple();
  void ShowSavePrompt(const std::string& name, bool twoProjects);
  void SwapChosenProjects();
  void HighlightRow(const std::string& name, const std::string& number);
  void RemoveHighlight(const std::string& name);
  void BuildAlphabet();
  GUIWidget* Find(const std::string& name) const;
  void SetText(const std::string& widget, const std::string& text) const;
  void SetColour(const std::string& widget, const char* variable) const;
  void SetChecked(const std::string& widget, bool checked) const;
  // Makes the row of an item (nothing for one left out: a project whose
  // file is not `present`) and answers the placeholder it shows.
  SB::TexturePtr MakeRow(const MainMenuItem& item, bool present, int& n, float& x, float& y,
                         float r, float d, int c, bool grid, int listFont,
                         const std::string& mouseLight);
  // Adds the row's thumbnail task to the rebuild's batch.
  void QueueThumbnail(const MainMenuItem& item, GUIWidget* thumbnail);
  // Takes the rows off the list and keeps them, without their listeners,
  // for DeleteRetiredRows: destroying thousands of rows costs more than a
  // frame.
  void RetireRows();
  // Destroys kept rows until the budget is spent (at least one).
  void DeleteRetiredRows(std::chrono::microseconds budget);
  // Clones rows for the next rebuild until the budget is spent or there are
  // as many as the last rebuild made.
  void MakeSpareRows(std::chrono::microseconds budget);
  // No widget of the tree but `listener` is an event listener.
  static bool IsOnlyListener(GUIWidget* widget, GUIWidget* listener);
  // The material of the rows' thumbnails, made on first use (null without
  // a template thumbnail with a material).
  std::shared_ptr<SB::Material> RowMaterial();
  // Gives a row's thumbnail a fresh instance of RowMaterial and answers it.
  std::shared_ptr<SB::MaterialInstance> GiveThumbnailItsInstance(GUIWidget* thumbnail);
  float ViewWidthPoints() const;

  boost::filesystem::path m_projectFolder;
  boost::filesystem::path m_presentationFolder;
  int m_sortDescending = 0;
  bool m_rebuildRequested = false;
  bool m_twoProjectSelection = false;
  bool m_fillFirst = false;
  bool m_fillSecond = false;
  std::map<std::string, float> m_letterTable;
  float m_lastGridWidth = 0.0f;
  // Widgets of the document the list touches for every row or every frame,
  // found once: a search from the root walks every row made so far.
  ScrollWindow* m_list = nullptr;
  GUIWidget* m_firstIcon = nullptr;
  GUIWidget* m_secondIcon = nullptr;
  std::map<std::string, Label*> m_keyLabels;
  GUIWidget* m_itemTemplate = nullptr;
  GUIWidget* m_alphabetTemplate = nullptr;
  GUIWidget* m_spareTemplate = nullptr;
  std::string m_firstProject;
  std::string m_secondProject;
  int m_rebuilds = 0;
  // Rows taken off the list, destroyed a few each frame.
  std::vector<GUIWidget*> m_retiredRows;
  // Each row of the list with its button (null: none), in list order.
  std::vector<std::pair<GUIWidget*, Button*>> m_rowButtons;
  // Untouched clones of the row template (their thumbnails given their
  // instance) with their parts, made a few each frame.
  std::vector<MainMenuSpareRow> m_spareRows;
  // During a rebuild: the new rows whose listeners are still to register.
  std::vector<GUIWidget*> m_rowsToRegister;
  size_t m_spareRowsWanted = 0;
  // The rows' thumbnail material; during a rebuild, the thumbnail tasks
  // queued together at its end.
  std::shared_ptr<SB::Material> m_rowMaterial;
  // The template's thumbnail; during a rebuild, the placeholders by name and
  // the grid's font style, looked up once rather than per row.
  std::map<const char*, SB::TexturePtr> m_placeholders;
  GUIWidget* m_templateThumbnail = nullptr;
  int m_gridFont = -1;
  std::vector<TaskManager::Task*> m_pendingThumbnails;
  int m_thumbnailTasks = 0;
  int m_gridColumns = 1;
  float m_gridStep = 200.5f;

  static std::uint8_t s_menuItemGenerationID;
  // What a completion compares: never wraps, so a completion that waited
  // through 256 rebuilds cannot take a later list for its own.
  static std::uint64_t s_generation;
  static int s_thumbnailsShown;
};
