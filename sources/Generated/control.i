// The external-control channel's client: a script sends a request to a
// running engine (one of the same user) and its replies are printed on
// standard output. The calls block until the end marker, without the
// interpreter lock.
%{
#include "IPC/NNGDialer.h"
%}

class NNGDialer {
 public:
  NNGDialer();
  ~NNGDialer();
  bool Connect();
  int SendMessageNNG(int type, const std::string& payload);
  int SendMessageNNG(void* data, size_t size);
};
