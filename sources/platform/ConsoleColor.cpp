#include "platform/ConsoleColor.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace SB::Platform {
namespace {

// Console colour bits (1 blue, 2 green, 4 red) to a terminal colour number
// (1 red, 2 green, 4 blue).
int TerminalColor(unsigned bits) {
  return ((bits & 4) ? 1 : 0) | ((bits & 2) ? 2 : 0) | ((bits & 1) ? 4 : 0);
}

}  // namespace

std::string ConsoleColorSequence(uint16_t attribute) {
  const unsigned foreground = attribute & 0xF;
  const unsigned background = (attribute >> 4) & 0xF;
  std::string sequence = "\x1b[0;";
  sequence += std::to_string(((foreground & 8) ? 90 : 30) + TerminalColor(foreground));
  sequence += ';';
  sequence += std::to_string(((background & 8) ? 100 : 40) + TerminalColor(background));
  if (attribute & 0x4000) sequence += ";7";
  if (attribute & 0x8000) sequence += ";4";
  sequence += 'm';
  return sequence;
}

}  // namespace SB::Platform

int SetConsoleColor(int first, int second) {
  const auto attribute =
      static_cast<uint16_t>((static_cast<unsigned>(second) << 8) | static_cast<unsigned>(first));
  if (!isatty(STDOUT_FILENO)) return 0;
  // Text already printed keeps the colour it was printed with.
  std::fflush(stdout);
  const std::string sequence = SB::Platform::ConsoleColorSequence(attribute);
  size_t written = 0;
  while (written < sequence.size()) {
    const ssize_t n = write(STDOUT_FILENO, sequence.data() + written, sequence.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    written += static_cast<size_t>(n);
  }
  return 1;
}
