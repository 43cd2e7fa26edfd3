#include "IPC/internal/EngineQuestions.h"

#include <atomic>
#include <thread>

#include "Core/Core.h"
#include "DataLibraries/PresentationLibrary.h"
#include "TaskManager/TaskManager.h"

namespace IPCDetail {

bool AskEngineThread(const std::shared_ptr<IPCCommand>& command,
                     const std::function<bool(Core*)>& question,
                     std::chrono::steady_clock::time_point deadline, bool& answer) {
  struct Answer {
    std::atomic<bool> given{false};
    std::atomic<bool> value{false};
  };
  auto state = std::make_shared<Answer>();
  std::shared_ptr<IPCCommand> self = command;
  TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([state, self, question] {
    if (!self->IsAbandoned()) state->value.store(question(self->GetCore()));
    state->given.store(true);
  }));
  TaskManager::GetInstance()->WakeMainThread();
  while (!state->given.load()) {
    if (command->IsAbandoned() || std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (command->IsAbandoned()) return false;
  answer = state->value.load();
  return true;
}

bool HasPresentation(const std::shared_ptr<IPCCommand>& command, const std::string& name) {
  bool found = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  const bool answered = AskEngineThread(
      command,
      [name](Core* core) {
        const PresentationLibrary* library = core->GetPresentationLibrary();
        return library && library->HasFile(name + ".vlp");
      },
      deadline, found);
  return answered && found;
}

}  // namespace IPCDetail
