#pragma once
// Pieces of the profiler window that hold its rules without the GUI library:
// the graph history and its sampling clock, the grid of a pool's buttons, the
// layout file's default text. The window thread owns the process-wide
// history; tests make their own.

#include <array>
#include <cstddef>
#include <string>
#include <vector>

namespace ProfilerWindow {

// The rings of the graphs, in their drawing order.
enum Graph : int {
  kFPS,
  kFreeVideoMB,
  kFreePhysicalMB,
  kProcessMB,
  kCacheReservedMB,
  kRamReservedMB,
  kGraphCount
};

class GraphHistory {
 public:
  static constexpr int kSamples = 400;
  static constexpr double kPeriod = 0.1;  // seconds between samples

  // One frame at GUI time `now` (seconds): the first call only starts the
  // clock; later calls write one sample of each value when `now` is past the
  // next sample time, which then moves on by one period (not to now plus a
  // period, so after a stall samples follow on consecutive frames until the
  // clock has caught up). Answers whether a sample was written.
  bool Sample(double now, const std::array<float, kGraphCount>& values);
  // Ring `graph` raw (index 0 is slot 0) and the slot written next.
  const std::array<float, kSamples>& Ring(int graph) const { return m_rings[graph]; }
  int WriteIndex() const { return m_writeIndex; }
  // The ring oldest first, as the graph draws it.
  std::array<float, kSamples> Ordered(int graph) const;

 private:
  std::array<std::array<float, kSamples>, kGraphCount> m_rings{};
  int m_writeIndex = 0;
  double m_nextSample = 0.0;
};

// The process-wide history the window draws; lives to process exit.
GraphHistory& History();

// The rows of a pool's button grid: each row lists the indices of its
// buttons. The column count is the square root of the id count, truncated;
// no ids give no rows.
std::vector<std::vector<std::size_t>> PoolGrid(std::size_t idCount);

// The layout the window starts from when the layout file lacks one.
extern const char* const kDefaultLayout;
// The layout file's content after an opening: the default layout, a line
// end and the previous content, when `previous` holds no layout of the
// window; otherwise `previous` unchanged.
std::string LayoutFileContent(const std::string& previous);

}  // namespace ProfilerWindow
