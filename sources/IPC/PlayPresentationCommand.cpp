// Plays a presentation of the library by name, or stops the playing one.

#include "Core/Core.h"
#include "DataLibraries/PresentationLibrary.h"
#include "IPC/internal/EngineQuestions.h"
#include "IPC/internal/IPCCommands.h"
#include "Narration/NarrationPlayer.h"
#include "Presentations/PresentationManager.h"

using namespace IPCDetail;

// Looks the name up first and leaves the stopping and starting to one completion, so an unknown
// name does not interrupt what is playing.
void PlayPresentationCommand::Execute(const void* data, size_t size) {
  const std::string name = SplitFields(PayloadText(data, size), '\t')[0];
  // A single space asks only for the playing presentation to stop.
  const bool stopOnly = name == " ";
  if (!stopOnly && !HasPresentation(shared_from_this(), name)) {
    // An abandoned command also ends here, without a message about a name that may well exist.
    if (!IsAbandoned()) PushMessage("No presentation named " + name + " was found.");
    Finish();
    return;
  }
  RunAsCompletion(
      shared_from_this(),
      [name, stopOnly](IPCCommand& self) {
        Core* core = self.GetCore();
        PresentationManager* presentations = core->GetPresentationManager();
        // Stopping comes before starting, so one request can give two replies: "The current
        // presentation is stopped." and then "Started playing presentation Tour". A stop request
        // with nothing playing finishes without any reply.
        if (presentations && presentations->GetState() != 0) {
          presentations->StopPlaying(false);
          if (NarrationPlayer* narration = core->GetNarrationPlayer()) narration->StopPlaying();
          self.PushMessage("The current presentation is stopped.");
        }
        if (!stopOnly) {
          const int firstItem = 0;
          if (presentations && presentations->PlayPresentation(name, firstItem))
            self.PushMessage("Started playing presentation " + name);
          else
            self.PushMessage("Failed to play " + name);
        }
        self.Finish();
      },
      "play presentation");
}
