// Opens a project of the volume library (and one attached to it) by name,
// through the card manager, and answers once the project is current and idle.

#include <thread>

#include "Core/Core.h"
#include "DataLibraries/VolumeLibrary.h"
#include "IPC/internal/EngineQuestions.h"
#include "IPC/internal/IPCCommands.h"
#include "Projects/VoxelProject.h"
#include "TaskManager/TaskManager.h"
#include "cards/CardManager.h"
#include "cards/CardRecord.h"

using namespace IPCDetail;

namespace {

// Default of the wait for the project to become current and idle.
constexpr int kOpenWaitSecondsDefault = 300;

}  // namespace

// Works in three stages: this thread splits the payload, the engine thread checks the names and
// starts the opening, and a task polls until the project is ready. Each path that ends the request
// early calls Finish itself, because the listener keeps waiting for a command until it is finished
// or the listener stops.
void OpenProjectCommand::Execute(const void* data, size_t size) {
  std::vector<std::string> fields = SplitFields(PayloadText(data, size), '\t');
  const bool twoProjects = fields.size() > 1;
  // Makes both indexes valid: "A" becomes "A" and an empty string, and a third field is dropped.
  // The count has to be tested before this, since afterwards it is two in every case.
  fields.resize(2);
  const std::shared_ptr<IPCCommand> self = shared_from_this();
  const auto limit = WaitLimit("ipcOpenProjectWaitSeconds", kOpenWaitSecondsDefault);
  // The library and the open projects belong to the engine thread: the
  // checks and the hand-over to the card manager are made there.
  RunOnEngineThread(self, [self, fields, twoProjects, limit](IPCCommand& command) {
    Core* core = command.GetCore();
    VolumeLibrary* library = core->GetVolumeLibrary();
    CardManager* cards = core->GetCardManager();
    for (int i = 0; i < (twoProjects ? 2 : 1); ++i)
      if (!library || !library->HasEntry(fields[i])) {
        command.PushMessage("No project named " + fields[i] + " was found.");
        command.Finish();
        return;
      }
    const BaseProject* main = core->GetProject();
    const VoxelProject* attached = core->GetAttachedProject();
    // Either match ends the request: with A as the main project, both "A" and "A", tab, "B" get
    // this answer.
    if ((main && main->GetProjectName() == fields[0]) ||
        (twoProjects && attached && attached->GetProjectName() == fields[1])) {
      command.PushMessage("Project is already open.");
      command.Finish();
      return;
    }
    if (!cards) {
      command.PushMessage("Project " + fields[0] + " cannot be opened here.");
      command.Finish();
      return;
    }
    CardRecord card;
    card.m_projectName = fields[0];
    card.m_projectName_2 = twoProjects ? fields[1] : std::string("\n");
    card.m_currentFrame = -1;
    card.m_hasPose = false;
    card.m_has_2 = twoProjects;
    cards->RestoreState(card, twoProjects ? fields[1] : std::string());

    // The polling needs a thread of its own: waiting here would hold up the engine thread that has
    // to answer the questions. The captured self keeps the command alive until the task is done.
    auto* wait = new TaskManager::Task(
        [self, card, fields, twoProjects, limit](std::function<void()>&) {
          // The time runs from the start of the task, so the checks and the hand-over above do not
          // use it up.
          const auto deadline = std::chrono::steady_clock::now() + limit;
          const std::string wanted = card.m_projectName;
          for (;;) {
            bool ready = false;
            const bool answered = AskEngineThread(
                self,
                [wanted](Core* c) {
                  VoxelProject* current = c->GetCurrentProject();
                  return current && current->GetProjectName() == wanted && !current->IsBusy();
                },
                deadline, ready);
            // An abandoned command gets no reply, but it still passes through Finish below.
            if (self->IsAbandoned()) break;
            if (answered && ready) {
              std::string reply = "Opened project " + fields[0];
              if (twoProjects) reply += " and project " + fields[1];
              self->PushMessage(reply + ".");
              break;
            }
            // Tested after the answer, so a project that turns out ready just at the deadline
            // still counts as opened.
            if (std::chrono::steady_clock::now() >= deadline) {
              self->PushMessage("Project " + fields[0] + " did not open in time.");
              break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
          }
          self->Finish();
        },
        "wait for the opened project");
    TaskManager::GetInstance()->AddTask(wait);
  });
}
