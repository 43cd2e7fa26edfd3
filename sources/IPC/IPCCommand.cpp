/*
 * Carries a command's replies and its end from the threads that do the work to the thread that
 * drives it, and makes the command for a request's type. Workers push replies and then finish; the
 * driver waits, pops and asks whether all is over, with one mutex guarding the queue and one
 * condition variable waking the driver. The helpers in IPCDetail hand work on to the task manager.
 * That work holds the command's shared pointer, and an abandoned command is finished without
 * running it.
 */
#include "IPC/IPCCommand.h"

#include <thread>

#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "IPC/internal/IPCCommands.h"
#include "MenuStates/BaseMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "TaskManager/TaskManager.h"

namespace {

std::mutex g_ipcObserverMutex;
std::function<void(int)> g_ipcObserver;

}  // namespace

// Replies belong before Finish: once the flag is up and the queue is empty, the driver may take
// the command as over and drop it.
void IPCCommand::PushMessage(const std::string& text) {
  std::lock_guard<std::mutex> lock(m_messageMutex);
  m_messages.push_back(text);
  m_progress.notify_all();
}

void IPCCommand::Finish() {
  // Under the queue's lock: a driver that sees the flag takes that lock
  // before it may release the command, so nothing here outlives it.
  std::lock_guard<std::mutex> lock(m_messageMutex);
  m_finished.store(true);
  m_progress.notify_all();
}

void IPCCommand::WaitForProgress(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(m_messageMutex);
  // The condition is tested under the lock before sleeping, so a reply queued before this call
  // returns at once and no notification slips in between.
  m_progress.wait_for(lock, limit, [&] { return m_finished.load() || !m_messages.empty(); });
}

bool IPCCommand::HasMessage() const {
  std::lock_guard<std::mutex> lock(m_messageMutex);
  return !m_messages.empty();
}

std::string IPCCommand::PopMessage() {
  std::lock_guard<std::mutex> lock(m_messageMutex);
  if (m_messages.empty()) return {};
  std::string text = std::move(m_messages.front());
  m_messages.pop_front();
  return text;
}

bool IPCCommand::IsFinished() const {
  // The flag is read before the queue. The other way round, a reply and Finish could both land
  // between the two reads, and the command would count as over with that reply still queued.
  if (!m_finished.load()) return false;
  std::lock_guard<std::mutex> lock(m_messageMutex);
  return m_messages.empty();
}

std::string IPCCommand::PayloadText(const void* data, size_t size) {
  if (!data || size == 0) return {};
  // A size of 6 holding "hello" and its NUL gives five characters, and a size of 1 gives an empty
  // text. A size of 0 must have returned above, since size - 1 would wrap around.
  return std::string(static_cast<const char*>(data), size - 1);
}

std::vector<std::string> IPCCommand::SplitFields(const std::string& text, char separator) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t at = text.find(separator, start);
    if (at == std::string::npos) break;
    fields.push_back(text.substr(start, at - start));
    start = at + 1;
  }
  // The rest after the last separator is added even when empty, so the result has at least one
  // field and callers may read index 0 unchecked. With a tab as separator, "a", two tabs and "b"
  // give "a", "" and "b".
  fields.push_back(text.substr(start));
  return fields;
}

std::shared_ptr<IPCCommand> CreateIPCCommand(uint32_t type, Core* core) {
  std::shared_ptr<IPCCommand> command;
  switch (type) {
    case IPC_OPEN_PROJECT: command = std::make_shared<OpenProjectCommand>(core); break;
    case IPC_CREATE_PROJECT: command = std::make_shared<CreateProjectCommand>(core); break;
    case IPC_REFRESH_LISTS: command = std::make_shared<RefreshListsCommand>(core); break;
    case IPC_PLAY_PRESENTATION: command = std::make_shared<PlayPresentationCommand>(core); break;
    case IPC_MULTIPLAYER: command = std::make_shared<MultiplayerCommand>(core); break;
    case IPC_SHOOT_CONFETTI: command = std::make_shared<ShootConfettiCommand>(core); break;
    case IPC_HUD_MESSAGE: command = std::make_shared<HUDMessageCommand>(core); break;
    case IPC_LOGIN_WITH_TOKEN: command = std::make_shared<LoginWithTokenCommand>(core); break;
    case IPC_SHUT_DOWN: command = std::make_shared<ShutDownCommand>(core); break;
    case IPC_CLOSE_PROJECT: command = std::make_shared<CloseProjectCommand>(core); break;
    case IPC_RECORD_PRESENTATION:
      command = std::make_shared<RecordPresentationCommand>(core);
      break;
    case IPC_IMPORT_SHADER_SETTINGS:
      command = std::make_shared<ImportShaderSettingsCommand>(core);
      break;
    case IPC_EXPORT_SHADER_SETTINGS:
      command = std::make_shared<ExportShaderSettingsCommand>(core);
      break;
    case IPC_FIND_CELLS: command = std::make_shared<FindCellsCommand>(core); break;
    case IPC_SHOW_CLOUD_SLIDE: command = std::make_shared<ShowCloudSlideCommand>(core); break;
    default: break;
  }
  std::function<void(int)> observer;
  {
    std::lock_guard<std::mutex> lock(g_ipcObserverMutex);
    // Copied under the lock and called outside it, so an observer may itself call
    // SetIPCCommandObserver without deadlock. It is also told of types that made no command.
    observer = g_ipcObserver;
  }
  if (observer) observer(static_cast<int>(type));
  return command;
}

void SetIPCCommandObserver(std::function<void(int type)> observer) {
  std::lock_guard<std::mutex> lock(g_ipcObserverMutex);
  g_ipcObserver = std::move(observer);
}

namespace IPCDetail {

void RunAsCompletion(const std::shared_ptr<IPCCommand>& command,
                     std::function<void(IPCCommand&)> completion, const char* name) {
  std::shared_ptr<IPCCommand> self = command;
  // The task's own body does no work; it only fills in the completion, which is where the
  // command's function runs.
  auto* task = new TaskManager::Task(
      [self, completion](std::function<void()>& onDone) {
        onDone = [self, completion] {
          // Asked when the completion runs, not when it is queued, because the command may be
          // abandoned in between and the core must then be left alone.
          if (self->IsAbandoned()) {
            self->Finish();
            return;
          }
          completion(*self);
        };
      },
      name);
  // The engine thread's pause between idle frames is not waited out.
  task->wakesMainThread = true;
  TaskManager::GetInstance()->AddTask(task);
}

void RunOnEngineThread(const std::shared_ptr<IPCCommand>& command,
                       std::function<void(IPCCommand&)> function) {
  std::shared_ptr<IPCCommand> self = command;
  TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([self, function] {
    if (self->IsAbandoned()) {
      self->Finish();
      return;
    }
    // From here the function has to see to Finish itself; this wrapper raises the flag only for an
    // abandoned command.
    function(*self);
  }));
  TaskManager::GetInstance()->WakeMainThread();
}

bool WaitUntil(const IPCCommand& command, const std::function<bool()>& done,
               std::chrono::milliseconds step, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Tested before the limit, so a condition that already holds wins even with a limit of 0. The
    // limit is only looked at between sleeps: a step of 10 ms and a limit of 25 ms give up after
    // about 30 ms.
    if (done()) return true;
    if (command.IsAbandoned() || std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

std::chrono::milliseconds WaitLimit(const char* setting, int defaultSeconds) {
  const int seconds = ConfigManager::GetIntVariable(setting);
  // A setting of 0 or below falls back to the default; 0 with a default of 60 gives 60000 ms.
  return std::chrono::seconds(seconds > 0 ? seconds : defaultSeconds);
}

void ReturnToStart(Core* core) {
  // Needs a core that is not null, while a missing menu state machine skips only the menu part.
  core->CloseProjects();
  if (MenuStateMachine* menus = core->GetMenuStateMachine()) {
    menus->Reset();
    menus->PushState<BaseMenuState>();
  }
}

}  // namespace IPCDetail
