#pragma once
// The block selector tool: the user paints, with the controller pointer, the
// octree blocks of the current project on which an automatic segmentation
// runs, and starts it from the menu. The selection belongs to the project's
// BlockSelector, so both hands' tools and menus see one selection.
//
// - BlockSelectorToolLogic: the trigger selects the block under the pointer,
//   trigger with grip unselects it, the grip alone only turns the outline
//   pink; the pointer marker.
// - BlockSelectorToolMenuHandler: the cell size, the selection level, the
//   model and channel, and the inference runs: cell segmentation on the
//   selected blocks (through the installable CellSegmentationModel) or organ
//   segmentation of a whole CT project (CTScanOrganSegmenter).
//
// Engine thread only, except where a member says otherwise.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/filesystem/path.hpp>
#include <glm/mat4x4.hpp>
#include <glm/vec4.hpp>

#include "Toolchain/Components/ToolComponent.h"
#include "Toolchain/Components/ToolMenuHandler.h"

class GUIWidget;
class VoxelProject;

class BlockSelectorToolLogic : public ToolComponent {
 public:
  static int GetTypeID() {
    static const int id = NextTypeID();
    return id;
  }
  explicit BlockSelectorToolLogic(Tool* owner) : ToolComponent(owner) {}

  // Only a trigger press that reached this component paints: a press begun
  // before the tool became current does not.
  bool OnButtonPress(const ControllerPtr& controller, const ControllerPtr& other,
                     uint32_t button) override;
  bool OnButtonUnpress(const ControllerPtr& controller, const ControllerPtr& other,
                       uint32_t button) override;
  // With a current project: the marker (not while capturing), then the
  // block under the pointer is outlined and, with the trigger held,
  // selected (or with the grip too, unselected).
  void Update(float dt) override;

  void SetShowSize(bool show) { m_showSize = show; }
  bool GetShowSize() const { return m_showSize; }
  bool GetTriggerHeld() const { return m_triggerHeld; }
  // A glow point at the tip, or with the show-size option a sphere one cell
  // across (the "vlFindCellSize" in voxels of the project's x and y size,
  // at the project's scale).
  void DrawPointer();
  // The sphere's radius in world units for the current project (0 without).
  float CellSphereRadius() const;

 private:
  bool m_showSize = false;
  bool m_triggerHeld = false;
};

// What a cell-segmentation run gives back: a model that could not do its
// work says so, and the run then changes nothing.
struct CellSegmentationResult {
  bool succeeded = true;
  std::string message;
};

// The model behind a cell-segmentation run. It runs on the engine thread and
// has to leave the labels of the selected blocks in the project's mask octree
// file, which the run reads right after it. The selection, the cell size
// ("vlFindCellSize") and "use3DCellpose" are the model's to read.
class CellSegmentationModel {
 public:
  virtual ~CellSegmentationModel() = default;
  virtual void Run(CellSegmentationResult& result, VoxelProject& project, int channel,
                   int flags) = 0;
};

// Installs the process-wide model (null: none, the run is an empty call).
void SetCellSegmentationModel(std::shared_ptr<CellSegmentationModel> model);
// The model call of a run: the installed model, or nothing.
void RunCellposeInference(CellSegmentationResult& result, VoxelProject* project, int channel,
                          int flags);

class BlockSelectorToolMenuHandler : public ToolMenuHandler {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  static constexpr float kDefaultCellSize = 30.0f;
  static constexpr float kMinCellSize = 3.0f;
  static constexpr float kMaxCellSize = 240.0f;
  // A delayed start in a headset waits this long, so the user can take it
  // off before the windows change.
  static constexpr std::chrono::milliseconds kDelayedStart{5000};

  explicit BlockSelectorToolMenuHandler(Tool* owner) : ToolMenuHandler(owner) {}
  ~BlockSelectorToolMenuHandler() override;

  GUIWidget* BuildMenu() override;
  void OnEvent(const SB::BasicEvents::GUIAction& action) override;
  // Refreshes this hand's level controls when its dirty byte is set, then
  // the rest of the menu.
  void Update(float dt) override;

  // "do_inference": at once on a desktop, after kDelayedStart in a headset
  // (one pending start at a time across both hands).
  void RequestInference();
  // The run of the chosen model, on the engine thread.
  void RunInference();
  // The engine-thread half of a cell-segmentation run.
  void ApplyCellposeResult(VoxelProject* project);
  // The completion of an organ-segmentation run: the message, and the
  // project reopened from its file whatever the outcome.
  void FinishOrganSegmentation(bool success, const boost::filesystem::path& projectPath);

  int GetModelIndex() const { return m_modelIndex; }
  int GetInferenceChannel() const { return m_inferenceChannel; }
  bool GetOrganSegmentationRunning() const { return m_organSegmentationRunning; }
  static bool GetInferencePending() { return s_inferencePending.load(); }

  // The clock a delayed start waits by (tests inject one); any thread.
  static void SetClock(Clock clock);
  // How often the delayed start looks at the clock (tests shorten it).
  static void SetClockPollInterval(std::chrono::milliseconds interval);

  // The channel radio's item names for a channel count ("Ch. 1", ...).
  static std::vector<std::string> ChannelNames(int count);
  // The cell-size label: four spaces, the size as an integer, "\nvoxels".
  static std::string CellSizeText(float size);

 private:
  GUIWidget* Find(const char* name) const;
  void RefreshMenu();
  void RefreshResolutionControls();
  // Stores a new cell size and shows it (with the slider unless it sent it).
  void ChangeCellSize(float size, bool updateSlider);
  void RunCellSegmentation(VoxelProject& project);
  void RunOrganSegmentation(VoxelProject& project);
  void SetBothDirty(VoxelProject& project);

  int m_modelIndex = 0;
  int m_inferenceChannel = 0;
  bool m_organSegmentationRunning = false;
  // Outlives the handler for the tasks still holding it; cleared by the
  // destructor (engine thread), read by the workers.
  std::shared_ptr<std::atomic<bool>> m_alive = std::make_shared<std::atomic<bool>>(true);

  static std::atomic<bool> s_inferencePending;
};
