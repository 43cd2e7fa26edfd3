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
  // Waiting, then taken by the engine thread and answered, or withdrawn by
  // the caller: a question whose caller gave up never runs later (a start
  // of playback nobody waits for any more).
  enum Stage : int { kWaiting, kAnswering, kAnswered, kWithdrawn };
  struct Answer {
    std::atomic<int> stage{kWaiting};
    std::atomic<bool> value{false};
  };
  auto state = std::make_shared<Answer>();
  std::shared_ptr<IPCCommand> self = command;
  TaskManager::GetInstance()->AddMainThreadTask(new std::function<void()>([state, self, question] {
    int waiting = kWaiting;
    if (!state->stage.compare_exchange_strong(waiting, kAnswering)) return;
    if (!self->IsAbandoned()) state->value.store(question(self->GetCore()));
    state->stage.store(kAnswered);
  }));
  TaskManager::GetInstance()->WakeMainThread();
  while (state->stage.load() != kAnswered) {
    if (command->IsAbandoned() || std::chrono::steady_clock::now() >= deadline) {
      int waiting = kWaiting;
      if (state->stage.compare_exchange_strong(waiting, kWithdrawn)) return false;
      // Being answered right now: that ends within the engine's step.
    }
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
