#pragma once
// A client's end of the external-control channel (the class NNGDialer of the
// Python module): connects to a running engine, sends one request and
// prints the replies on standard output until the end marker comes.
//
// It prints on standard output, not through the engine's logger, so a
// script's caller sees the replies. One thread at a time; a request blocks
// the calling thread until its end marker, or until no message at all has
// come for the setting "ipcDialerWaitSeconds" (default 7500 s, longer than
// any command's own wait), when it gives up with one line saying so.

#include <cstddef>
#include <string>

#include <nng/nng.h>

class NNGDialer {
 public:
  NNGDialer();
  ~NNGDialer();
  NNGDialer(const NNGDialer&) = delete;
  NNGDialer& operator=(const NNGDialer&) = delete;

  // Dials the engine once; false (after "Attempting to connect to Velmora,
  // please wait...") when none listens, so the caller retries. The engine of
  // this very process does not count: it only runs frames when its caller
  // drives them, and the caller would be waiting here.
  bool Connect();
  // Sends the type (4 bytes, little-endian) and the payload's bytes as they
  // are: the caller ends the text with the NUL the request needs. 0 after
  // the end marker, -1 on failure.
  int SendMessageNNG(int type, const std::string& payload);
  // Sends `size` bytes that already begin with the type.
  int SendMessageNNG(void* data, size_t size);

 private:
  int WaitForReplies();

  bool m_valid = false;
  bool m_open = false;
  nng_socket m_socket = NNG_SOCKET_INITIALIZER;
};
