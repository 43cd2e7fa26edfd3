#include "platform/LaunchLinkChannel.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace SB::Platform {

namespace {

std::string LaunchLinkErrno(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

// A folder that only we can reach: created 0700, or an existing one of ours
// (not a link) put back to 0700.
bool LaunchLinkPrivateFolder(const std::string& folder, std::string& error) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    error = LaunchLinkErrno(("cannot create " + folder).c_str());
    return false;
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::geteuid()) {
    error = folder + " is not a folder of this user";
    return false;
  }
  if ((info.st_mode & 0777) != 0700 && ::chmod(folder.c_str(), 0700) != 0) {
    error = LaunchLinkErrno(("cannot make " + folder + " private").c_str());
    return false;
  }
  return true;
}

}  // namespace

std::string LaunchLinkChannel::SocketPath() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || runtime[0] != '/') return {};
  return std::string(runtime) + "/velmora/launch-links";
}

bool LaunchLinkChannel::ParseMessage(const std::string& bytes, std::string& topic,
                                     std::string& link, std::string& error) {
  const size_t zero = bytes.find('\0');
  if (zero == std::string::npos) {
    error = "a message without its topic";
    return false;
  }
  topic = bytes.substr(0, zero);
  link = bytes.substr(zero + 1);
  // The link is text up to its first zero byte, as the sender's string ends.
  const size_t end = link.find('\0');
  if (end != std::string::npos) link.resize(end);
  if (link.size() > kMaxLinkBytes) {
    error = "a link of " + std::to_string(link.size()) + " bytes (at most " +
            std::to_string(kMaxLinkBytes) + " are taken)";
    return false;
  }
  return true;
}

std::vector<std::string> LaunchLinkChannel::SplitLink(const std::string& link) {
  std::vector<std::string> pieces;
  size_t start = 0;
  for (;;) {
    const size_t colon = link.find(':', start);
    pieces.push_back(
        link.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return pieces;
}

LaunchLinkChannel::Link LaunchLinkChannel::ReadLink(const std::string& link) {
  const std::vector<std::string> pieces = SplitLink(link);
  Link out;
  if (pieces.size() == 3) {
    out.kind = Link::PrivateServer;
    out.accessCode = pieces[2];
  } else if (pieces.size() >= 4 && pieces[2] == "quillory") {
    out.kind = Link::Gallery;
  }
  return out;
}

LaunchLinkChannel::OpenResult LaunchLinkChannel::Open(std::string& error) {
  Close();
  const std::string path = SocketPath();
  if (path.empty()) {
    error = "XDG_RUNTIME_DIR is not set";
    return OpenResult::NoRuntimeFolder;
  }
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) {
    error = path + " is too long for a socket";
    return OpenResult::NoSocket;
  }
  if (!LaunchLinkPrivateFolder(path.substr(0, path.rfind('/')), error)) return OpenResult::NoSocket;
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (listener < 0) {
    error = LaunchLinkErrno("socket");
    return OpenResult::NoSocket;
  }
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // A socket file left by an ended process answers no connection: it goes.
  // One that answers belongs to a running instance, which keeps it.
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0) {
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool live = probe >= 0 && S_ISSOCK(info.st_mode) &&
                      ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    if (probe >= 0) ::close(probe);
    if (live) {
      ::close(listener);
      error = "another instance receives the launch links at " + path;
      return OpenResult::InUse;
    }
    ::unlink(path.c_str());
  }
  if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    error = LaunchLinkErrno(("bind " + path).c_str());
    ::close(listener);
    return OpenResult::NotListening;
  }
  if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener, 16) != 0) {
    error = LaunchLinkErrno(("listen " + path).c_str());
    ::close(listener);
    ::unlink(path.c_str());
    return OpenResult::NotListening;
  }
  m_listener = listener;
  m_path = path;
  return OpenResult::Opened;
}

void LaunchLinkChannel::Close() {
  for (Connection& connection : m_connections) ::close(connection.fd);
  m_connections.clear();
  if (m_listener >= 0) {
    ::close(m_listener);
    m_listener = -1;
    ::unlink(m_path.c_str());
  }
}

void LaunchLinkChannel::Answer(Connection& connection, bool taken) {
  const char reply = taken ? 'A' : 'N';
  // The peer may have gone; nothing to do then.
  [[maybe_unused]] const ssize_t sent =
      ::send(connection.fd, &reply, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(connection.fd);
  connection.fd = -1;
}

void LaunchLinkChannel::Pump(const Handler& handler) {
  if (m_listener < 0) return;
  for (;;) {
    const int fd = ::accept4(m_listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) break;
    ucred peer{};
    socklen_t size = sizeof(peer);
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
      m_refusedPeers.push_back(static_cast<unsigned>(peer.uid));
      ::close(fd);
      continue;
    }
    if (m_connections.size() >= kMaxPendingConnections) {
      m_problems.push_back("too many launch-link senders at once");
      ::close(fd);
      continue;
    }
    m_connections.push_back({fd, {}, std::chrono::steady_clock::now() + m_messageTimeout});
  }
  const size_t limit = 64 + 1 + kMaxLinkBytes;  // a topic, the zero, the link
  for (Connection& connection : m_connections) {
    char buffer[512];
    bool ended = false;
    for (;;) {
      const ssize_t got = ::recv(connection.fd, buffer, sizeof(buffer), 0);
      if (got > 0) {
        connection.bytes.append(buffer, static_cast<size_t>(got));
        if (connection.bytes.size() > limit) break;
        continue;
      }
      if (got == 0)
        ended = true;
      else if (errno == EINTR)
        continue;
      else if (errno != EAGAIN && errno != EWOULDBLOCK)
        ended = true;
      break;
    }
    if (connection.bytes.size() > limit) {
      m_problems.push_back("a launch link over " + std::to_string(kMaxLinkBytes) +
                           " bytes was refused");
      Answer(connection, false);
    } else if (ended) {
      std::string topic, link, error;
      if (!ParseMessage(connection.bytes, topic, link, error)) {
        m_problems.push_back("a launch-link message was refused: " + error);
        Answer(connection, false);
      } else {
        Answer(connection, handler ? handler(topic, link) : false);
      }
    } else if (std::chrono::steady_clock::now() > connection.deadline) {
      m_problems.push_back("a launch-link sender stopped before its message was whole");
      Answer(connection, false);
    }
  }
  std::erase_if(m_connections, [](const Connection& connection) { return connection.fd < 0; });
}

std::vector<unsigned> LaunchLinkChannel::TakeRefusedPeers() {
  std::vector<unsigned> out;
  out.swap(m_refusedPeers);
  return out;
}

std::vector<std::string> LaunchLinkChannel::TakeProblems() {
  std::vector<std::string> out;
  out.swap(m_problems);
  return out;
}

}  // namespace SB::Platform
