#pragma once
// Modal message boxes. There is no desktop dialog service on this platform: a
// box is answered by a responder that the host (or a test) installs. With no
// responder installed a box answers at once, without blocking, as if the user
// had picked the most harmless choice: Continue (Cancel) for a three-button
// box, closed for a two-button question, OK for a single-button box.

#include <functional>
#include <string>
#include <vector>

namespace SB::Platform {

enum class MessageBoxButtons { Ok, YesNo, YesNoCancel };
enum class MessageBoxIcon { Exclamation, Question, Information };
enum class MessageBoxResult { Ok, Yes, No, Cancel, Closed, Failed };

struct MessageBoxRequest {
  std::string caption;
  std::string text;
  MessageBoxButtons buttons = MessageBoxButtons::Ok;
  MessageBoxIcon icon = MessageBoxIcon::Exclamation;
  // Labels shown on the Yes, No and Cancel buttons that exist in the box, in
  // that order; empty for a box that keeps its standard labels.
  std::vector<std::string> labels;
};

using MessageBoxResponder = std::function<MessageBoxResult(const MessageBoxRequest&)>;

// Installs the responder that answers every later box (an empty function
// restores the non-blocking default). Returns the previous responder.
MessageBoxResponder SetMessageBoxResponder(MessageBoxResponder responder);

// Shows one system-modal box and waits for its answer.
MessageBoxResult ShowMessageBox(const MessageBoxRequest& request);

}  // namespace SB::Platform
