// libFuzzer entry: a launch-link message from another program (outside
// bytes): its topic and link, and the link's shape.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/LaunchLinkChannel.h"

// Parses the bytes as a message, splits its link into pieces and checks that the link reader's
// verdict fits those pieces. A refused message ends the run early but must carry an error text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using SB::Platform::LaunchLinkChannel;
  std::string topic, link, error;
  if (!LaunchLinkChannel::ParseMessage(std::string(reinterpret_cast<const char*>(data), size),
                                       topic, link, error)) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (link.size() > LaunchLinkChannel::kMaxLinkBytes || link.find('\0') != std::string::npos)
    std::abort();
  const std::vector<std::string> pieces = LaunchLinkChannel::SplitLink(link);
  // Pieces of 2, 3 and 4 bytes need two separators, so the link must be 11 bytes long.
  size_t joined = pieces.size() - 1;
  for (const std::string& piece : pieces) joined += piece.size();
  if (joined != link.size()) std::abort();
  const LaunchLinkChannel::Link read = LaunchLinkChannel::ReadLink(link);
  // A private server link has exactly three pieces, the last being the access code.
  if (read.kind == LaunchLinkChannel::Link::PrivateServer &&
      (pieces.size() != 3 || read.accessCode != pieces[2] ||
       read.accessCode.find(':') != std::string::npos))
    std::abort();
  // The piece count is tested first, so pieces[2] is read only when it exists.
  if (read.kind == LaunchLinkChannel::Link::Gallery &&
      (pieces.size() < 4 || pieces[2] != "quillory"))
    std::abort();
  return 0;
}
