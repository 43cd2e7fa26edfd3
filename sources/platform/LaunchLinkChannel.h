#pragma once
// Launch links from other programs of the same user: a Unix-domain socket in
// the user's runtime folder ($XDG_RUNTIME_DIR/velmora/launch-links, the
// folder 0700, the socket 0600) that takes only peers of our own user id
// (SO_PEERCRED). One connection carries one message: the topic, a zero byte,
// and the link (at most kMaxLinkBytes), then the sender's end of writing. The
// receiver answers one byte, 'A' when the message was taken, 'N' when not,
// and closes.
//
// Threads: Open, Pump and Close on one thread (the engine thread); Pump never
// blocks.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace SB::Platform {

class LaunchLinkChannel {
 public:
  static constexpr size_t kMaxLinkBytes = 255;
  static constexpr size_t kMaxPendingConnections = 16;

  // Told the topic and the link of each complete message; returns whether
  // the message was taken.
  using Handler = std::function<bool(const std::string& topic, const std::string& link)>;

  LaunchLinkChannel() = default;
  ~LaunchLinkChannel() { Close(); }
  LaunchLinkChannel(const LaunchLinkChannel&) = delete;
  LaunchLinkChannel& operator=(const LaunchLinkChannel&) = delete;

  // InUse: another running instance of the user receives the links.
  enum class OpenResult { Opened, NoRuntimeFolder, NoSocket, NotListening, InUse };
  // Creates the folder and the socket (a stale socket left by an ended
  // process is replaced; a live one is not). `error` says what failed.
  OpenResult Open(std::string& error);
  void Close();
  bool IsOpen() const { return m_listener >= 0; }

  // Accepts waiting connections and reads what has arrived. A peer of
  // another user is closed unread (its uid is added to `refusedPeers`); a
  // message over the limit, or one not finished within the time-out, is
  // answered 'N'.
  void Pump(const Handler& handler);
  std::vector<unsigned> TakeRefusedPeers();
  // Why messages were refused since the last call (one line each).
  std::vector<std::string> TakeProblems();

  // "$XDG_RUNTIME_DIR/velmora/launch-links"; empty when XDG_RUNTIME_DIR is
  // not an absolute path.
  static std::string SocketPath();
  // Splits a message into topic and link: false for one without the zero
  // byte or with a link over kMaxLinkBytes.
  static bool ParseMessage(const std::string& bytes, std::string& topic, std::string& link,
                           std::string& error);

  // A link's shape: cut at every ":" (two colons in a row give an empty
  // piece), three pieces are a private-server link whose third piece is the
  // access code, four or more whose third piece is "quillory" a gallery link
  // (kept whole); anything else is no link.
  struct Link {
    enum Kind { None, PrivateServer, Gallery };
    Kind kind = None;
    std::string accessCode;
  };
  static std::vector<std::string> SplitLink(const std::string& link);
  static Link ReadLink(const std::string& link);

  std::chrono::milliseconds m_messageTimeout{5000};

 private:
  struct Connection {
    int fd = -1;
    std::string bytes;
    std::chrono::steady_clock::time_point deadline;
  };
  void Answer(Connection& connection, bool taken);

  int m_listener = -1;
  std::string m_path;
  std::vector<Connection> m_connections;
  std::vector<unsigned> m_refusedPeers;
  std::vector<std::string> m_problems;
};

}  // namespace SB::Platform
