#pragma once
// The text colour of the process's console (standard output).

#include <cstdint>
#include <string>

// Sets the console text attribute (second << 8) | first: bits 0-3 the text
// colour and 4-7 the background (1 blue, 2 green, 4 red, 8 bright), 0x4000
// reverse video, 0x8000 underline. Answers 1 when it was applied, 0 when
// standard output is not a terminal (nothing is written then).
int SetConsoleColor(int first, int second);

namespace SB::Platform {
// The terminal control sequence that applies a console text attribute.
std::string ConsoleColorSequence(uint16_t attribute);
}  // namespace SB::Platform
