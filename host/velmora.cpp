// velmora: the command-line host of the engine.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "SBFramework/SBAssert.h"
#include "VelmoraVersion.h"

namespace {

// The host's log sink: engine lines go to standard error so that standard
// output stays clean for what the command itself prints.
void HostLog(const char* format, va_list args) { std::vfprintf(stderr, format, args); }

int Usage(FILE* out) {
  std::fprintf(out,
               "usage: velmora --version\n"
               "       velmora --help\n");
  return out == stderr ? 2 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  SetLoggingFunc(&HostLog);
  if (argc < 2) return Usage(stderr);
  std::string command = argv[1];
  if (command == "--help" || command == "-h") return Usage(stdout);
  if (command == "--version") {
    Print(LOG_INFO, "Velmora engine %s", GetVelmoraVersion());
    std::printf("velmora %s\n", GetVelmoraVersion());
    return 0;
  }
  std::fprintf(stderr, "velmora: unknown command '%s'\n", command.c_str());
  return Usage(stderr);
}
