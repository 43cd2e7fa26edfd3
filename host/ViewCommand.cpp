// velmora view [--frames N] [--hidden]: starts the engine in Manual mode,
// shows its window and runs frames until the window is closed or N frames
// have run.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Application/ExecutionDriver.h"
#include "HostCommands.h"
#include "platform/HostWindow.h"

namespace VelmoraHost {
namespace {

// The host's window icon: a 32 x 32 RGBA disc.
void InstallIcon() {
  constexpr int kSize = 32;
  std::vector<uint8_t> pixels(kSize * kSize * 4, 0);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const int dx = x - kSize / 2, dy = y - kSize / 2;
      if (dx * dx + dy * dy > (kSize / 2 - 1) * (kSize / 2 - 1)) continue;
      uint8_t* p = &pixels[(y * kSize + x) * 4];
      p[0] = static_cast<uint8_t>(40 + 6 * x);
      p[1] = static_cast<uint8_t>(90 + 4 * y);
      p[2] = 220;
      p[3] = 255;
    }
  }
  SB::HostWindow::SetIconImage(kSize, kSize, std::move(pixels));
}

}  // namespace

int RunView(const std::vector<std::string>& arguments) {
  long frames = -1;
  bool hidden = false;
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--hidden") {
      hidden = true;
    } else if (arguments[i] == "--frames" && i + 1 < arguments.size()) {
      char* end = nullptr;
      frames = std::strtol(arguments[++i].c_str(), &end, 10);
      if (!end || *end != '\0' || frames < 1)
        return Complain(2, "--frames takes a positive number, not '" + arguments[i] + "'");
    } else {
      return Complain(2, "view: unexpected argument '" + arguments[i] + "'");
    }
  }
  InstallIcon();
  ExecutionDriver driver;
  if (driver.Initialize(false) != 0) return Complain(1, "the engine did not start (see the log)");
  if (!driver.HasWindow()) return Complain(1, "no window could be created (see the log)");
  if (!hidden) driver.BringForeground();
  long run = 0;
  while (!driver.IsGoingToExit() && (frames < 0 || run < frames)) {
    driver.Update();
    ++run;
  }
  std::fprintf(stderr, "velmora: %ld frames run\n", run);
  return 0;
}

}  // namespace VelmoraHost
