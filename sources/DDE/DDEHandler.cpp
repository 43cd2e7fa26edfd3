/*
 * Takes launch links in two steps, receiving and acting, joined by one state shared across the
 * process. PumpMessages drains the channel and hands each message to OnExecute, which sorts the
 * link by kind and stores it with a pending flag, doing nothing else. The two checks later pick up
 * what is stored: one looks up a session and moves the multiplayer client to it, the other passes
 * the link text to a host callback. Init has to open the channel before pumping has any effect,
 * and the checks act on the core and callback of the handler they are called on.
 */
#include "DDE/DDEHandler.h"

#include <algorithm>

#include "Audio/AudioRecorder.h"
#include "Audio/AudioScene.h"
#include "Core/CSharpCallback.h"
#include "Core/Core.h"
#include "Multiplayer/MultiplayerClient.h"
#include "Multiplayer/ServerSecretaryRelay.h"
#include "Narration/NarrationPlayer.h"
#include "SBFramework/SBAssert.h"
#include "StateSync/StateProcessors.h"
#include "platform/LaunchLinkChannel.h"
#include "platform/MessageBox.h"

namespace {

// The process-wide channel and pending links: one set for every handler.
struct DDEHandlerState {
  // Each text goes with its flag: OnExecute sets both, and the check that uses up the link resets
  // both.
  SB::Platform::LaunchLinkChannel channel;
  std::string pendingAccessCode;
  bool privateServerLaunchPending = false;
  std::string pendingGalleryLink;
  bool galleryLaunchPending = false;
};

// Built on the first call, so the static methods work before any DDEHandler object exists.
DDEHandlerState& DDEHandlerShared() {
  static DDEHandlerState state;
  return state;
}

void DDEHandlerBox(const char* text, const char* caption) {
  SB::Platform::MessageBoxRequest request;
  request.text = text;
  request.caption = caption;
  SB::Platform::ShowMessageBox(request);
}

void DDEHandlerErrorBox(const std::string& text, const char* caption) {
  SB::Platform::MessageBoxRequest request;
  request.text = text;
  request.caption = caption;
  SB::Platform::ShowMessageBox(request);
}

}  // namespace

DDEHandler::DDEHandler(Core* core) : m_core(core) {}

void DDEHandler::Init() {
  std::string error;
  using Result = SB::Platform::LaunchLinkChannel::OpenResult;
  // Failures are graded: a channel in use or a missing runtime folder is only logged, while the
  // two socket failures also show a box to the user.
  switch (DDEHandlerShared().channel.Open(error)) {
    case Result::Opened: break;
    case Result::InUse:
      // The user's first engine takes the links; a second one runs without.
      Print(LOG_INFO, "Launch links go elsewhere: %s", error.c_str());
      break;
    case Result::NoRuntimeFolder:
      // No per-user runtime folder (a bare session): nothing can send links,
      // which is no failure of ours to warn about.
      Print(LOG_INFO, "Launch links are off: %s", error.c_str());
      break;
    case Result::NoSocket:
      Print(LOG_WARNING, "Launch links: %s", error.c_str());
      DDEHandlerBox("DDE Failed to establish connection", "DdeInitialize failed");
      break;
    case Result::NotListening:
      Print(LOG_WARNING, "Launch links: %s", error.c_str());
      DDEHandlerBox("DDE Failed to initalize name service for Velmora", "DdeNameService failed");
      break;
  }
}

void DDEHandler::Free() { DDEHandlerShared().channel.Close(); }

void DDEHandler::PumpMessages() {
  DDEHandlerState& state = DDEHandlerShared();
  if (!state.channel.IsOpen()) return;
  // The result of OnExecute is returned to the channel as the answer to the message, so a foreign
  // topic is answered with false.
  state.channel.Pump([](const std::string& topic, const std::string& link) {
    if (topic == kTopic) Print(LOG_INFO, "connecting to DDE");
    return OnExecute(topic, link);
  });
  for (const unsigned uid : state.channel.TakeRefusedPeers())
    Print(LOG_WARNING, "Launch links: a sender of another user (uid %u) was refused", uid);
  for (const std::string& problem : state.channel.TakeProblems())
    Print(LOG_WARNING, "Launch links: %s", problem.c_str());
}

std::vector<std::string> DDEHandler::SplitLink(const std::string& link) {
  return SB::Platform::LaunchLinkChannel::SplitLink(link);
}

bool DDEHandler::OnExecute(const std::string& topic, const std::string& link) {
  if (topic != kTopic) return false;
  DDEHandlerState& state = DDEHandlerShared();
  // The length is bounded before anything reads the text, so the kind, the access code and the
  // stored gallery link all come from the bounded copy.
  const std::string text =
      link.substr(0, std::min(link.size(), SB::Platform::LaunchLinkChannel::kMaxLinkBytes));
  // The link ends at its first zero byte: "ab", a zero and "cd" give "ab". Without a zero, find
  // returns npos and substr keeps the whole text.
  const std::string whole = text.substr(0, text.find('\0'));
  const SB::Platform::LaunchLinkChannel::Link read =
      SB::Platform::LaunchLinkChannel::ReadLink(whole);
  if (read.kind == SB::Platform::LaunchLinkChannel::Link::PrivateServer) {
    // A later private link replaces one not yet handled.
    state.pendingAccessCode = read.accessCode;
    state.privateServerLaunchPending = true;
  } else if (read.kind == SB::Platform::LaunchLinkChannel::Link::Gallery &&
             !state.galleryLaunchPending) {
    // While one waits, further gallery links are ignored.
    state.pendingGalleryLink = whole;
    state.galleryLaunchPending = true;
  }
  return true;
}

// Runs the stored access code through lookup, version comparison and reconnection. Once past the
// first test, the request is used up whatever the outcome.
void DDEHandler::CheckForPrivateServerLaunch() {
  DDEHandlerState& state = DDEHandlerShared();
  if (!state.privateServerLaunchPending || state.pendingAccessCode.empty()) return;
  const std::string code = state.pendingAccessCode;
  // The relay refuses anything that is not an access code before asking.
  const ServerInfo server = ServerSecretaryRelay::FindPrivateRoom(code);
  // This name marks a failed lookup. It is tested before the hash, or an unknown code would be
  // reported as an incompatible version.
  if (server.name == "DNE") {
    DDEHandlerErrorBox("Could not find a server with access code: " + code, "Invalid Access Code");
  } else if (server.procHash == StateProcessorRegister::GetProcessorHash()) {
    // Narration and recording are stopped before the client is touched. The core and each part of
    // it may be null, and that step is then passed over.
    if (NarrationPlayer* player = m_core ? m_core->GetNarrationPlayer() : nullptr) {
      if (player->GetState() == NarrationPlayer::Playing) player->StopPlaying();
      if (player->GetState() == NarrationPlayer::Recording) player->StopRecording();
    }
    if (AudioRecorder* recorder = m_core ? m_core->GetAudioRecorder() : nullptr) {
      if (recorder->GetRecordingState() == 1) {
        // The tail is taken while the encoder still exists, so this has to stay ahead of
        // FreeEncoder.
        if (AudioScene* audio = m_core->GetAudioScene()) audio->TakeRecordingTail();
        recorder->FreeEncoder();
      }
    }
    if (MultiplayerClient* client = m_core ? m_core->GetMultiplayerClient() : nullptr) {
      if (client->GetState() == MultiplayerClient::Offline) {
        client->Init();
        client->Connect(server, "");
      } else if (client->GetState() == MultiplayerClient::Connected) {
        // A connected client is taken down completely and then follows the same Init and Connect
        // steps as an offline one. A client in another state is left as it is.
        client->Disconnect();
        client->Deinit();
        client->Init();
        client->Connect(server, "");
      }
    }
  } else {
    DDEHandlerErrorBox("This version of Velmora is not compatible with the selected server.",
                       "Incompatible Server Version");
  }
  // Reached after the error boxes too, so a bad code is reported once and not again at the next
  // check.
  state.pendingAccessCode.clear();
  state.privateServerLaunchPending = false;
}

// While the check is disabled the stored link keeps waiting. If links A and B arrive in that time,
// OnExecute ignores B, and A is delivered once the check is enabled.
void DDEHandler::CheckForQuilloryLaunch() {
  DDEHandlerState& state = DDEHandlerShared();
  if (!m_quilloryCheckEnabled || !state.galleryLaunchPending ||
      state.pendingGalleryLink.size() <= 1)
    return;
  state.galleryLaunchPending = false;
  // Without a callback the link is dropped here, not kept for one that is set later.
  if (m_quilloryLinkCallback)
    m_quilloryLinkCallback->PerformVoidCallbackStringArg(state.pendingGalleryLink);
  state.pendingGalleryLink.clear();
}

// The reference is to the shared text itself, which the next private link or check changes; copy
// it to keep the value.
const std::string& DDEHandler::GetPendingAccessCode() {
  return DDEHandlerShared().pendingAccessCode;
}
bool DDEHandler::IsPrivateServerLaunchPending() {
  return DDEHandlerShared().privateServerLaunchPending;
}
const std::string& DDEHandler::GetPendingGalleryLink() {
  return DDEHandlerShared().pendingGalleryLink;
}
bool DDEHandler::IsGalleryLaunchPending() { return DDEHandlerShared().galleryLaunchPending; }
