#pragma once
// Launch links clicked outside the program: a private session's access code
// or a dataset of the online gallery. They arrive over the launch-link
// channel (platform/LaunchLinkChannel: a socket of our own user in the
// runtime folder, topic "Velmora_DDE"); the last link of each kind waits
// until the engine's next frame acts on it. A private-server link joins the
// session found by its access code; a gallery link goes to the host.
//
// Engine thread only: the messages are read by PumpMessages in the frame
// update, where the checks also run, so the pending links need no lock.

#include <string>
#include <vector>

class Core;
class CSharpCallback;

class DDEHandler {
 public:
  static constexpr const char* kService = "Velmora";
  static constexpr const char* kTopic = "Velmora_DDE";

  explicit DDEHandler(Core* core);
  DDEHandler(const DDEHandler&) = delete;
  DDEHandler& operator=(const DDEHandler&) = delete;

  // Opens the channel; a failure shows its warning box and leaves the engine
  // running without launch links.
  static void Init();
  static void Free();
  // Reads the messages that have arrived (never blocks).
  static void PumpMessages();

  void CheckForPrivateServerLaunch();
  void CheckForQuilloryLaunch();
  void SetQuilloryLinkCallback(CSharpCallback* callback) { m_quilloryLinkCallback = callback; }
  void SetQuilloryCheckEnabled(bool enabled) { m_quilloryCheckEnabled = enabled; }

  // One execute transaction: true when it is acknowledged (a message on our
  // topic, whatever its link), false for any other topic.
  static bool OnExecute(const std::string& topic, const std::string& link);
  // The link cut at every ":" (two colons in a row give an empty piece).
  static std::vector<std::string> SplitLink(const std::string& link);

  static const std::string& GetPendingAccessCode();
  static bool IsPrivateServerLaunchPending();
  static const std::string& GetPendingGalleryLink();
  static bool IsGalleryLaunchPending();

 private:
  Core* m_core = nullptr;
  CSharpCallback* m_quilloryLinkCallback = nullptr;
  bool m_quilloryCheckEnabled = false;
};
