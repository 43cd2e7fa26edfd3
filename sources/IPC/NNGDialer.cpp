/*
 * Sends commands to a running engine over an nng pair socket and prints the replies to standard
 * output. The constructor opens the socket, Connect dials and sets the timeouts, and sending is
 * refused until Connect has succeeded. A send then blocks until the end marker arrives, which
 * gives 0, or until the engine has been silent too long, which gives -1.
 */
#include "IPC/NNGDialer.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include <nng/protocol/pair0/pair.h>

#include "ConfigSettings/ConfigManager.h"
#include "IPC/IPCAddress.h"
#include "IPC/NNGListener.h"
#include "IPC/internal/PeerCheck.h"

namespace {

// Kept short so that the loop in WaitForReplies regains control about ten times a second to check
// how long the engine has been silent.
constexpr nng_duration kDialerReceiveTimeoutMs = 100;
constexpr int kGiveUpSecondsDefault = 7500;

void Say(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

std::chrono::seconds GiveUpAfter() {
  const int seconds = ConfigManager::GetIntVariable("ipcDialerWaitSeconds");
  return std::chrono::seconds(seconds > 0 ? seconds : kGiveUpSecondsDefault);
}

}  // namespace

NNGDialer::NNGDialer() {
  if (nng_pair0_open(&m_socket) != 0) {
    Say("ERROR: Failed to open NNG socket with pair protocol\n");
    return;
  }
  m_open = true;
  IPCDetail::RefuseOtherUsers(m_socket);
}

NNGDialer::~NNGDialer() {
  if (m_open && nng_close(m_socket) != 0) Say("ERROR: Failed to close dialing NNG socket.\n");
}

bool NNGDialer::Connect() {
  const std::string address = IPCChannelAddress(false);
  // The order matters: nothing is dialed with an unopened socket, without an address, or when this
  // very process is the listener. A failure here leaves the dialer invalid, and the caller may try
  // again.
  if (!m_open || address.empty() || NNGListener::ListensInThisProcess(address) ||
      nng_dial(m_socket, address.c_str(), nullptr, 0) != 0) {
    Say("Attempting to connect to Velmora, please wait...\n");
    return false;
  }
  const nng_duration giveUp = static_cast<nng_duration>(GiveUpAfter().count() * 1000);
  if (nng_socket_set_ms(m_socket, NNG_OPT_RECVTIMEO, kDialerReceiveTimeoutMs) != 0 ||
      nng_socket_set_ms(m_socket, NNG_OPT_SENDTIMEO, giveUp) != 0) {
    Say("ERROR: Failed to set timeout for dialing NNG socket\n");
    return false;
  }
  m_valid = true;
  return true;
}

int NNGDialer::SendMessageNNG(int type, const std::string& payload) {
  // The payload goes out exactly as given, with no NUL added. The receiving command drops the last
  // byte, so the string must carry its own NUL.
  std::vector<char> bytes(payload.size() + 4);
  const uint32_t t = static_cast<uint32_t>(type);
  // Lowest byte first, as DecodeIPCRequest reads it: type 13 is sent as 13, 0, 0, 0.
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((t >> (8 * i)) & 0xff);
  std::memcpy(bytes.data() + 4, payload.data(), payload.size());
  return SendMessageNNG(bytes.data(), bytes.size());
}

int NNGDialer::SendMessageNNG(void* data, size_t size) {
  if (!m_valid) {
    Say("ERROR: Cannot send message from invalid dialer.\n");
    return -1;
  }
  if (nng_send(m_socket, data, size, 0) != 0) {
    Say("ERROR: Failed to send message via NNG.\n");
    return -1;
  }
  return WaitForReplies();
}

int NNGDialer::WaitForReplies() {
  const auto giveUp = GiveUpAfter();
  auto lastHeard = std::chrono::steady_clock::now();
  for (;;) {
    nng_msg* message = nullptr;
    if (nng_recvmsg(m_socket, &message, 0) != 0) {
      // Silence is counted from the last reply, not from the sending, so a long command that keeps
      // reporting is never given up on.
      if (std::chrono::steady_clock::now() - lastHeard >= giveUp) {
        std::printf("ERROR: No answer from Velmora for %lld seconds; giving up.\n",
                    static_cast<long long>(giveUp.count()));
        std::fflush(stdout);
        return -1;
      }
      continue;
    }
    lastHeard = std::chrono::steady_clock::now();
    const auto* body = static_cast<const char*>(nng_msg_body(message));
    const size_t size = nng_msg_len(message);
    // The end marker is looked for before anything is printed; every received message is freed on
    // either path.
    if (size >= 2 && body[0] == '\t' && body[1] == '\0') {
      nng_msg_free(message);
      return 0;
    }
    // The text up to its NUL; a reply without one is printed whole.
    const void* end = std::memchr(body, '\0', size);
    const size_t length = end ? static_cast<const char*>(end) - body : size;
    // The precision bounds the print, since a body without a NUL must not be read past its length.
    std::printf("%.*s\n", static_cast<int>(length), body);
    std::fflush(stdout);
    nng_msg_free(message);
  }
}
