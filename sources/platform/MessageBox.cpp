#include "platform/MessageBox.h"

#include <mutex>

namespace SB::Platform {
namespace {

std::mutex& ResponderMutex() {
  static std::mutex mutex;
  return mutex;
}

MessageBoxResponder& Responder() {
  static MessageBoxResponder responder;
  return responder;
}

MessageBoxResult DefaultAnswer(const MessageBoxRequest& request) {
  switch (request.buttons) {
    case MessageBoxButtons::YesNoCancel: return MessageBoxResult::Cancel;
    case MessageBoxButtons::YesNo: return MessageBoxResult::Closed;
    case MessageBoxButtons::Ok: break;
  }
  return MessageBoxResult::Ok;
}

}  // namespace

MessageBoxResponder SetMessageBoxResponder(MessageBoxResponder responder) {
  std::lock_guard<std::mutex> lock(ResponderMutex());
  MessageBoxResponder previous = std::move(Responder());
  Responder() = std::move(responder);
  return previous;
}

MessageBoxResult ShowMessageBox(const MessageBoxRequest& request) {
  MessageBoxResponder responder;
  {
    // Copy under the lock and answer outside it, so a responder may block
    // (wait for a person) without freezing other threads' boxes.
    std::lock_guard<std::mutex> lock(ResponderMutex());
    responder = Responder();
  }
  if (!responder) return DefaultAnswer(request);
  return responder(request);
}

}  // namespace SB::Platform
