// Closing, shutting down, logging in, confetti and recording a presentation.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "Capture/CaptureManager.h"
#include "Core/Core.h"
#include "DataLibraries/PresentationLibrary.h"
#include "IPC/internal/EngineQuestions.h"
#include "IPC/internal/IPCCommands.h"
#include "Narration/NarrationPlayer.h"
#include "Online/UserAuthenticator.h"
#include "Presentations/PresentationManager.h"
#include "PresenterStudio/ConfettiManager.h"

using namespace IPCDetail;

namespace {

// The most bursts one request may shoot.
constexpr int kMostConfettiBursts = 50;

// Defaults of the recording's waits: for the capture to begin once playback
// started, and for it to end.
constexpr int kRecordingStartSecondsDefault = 60;
constexpr int kRecordingSecondsDefault = 7200;

}  // namespace

int ConfettiCountOf(const std::string& field) {
  if (field.empty()) return -1;
  int64_t value = 0;
  for (const char c : field) {
    if (c < '0' || c > '9') return -1;
    value = value * 10 + (c - '0');
    if (value > INT32_MAX) return -1;
  }
  if (value < 1) return 1;
  return value > kMostConfettiBursts ? kMostConfettiBursts : static_cast<int>(value);
}

void CloseProjectCommand::Execute(const void*, size_t) {
  RunAsCompletion(
      shared_from_this(),
      [](IPCCommand& self) {
        ReturnToStart(self.GetCore());
        self.PushMessage("Closed opened projects.");
        self.Finish();
      },
      "close projects");
}

void ShutDownCommand::Execute(const void*, size_t) {
  RunOnEngineThread(shared_from_this(), [](IPCCommand& self) {
    Core* core = self.GetCore();
    self.PushMessage("Velmora is shutting down.");
    self.Finish();
    // The reply is queued before the host hears of the close, so it leaves
    // with the end marker while the host winds the engine down.
    core->CloseVelmoraFromLayoutManager();
  });
}

void LoginWithTokenCommand::Execute(const void* data, size_t size) {
  const std::vector<std::string> fields = SplitFields(PayloadText(data, size), ' ');
  if (fields.size() < 2) {
    PushMessage("Authentication has failed.");
    Finish();
    return;
  }
  RunAsCompletion(
      shared_from_this(),
      [fields](IPCCommand& self) {
        UserAuthenticator* authenticator = self.GetCore()->GetUserAuthenticator();
        const bool succeeded =
            authenticator && authenticator->LogInWithToken(fields[0], fields[1]) == 0;
        self.PushMessage(succeeded ? "Authentication has succeeded."
                                   : "Authentication has failed.");
        // An administrator identity is only taken from a request whose token
        // proved who sent it.
        if (succeeded && fields.size() >= 3) authenticator->SetAdminID(fields[2]);
        self.Finish();
      },
      "log in with token");
}

void ShootConfettiCommand::Execute(const void* data, size_t size) {
  const int count = ConfettiCountOf(SplitFields(PayloadText(data, size), '\t')[0]);
  if (count < 0) {
    PushMessage("Invalid argument for shooting confetti.");
    Finish();
    return;
  }
  RunAsCompletion(
      shared_from_this(),
      [count](IPCCommand& self) {
        if (ConfettiManager* confetti = self.GetCore()->GetConfettiManager())
          for (int i = 0; i < count; ++i) confetti->ShootConfetti();
        self.PushMessage("Shooting confetti.");
        self.Finish();
      },
      "shoot confetti");
}

void RecordPresentationCommand::Execute(const void* data, size_t size) {
  const std::string name = PayloadText(data, size);
  const std::shared_ptr<IPCCommand> self = shared_from_this();
  if (!HasPresentation(self, name)) {
    if (!IsAbandoned()) PushMessage("No presentation named " + name + " was found.");
    Finish();
    return;
  }
  const auto startLimit = WaitLimit("ipcRecordingStartWaitSeconds", kRecordingStartSecondsDefault);
  const auto recordLimit = WaitLimit("ipcRecordingWaitSeconds", kRecordingSecondsDefault);

  // Where RecordVideo will write: written by the engine thread before it
  // answers, read here only after the answer came.
  auto video = std::make_shared<std::string>();
  bool started = false;
  const bool answered = AskEngineThread(
      self,
      [name, video](Core* core) {
        CaptureManager* capture = core->GetCaptureManager();
        if (capture && capture->GetCaptureReceiver()) capture->GetCaptureReceiver()->SetEndTime(0);
        PresentationManager* presentations = core->GetPresentationManager();
        if (presentations) presentations->StopPlaying(false);
        if (NarrationPlayer* narration = core->GetNarrationPlayer()) narration->StopPlaying();
        ReturnToStart(core);
        const bool playing = presentations && presentations->PlayPresentation(name, 0);
        if (playing) *video = presentations->RecordVideo(name);
        // A presentation that plays but gets no video (a title that names
        // no file) is no recording: nothing would ever end it.
        if (playing && video->empty()) presentations->StopPlaying(false);
        return playing && !video->empty();
      },
      std::chrono::steady_clock::now() + startLimit, started);
  if (IsAbandoned()) {
    Finish();
    return;
  }
  if (!answered || !started) {
    PushMessage("Failed to record " + name + ".");
    Finish();
    return;
  }
  // The receiver is set and cleared on the engine thread, so it is asked
  // there: first until the capture has begun, then until it is over.
  const auto hasReceiver = [](Core* core) {
    CaptureManager* capture = core->GetCaptureManager();
    return capture && capture->GetCaptureReceiver() != nullptr;
  };
  const auto waitFor = [&](bool wanted, std::chrono::milliseconds step,
                           std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      bool present = !wanted;
      if (AskEngineThread(self, hasReceiver, deadline, present) && present == wanted) return true;
      if (IsAbandoned() || std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(step);
    }
  };
  if (!waitFor(true, std::chrono::milliseconds(10), startLimit)) {
    if (!IsAbandoned()) PushMessage("The recording of " + name + " did not begin.");
    Finish();
    return;
  }
  if (!waitFor(false, std::chrono::milliseconds(100), recordLimit)) {
    if (!IsAbandoned()) PushMessage("The recording of " + name + " did not end in time.");
    Finish();
    return;
  }
  // A video that failed on the way is never given its name (the capture
  // keeps it under a temporary one or removes it): its absence is the
  // failure, which the client must not take for a finished video.
  std::error_code error;
  if (!std::filesystem::is_regular_file(*video, error)) {
    PushMessage("Failed to record " + name + ".");
    Finish();
    return;
  }
  PushMessage("Finished recording presentation: " + name + ".");
  Finish();
}
