// The control channel's round trip: a message request (type 8) sent by a
// Python client that speaks the wire format itself to a running velmora view
// under its own virtual display, until its end marker; median and 99th
// percentile over 300 requests. The peer is the listener's 10 ms poll: the
// figures are reported against it. Replies leave as soon as the command
// queues them, so what bounds a round trip is the engine's next task step:
// within one drawn frame shown, at once hidden (the idle pause is woken).
// Target: median below 25 ms.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

double Percentile(std::vector<double> values, double p) {
  std::sort(values.begin(), values.end());
  const size_t at = static_cast<size_t>(p * (values.size() - 1) + 0.5);
  return values[at];
}

// Round trips in ms of 300 requests to a view started with `viewOptions`;
// empty when they could not be measured.
std::vector<double> Measure(const std::string& viewOptions) {
  char pattern[] = "/tmp/velmora-ipc-bench-XXXXXX";
  if (!::mkdtemp(pattern)) return {};
  const std::string dir = pattern;
  ::chmod(dir.c_str(), 0700);
  const std::string env = "cd " + dir + " && export HOME=" + dir + " XDG_DATA_HOME=" + dir +
                          "/data XDG_CONFIG_HOME=" + dir + "/config XDG_RUNTIME_DIR=" + dir + "; ";
  const std::string client = std::string(VELMORA_BENCH_DIR) + "/../tests/IPC/pair0_client.py";
  // Request bytes of "bench" as hex: type 8, the text and its NUL.
  const std::string hex = "0800000062656e636800";
  const std::string line = env + "xvfb-run -a sh -c '" VELMORA_HOST_BINARY " view " + viewOptions +
                           " > view.log 2>&1 & view=$!; "
                           "i=0; until [ -S " +
                           dir +
                           "/Velmora ] || [ $i -ge 600 ]; do i=$((i+1)); sleep 0.1; done; "
                           "sleep 2; /usr/bin/python3 " +
                           client + " " + dir + "/Velmora --hex " + hex +
                           " --repeat 300 --timeout 30; kill -TERM $view; wait $view' 2>/dev/null";
  const std::string out = Run(line);
  std::filesystem::remove_all(dir);
  const size_t open = out.find('[');
  const size_t close = out.find(']', open);
  if (open == std::string::npos || close == std::string::npos) {
    std::fprintf(stderr, "ControlChannelBench: no round trips measured: %s\n", out.c_str());
    return {};
  }
  std::vector<double> times;
  const char* p = out.c_str() + open + 1;
  while (p < out.c_str() + close) {
    char* end = nullptr;
    const double value = std::strtod(p, &end);
    if (end == p) break;
    times.push_back(value);
    p = end;
    while (*p == ',' || *p == ' ') ++p;
  }
  if (times.size() != 300) {
    std::fprintf(stderr, "ControlChannelBench: %zu of 300 round trips measured\n", times.size());
    return {};
  }
  return times;
}

bool Report(const std::vector<double>& times) {
  const double median = Percentile(times, 0.5), p99 = Percentile(times, 0.99);
  const double poll = 10.0;
  std::printf("control channel round trip of a message request (300 requests)\n");
  std::printf("  median %.2f ms (%+.2f ms against the 10 ms poll), target below 25 ms: %s\n",
              median, median - poll, median < 25.0 ? "met" : "missed");
  std::printf("  p99    %.2f ms (%+.2f ms against the 10 ms poll)\n", p99, p99 - poll);
  std::printf("  fastest %.2f ms, slowest %.2f ms\n", *std::min_element(times.begin(), times.end()),
              *std::max_element(times.begin(), times.end()));
  return median < 25.0;
}

}  // namespace

int main() {
  bool met = true;
  // Visible, the engine draws every frame (llvmpipe under Xvfb): a command
  // waits for the next frame's task update. Hidden, frames only tick.
  for (const char* options : {"", "--hidden"}) {
    const std::vector<double> times = Measure(options);
    if (times.empty()) return 1;
    std::printf("window %s:\n", *options ? "hidden" : "shown");
    met = Report(times) && met;
  }
  return met ? 0 : 2;
}
