// Tracing over the helper graph: the worker that builds the graph from the
// project's counting points, the background path to the node under the
// pointer, and the presses, releases and radial callbacks of a trace.

#include <chrono>
#include <cmath>
#include <string>

#include "Core/Core.h"
#include "Core/HUD.h"
#include "Foundation/CountingPointManager/CountingPointManager.h"
#include "Foundation/SWCManager/SWCManager.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBVR/IVR.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/RadialMenuComponent.h"
#include "Toolchain/Components/SWCTool/SWCTool.h"
#include "Toolchain/Components/SWCTool/SWCToolFrame.h"
#include "Toolchain/Tool.h"

// Builds the helper graph on a worker thread, searches preview paths in async tasks, and lets the
// engine thread start both and poll their results. A trace is a list of picked node ids: a trigger
// press starts it, releases extend it, and it ends by being handed to the skeleton or dropped. The
// worker holds the mode mutex for its whole run, so mode changes are refused meanwhile. Teardown
// depends on order: the alive flag drops first so queued menu tasks do nothing, then the worker is
// stopped and joined, then the path searches are waited for.
SWCToolLogic::~SWCToolLogic() {
  *m_alive = false;
  m_stopWorker = true;
  if (m_worker.joinable()) m_worker.join();
  WaitForPathTasks();
}

void SWCToolLogic::WaitForPathTasks() {
  for (std::future<void>& task : m_pathTasks)
    if (task.valid()) task.wait();
  m_pathTasks.clear();
}

void SWCToolLogic::PostAssistedControls(bool active) {
  // The task may run after this component is gone, so it holds a weak reference and tests both
  // expiry and the flag's value. The value matters during the destructor, when the flag is already
  // false but the shared pointer still exists.
  const std::weak_ptr<bool> alive = m_alive;
  Tool* tool = GetOwner();
  TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([alive, tool, active] {
    const std::shared_ptr<bool> still = alive.lock();
    if (!still || !*still || !tool) return;
    if (auto* menu = dynamic_cast<SWCToolMenuHandler*>(tool->GetMenuHandler()))
      menu->EnableAssistedControls(active);
  }));
}

void SWCToolLogic::RunWorker(std::shared_ptr<SWCManager> swc, std::vector<glm::vec3> points) {
  // Held until the build ends. SetMode and StartAssistedTracing only try this lock, so they give
  // up at once instead of stalling a frame behind the build.
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_workerGate) m_workerGate(m_stopWorker);
  PostAssistedControls(false);
  m_calculating = true;
  m_connectionsFound = 0;
  pointVec nodes;
  nodes.reserve(points.size());
  for (const glm::vec3& p : points) {
    // The stop flag is tested between points and again before the graph is calculated. A
    // calculation that has already begun is waited out by whoever joins the thread.
    if (m_stopWorker) break;
    nodes.push_back({p.x, p.y, p.z});
  }
  uint64_t connections = 0;
  if (!m_stopWorker) {
    swc->SetHelperNodes(nodes);
    const int64_t c = swc->RecalculateHelperGraph();
    connections = c > 0 ? static_cast<uint64_t>(c) : 0;
  }
  // Stored before the calculating flag drops, so a frame that sees the flag down can already read
  // the count. A negative result was turned into 0 above.
  m_connectionsFound = m_stopWorker ? 0 : connections;
  m_calculating = false;
  PostAssistedControls(true);
}

// The caller must hold the mode mutex. The new thread then blocks at the top of RunWorker until
// the caller lets go. Without a manager nothing is marked as started, so a later attempt can try
// again.
void SWCToolLogic::StartWorker(VoxelProject& project) {
  const std::shared_ptr<SWCManager> swc = project.GetSWCManager();
  if (!swc) return;
  // A worker of an earlier start has finished (the caller holds the mode
  // lock, which a running worker would hold): joining it returns at once.
  if (m_worker.joinable()) m_worker.join();
  // The points are copied here, on the engine thread, so the worker never
  // reads a manager the project may be replacing.
  std::vector<glm::vec3> points;
  if (const std::shared_ptr<CountingPointManager> counts = project.GetCountingPointManager())
    for (const CountingPointManager::ColorPoint& p : counts->GetCountPointList())
      points.push_back(p.position);
  m_stopWorker = false;
  // Set here as well as in the worker, so progress is reported even while the thread is still
  // waiting for the lock.
  m_calculating = true;
  m_worker = std::thread([this, swc, points = std::move(points)]() mutable {
    RunWorker(std::move(swc), std::move(points));
  });
  ++m_workerStarts;
  swc->SetVisualizeHelperGraph(true);
  swc->SetVisualizeAllHelperGraphEdges(true);
  m_helperGraphStarted = true;
}

void SWCToolLogic::StartAssistedTracing() {
  VoxelProject* project = Project();
  if (m_helperGraphStarted || !project) return;
  // Failing to get the lock means a worker is still building, so the request is dropped.
  std::unique_lock<std::mutex> lock(m_mutex, std::try_to_lock);
  if (!lock.owns_lock()) return;
  StartWorker(*project);
}

void SWCToolLogic::StopAssistedTracing() {
  // Clearing this lets the next switch to Linking build the graph afresh.
  m_helperGraphStarted = false;
  SetMode(Place);
  if (VoxelProject* project = Project()) {
    if (const std::shared_ptr<SWCManager> swc = project->GetSWCManager()) {
      swc->ClearHelperGraph();
      swc->SetVisualizeAllHelperGraphEdges(false);
    }
  }
}

void SWCToolLogic::AcceptCurrentTrace() {
  VoxelProject* project = Project();
  const std::shared_ptr<SWCManager> swc = project ? project->GetSWCManager() : nullptr;
  if (!swc) return;
  swc->TempTracingToSWC(m_nodeType);
  // Written directly because SetMode(Delete) calls this while holding the non-recursive mutex.
  // Gripping during a trace therefore records Linking as the mode to return to.
  m_mode = Linking;
}

void SWCToolLogic::DeleteCurrentTrace() {
  VoxelProject* project = Project();
  const std::shared_ptr<SWCManager> swc = project ? project->GetSWCManager() : nullptr;
  if (!swc) return;
  swc->ClearTempTrace();
  SetMode(Linking);
}

void SWCToolLogic::UndoTraceStep() {
  VoxelProject* project = Project();
  const std::shared_ptr<SWCManager> swc = project ? project->GetSWCManager() : nullptr;
  if (!swc) return;
  swc->UndoTempTrace();
  // With nodes {4, 9} this leaves {4}. Whether the trace goes on is decided by the manager's
  // temporary trace, not by this list.
  if (!m_traceNodes.empty()) m_traceNodes.pop_back();
  if (swc->IsTempTraceEmpty()) SetMode(Linking);
}

void SWCToolLogic::ToggleDirectLinking() {
  VoxelProject* project = Project();
  const std::shared_ptr<SWCManager> swc = project ? project->GetSWCManager() : nullptr;
  if (!swc) return;
  const bool on = !swc->GetIsDirectLinkingEnabled();
  swc->SetIsDirectLinkingEnabled(on);
  if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr) {
    const int up = static_cast<int>(RadialMenuDirection::Up);
    // The button names what the next press will do, so it shows the opposite of the current state.
    radial->SetButtonIcon(up, on ? m_arrowXIcon : m_arrowIcon);
    radial->SetButtonLabel(up, on ? "Disable Direct Linking" : "Enable Direct Linking");
  }
}

void SWCToolLogic::ToggleHelperGraph() {
  VoxelProject* project = Project();
  const std::shared_ptr<SWCManager> swc = project ? project->GetSWCManager() : nullptr;
  const bool shown = swc ? !swc->GetVisualizeAllHelperGraphEdges() : false;
  if (swc) swc->SetVisualizeAllHelperGraphEdges(shown);
  if (RadialMenuComponent* radial = GetOwner() ? GetOwner()->GetRadialMenu() : nullptr) {
    const int up = static_cast<int>(RadialMenuDirection::Up);
    radial->SetButtonIcon(up, shown ? m_hideIcon : m_showIcon);
    radial->SetButtonLabel(up, shown ? "Hide Graph" : "Show Graph");
  }
}

void SWCToolLogic::StartTrace() {
  if (!std::isfinite(m_cursorRadius) || m_hoveredNode == -1) return;
  if (const ControllerPtr& controller = GetOwner()->GetController()) controller->Vibrate(1.0f, 0);
  m_currentNode = m_hoveredNode;
  m_traceNodes = {m_currentNode};
  SetMode(LinkingTrace);
  // Must follow SetMode, which resets the anchor to -1.
  m_anchorNode = m_currentNode;
}

void SWCToolLogic::OnTheFlyPath(const Frame& f) {
  // Runs per frame but acts only when the hovered node changes, so one hover starts at most one
  // search.
  if (m_hoveredNode == m_lastHoveredNode || !std::isfinite(m_cursorRadius)) return;
  f.swc->ClearOnTheFlyTrace();
  m_linkShared->pathNotFound = false;
  if (m_hoveredNode == -1) return;
  m_currentNode = m_hoveredNode;
  if (m_traceNodes.empty()) return;
  for (const int64_t node : m_traceNodes)
    if (node == m_hoveredNode) return;
  // Destroying a future from std::async blocks until its task ends, so only finished ones are
  // dropped here.
  m_pathTasks.remove_if([](std::future<void>& task) {
    return task.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  });
  std::vector<int64_t> nodes = m_traceNodes;
  nodes.push_back(m_hoveredNode);
  // The task keeps the manager and the flag it writes alive itself.
  const std::shared_ptr<SWCManager> swc = f.project->GetSWCManager();
  const std::shared_ptr<LinkingShared> shared = m_linkShared;
  m_pathTasks.push_back(std::async(std::launch::async, [swc, shared, nodes = std::move(nodes)] {
    // The flag is raised only if the search fails and direct linking is off. Draw polls it to show
    // the message.
    shared->pathNotFound =
        !(swc->ComputeShortestPath(nodes, true) || swc->GetIsDirectLinkingEnabled());
  }));
}

void SWCToolLogic::ExtendTrace(SWCManager& swc, const ControllerPtr& controller) {
  if (m_hoveredNode == -1) {
    swc.TempTracingToSWC(m_nodeType);
    SetMode(Linking);
    return;
  }
  if (controller) controller->Vibrate(1.0f, 0);
  m_currentNode = m_hoveredNode;
  bool picked = false;
  for (const int64_t node : m_traceNodes) picked = picked || node == m_hoveredNode;
  if (!picked) {
    m_traceNodes.push_back(m_hoveredNode);
    if (m_traceNodes.size() >= 2) swc.ComputeShortestPath(m_traceNodes, false);
  } else if (m_traceNodes.size() != 1) {
    // Releasing on a node picked earlier ends the trace. With a single node nothing happens: the
    // press that started at node 4 is released over 4, and the trace stays open.
    swc.TempTracingToSWC(m_nodeType);
    SetMode(Linking);
  }
}

void SWCToolLogic::ReportCalculation(const Frame& f) {
  HUD* hud = f.core ? f.core->GetHUD() : nullptr;
  if (m_calculating) {
    if (hud) {
      hud->OpenProgressBar();
      const size_t n = f.swc->GetHelperNodeCount();
      hud->UpdateProgressBar(n ? static_cast<float>(f.swc->GetNumberOfNodesCalculated()) /
                                     static_cast<float>(n)
                               : 0.0f);
    }
    return;
  }
  const uint64_t c = m_connectionsFound.load();
  // A nonzero count doubles as the mark of an unreported result. Resetting it below makes the
  // message and the vibration happen once.
  if (c == 0) return;
  if (hud) {
    hud->CloseProgressBar();
    hud->ShowMessage("Calculation complete. Found " + std::to_string(c) + " connections between " +
                         std::to_string(f.swc->GetHelperNodeCount()) + " nodes.",
                     5000, true);
  }
  if (f.controller) f.controller->Vibrate(1.0f, 0);
  m_connectionsFound = 0;
}
