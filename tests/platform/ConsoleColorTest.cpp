/*
 * Checks how a 16-bit console attribute becomes a terminal escape sequence, and when that sequence
 * is written. The parameterised cases call the mapping alone, with no terminal involved. The other
 * tests put a pseudo-terminal or a pipe in place of standard output, call SetConsoleColor and read
 * what arrived at the far end. They share the process's standard output, so the helper has to put
 * it back before returning.
 */
#include "platform/ConsoleColor.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>

namespace {

// The low four bits pick the foreground and the next four the background; bit 3 of each moves to
// the bright codes. Red and blue swap places between the two numberings: 0x1E has background 1,
// blue, which is 44, and foreground 14, bright yellow, which is 93.
struct SequenceCase {
  uint16_t attribute;
  const char* sequence;
};

class ConsoleColorSequences : public ::testing::TestWithParam<SequenceCase> {};

INSTANTIATE_TEST_SUITE_P(
    Attributes, ConsoleColorSequences,
    ::testing::Values(SequenceCase{0x07, "\x1b[0;37;40m"},        // grey on black
                      SequenceCase{0x0C, "\x1b[0;91;40m"},        // bright red
                      SequenceCase{0x0A, "\x1b[0;92;40m"},        // bright green
                      SequenceCase{0x09, "\x1b[0;94;40m"},        // bright blue
                      SequenceCase{0x1E, "\x1b[0;93;44m"},        // bright yellow on blue
                      SequenceCase{0xF0, "\x1b[0;30;107m"},       // black on bright white
                      SequenceCase{0x4007, "\x1b[0;37;40;7m"},    // reverse video
                      SequenceCase{0x8002, "\x1b[0;32;40;4m"}));  // underlined

TEST_P(ConsoleColorSequences, MapToTerminalColours) {
  EXPECT_EQ(SB::Platform::ConsoleColorSequence(GetParam().attribute), GetParam().sequence);
}

// Runs the call with standard output replaced by fd, then restores it.
int WithStandardOutput(int fd, int first, int second) {
  // Text already buffered must go to the old output; flushed later, it would land in fd.
  std::fflush(stdout);
  const int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  const int result = SetConsoleColor(first, second);
  // Must come before the restore, or a sequence still in the buffer would reach the original
  // output instead of fd.
  std::fflush(stdout);
  dup2(saved, STDOUT_FILENO);
  close(saved);
  return result;
}

TEST(ConsoleColor, AppliesTheCombinedAttributeOnATerminal) {
  int master = -1;
  int slave = -1;
  ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
  // (second << 8) | first: 0x80 << 8 underlines, 0x0C is bright red.
  EXPECT_EQ(WithStandardOutput(slave, 0x0C, 0x80), 1);
  char buffer[64] = {};
  // With nothing written, the read then fails at once instead of hanging the test.
  fcntl(master, F_SETFL, O_NONBLOCK);
  const ssize_t n = read(master, buffer, sizeof buffer - 1);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), "\x1b[0;91;40;4m");
  close(slave);
  close(master);
}

TEST(ConsoleColor, FailsWithoutATerminalAndWritesNothing) {
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  EXPECT_EQ(WithStandardOutput(pipeEnds[1], 0x0C, 0), 0);
  // The read below reports end of file, 0, only when no write end is open. The copy on standard
  // output went when the helper restored it.
  close(pipeEnds[1]);
  char buffer[16];
  EXPECT_EQ(read(pipeEnds[0], buffer, sizeof buffer), 0);
  close(pipeEnds[0]);
}

}  // namespace
