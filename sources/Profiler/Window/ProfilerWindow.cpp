// The profiler window: a GLFW window with its own GL context on a thread of
// its own, drawn with Dear ImGui. It shows the frame statistics, memory
// figures with their history, the busy state of every registered pool's
// workers and the in-memory log.
//
// Window events. GLFW hands every window's events to whichever thread calls
// glfwPollEvents, so a poll on this thread would run the engine window's
// callbacks here, beside the engine thread. This thread therefore never
// polls: the engine thread's poll delivers the profiler window's input to the
// callbacks below, which queue it, and this thread passes the queue to the
// GUI library before each frame.

#include "Profiler/Profiler.h"
#include "Profiler/Window/ProfilerWindowParts.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <imgui.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "SBFramework/RenderStatistics.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "platform/GLCapabilities.h"
#include "platform/SBGL.h"
#include "platform/SystemInfo.h"

namespace ProfilerWindow {

const char* const kDefaultLayout =
    "\n"
    "[Window][Debug##Default]\nPos=60,60\nSize=400,400\nCollapsed=0\n\n"
    "[Window][Stats]\nPos=25,34\nSize=650,227\nCollapsed=0\n\n"
    "[Window][Graphs]\nPos=699,35\nSize=1084,803\nCollapsed=0\n\n"
    "[Window][Threadpool LZ4 Compression ]\nPos=27,278\nSize=297,298\nCollapsed=0\n\n"
    "[Window][Threadpool Project IO ]\nPos=343,277\nSize=183,96\nCollapsed=0\n\n"
    "[Window][Threadpool ConversionDriver ]\nPos=25,594\nSize=300,298\nCollapsed=0\n";

std::string LayoutFileContent(const std::string& previous) {
  // A file that already lays out the window is the user's (or the GUI
  // library's last save): putting the default in front of it on every
  // opening would only grow the file.
  if (previous.find("[Window][Stats]") != std::string::npos) return previous;
  return std::string(kDefaultLayout) + "\n" + previous;
}

bool GraphHistory::Sample(double now, const std::array<float, kGraphCount>& values) {
  if (m_nextSample == 0.0) m_nextSample = now;
  if (!(now > m_nextSample)) return false;
  for (int g = 0; g < kGraphCount; ++g) m_rings[g][m_writeIndex] = values[g];
  m_writeIndex = (m_writeIndex + 1) % kSamples;
  m_nextSample += kPeriod;
  return true;
}

std::array<float, GraphHistory::kSamples> GraphHistory::Ordered(int graph) const {
  std::array<float, kSamples> ordered{};
  for (int i = 0; i < kSamples; ++i) ordered[i] = m_rings[graph][(m_writeIndex + i) % kSamples];
  return ordered;
}

GraphHistory& History() {
  static GraphHistory* history = new GraphHistory;  // read by the window thread up to exit
  return *history;
}

std::vector<std::vector<std::size_t>> PoolGrid(std::size_t idCount) {
  std::vector<std::vector<std::size_t>> rows;
  if (idCount == 0) return rows;
  std::size_t columns = static_cast<std::size_t>(std::sqrt(static_cast<double>(idCount)));
  while ((columns + 1) * (columns + 1) <= idCount) ++columns;
  while (columns * columns > idCount) --columns;
  for (std::size_t i = 0; i < idCount; ++i) {
    if (i % columns == 0) rows.emplace_back();
    rows.back().push_back(i);
  }
  return rows;
}

}  // namespace ProfilerWindow

namespace {

using ProfilerWindow::GraphHistory;

// Input of the profiler window, queued by the thread that polled it.
struct InputEvent {
  enum Kind { MouseButton, Scroll, Key, Char } kind;
  int a = 0, b = 0, c = 0, d = 0;
  double x = 0.0, y = 0.0;
};

std::mutex g_inputMutex;
std::vector<InputEvent> g_input;  // g_inputMutex

void Queue(const InputEvent& event) {
  std::lock_guard<std::mutex> lock(g_inputMutex);
  if (g_input.size() < 4096) g_input.push_back(event);
}

void OnMouseButton(GLFWwindow*, int button, int action, int mods) {
  Queue({InputEvent::MouseButton, button, action, mods});
}
void OnScroll(GLFWwindow*, double x, double y) {
  InputEvent event{InputEvent::Scroll};
  event.x = x;
  event.y = y;
  Queue(event);
}
void OnKey(GLFWwindow*, int key, int scancode, int action, int mods) {
  Queue({InputEvent::Key, key, scancode, action, mods});
}
void OnChar(GLFWwindow*, unsigned int codepoint) {
  Queue({InputEvent::Char, static_cast<int>(codepoint)});
}

void DeliverInput(GLFWwindow* window) {
  std::vector<InputEvent> events;
  {
    std::lock_guard<std::mutex> lock(g_inputMutex);
    events.swap(g_input);
  }
  for (const InputEvent& e : events) {
    switch (e.kind) {
      case InputEvent::MouseButton: ImGui_ImplGlfw_MouseButtonCallback(window, e.a, e.b, e.c); break;
      case InputEvent::Scroll: ImGui_ImplGlfw_ScrollCallback(window, e.x, e.y); break;
      case InputEvent::Key: ImGui_ImplGlfw_KeyCallback(window, e.a, e.b, e.c, e.d); break;
      case InputEvent::Char: ImGui_ImplGlfw_CharCallback(window, static_cast<unsigned>(e.a)); break;
    }
  }
}

void RemoveCallbacks(GLFWwindow* window) {
  glfwSetMouseButtonCallback(window, nullptr);
  glfwSetScrollCallback(window, nullptr);
  glfwSetKeyCallback(window, nullptr);
  glfwSetCharCallback(window, nullptr);
}

// The window thread's copy of the log, brought up to date a slice per frame.
struct LogView {
  static constexpr std::size_t kSliceBytes = 256 * 1024;
  std::string text;
  std::vector<std::size_t> lineEnds;  // offsets of every '\n' in text
  std::uint64_t generation = ~std::uint64_t{0};
  bool scrollToBottom = false;
  ImGuiTextFilter filter;

  void Refresh() {
    const std::size_t before = text.size();
    const std::uint64_t generationBefore = generation;
    Profiler::CopyLogSlice(generation, text, kSliceBytes);
    if (generation != generationBefore || text.size() < before) {
      lineEnds.clear();
      for (std::size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\n') lineEnds.push_back(i);
      scrollToBottom = true;
      return;
    }
    for (std::size_t i = before; i < text.size(); ++i)
      if (text[i] == '\n') lineEnds.push_back(i);
    if (text.size() != before) scrollToBottom = true;
  }

  void Draw(const char* title) {
    ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
    if (!ImGui::Begin(title)) {
      ImGui::End();
      return;
    }
    const bool clear = ImGui::Button("Clear");
    ImGui::SameLine();
    const bool copy = ImGui::Button("Copy");
    ImGui::SameLine();
    filter.Draw("Filter", -100.0f);
    ImGui::Separator();
    ImGui::BeginChild("scrolling", ImVec2(0, 0), false, ImGuiWindowFlags_HorizontalScrollbar);
    if (clear) {
      Profiler::ClearLog();
      Refresh();
    }
    if (copy) ImGui::LogToClipboard();
    const char* begin = text.data();
    const char* end = begin + text.size();
    if (filter.IsActive()) {
      const char* lineStart = begin;
      for (std::size_t i = 0; i <= lineEnds.size(); ++i) {
        const char* lineEnd = i < lineEnds.size() ? begin + lineEnds[i] : end;
        if (lineStart < lineEnd || i < lineEnds.size())
          if (filter.PassFilter(lineStart, lineEnd)) ImGui::TextUnformatted(lineStart, lineEnd);
        lineStart = lineEnd + 1;
        if (lineStart > end) break;
      }
    } else {
      ImGui::TextUnformatted(begin, end);
    }
    if (scrollToBottom) ImGui::SetScrollHereY(1.0f);
    scrollToBottom = false;
    ImGui::EndChild();
    ImGui::End();
  }
};

LogView& TheLogView() {
  static LogView* view = new LogView;  // window thread only
  return *view;
}

bool g_hasNVXMemoryInfo = false;  // window thread only, set per opening

void ReadWholeFile(const std::string& path, std::string& content, bool& exists) {
  std::ifstream in(path, std::ios::binary);
  exists = static_cast<bool>(in);
  if (exists) content.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

void Profiler::OpenWindow() {
  CloseWindow();
  if (m_settingsPath.empty())
    m_settingsPath = SB::FileSystem::GetAbsolutePath("imgui.ini", SB::Location::LocalAppData).string();
  m_closeRequested = false;
  m_windowRunning = true;
  try {
    m_windowThread = std::make_shared<std::thread>(&Profiler::WindowThread, this);
  } catch (const std::system_error&) {
    m_windowRunning = false;
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                            "Profiler::OpenWindow: the window thread could not be started");
  }
}

void Profiler::CloseWindow() {
  {
    std::lock_guard<std::mutex> lock(m_windowMutex);
    if (m_window) {
      RemoveCallbacks(m_window);
      glfwSetWindowShouldClose(m_window, GLFW_TRUE);
    }
    m_closeRequested = true;
  }
  if (m_windowThread && m_windowThread->joinable()) {
    if (m_windowThread->get_id() == std::this_thread::get_id())
      throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                              "Profiler::CloseWindow on the profiler window's own thread");
    m_windowThread->join();
  }
}

bool Profiler::IsWindowOpen() const { return m_windowRunning.load(); }

std::string Profiler::GetSettingsPath() const { return m_settingsPath; }

void Profiler::WindowThread() {
  // The engine leaves its own hints (hidden, undecorated) behind.
  glfwDefaultWindowHints();
  glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
  // The keyboard stays with the scene window that opened it (Alt+P); a click
  // gives it to the profiler.
  glfwWindowHint(GLFW_FOCUSED, GLFW_FALSE);
  glfwWindowHint(GLFW_FOCUS_ON_SHOW, GLFW_FALSE);
  GLFWwindow* window = glfwCreateWindow(1800, 950, "Velmora profiler", nullptr, nullptr);
  if (!window) {
    Print(LOG_ERROR, "The profiler window could not be created");
    m_windowRunning = false;
    return;
  }
  {
    std::lock_guard<std::mutex> lock(m_windowMutex);
    m_window = window;
    // A close that came while the window was being made still counts.
    if (m_closeRequested) glfwSetWindowShouldClose(window, GLFW_TRUE);
  }
  glfwMakeContextCurrent(window);
  std::printf("OpenGL %s GLSL: %s", reinterpret_cast<const char*>(glGetString(GL_VERSION)),
              reinterpret_cast<const char*>(glGetString(GL_SHADING_LANGUAGE_VERSION)));
  std::fflush(stdout);
  g_hasNVXMemoryInfo = ContextOffersExtension("GL_NVX_gpu_memory_info");

  IMGUI_CHECKVERSION();
  ImGui::CreateContext();
  ImGui_ImplGlfw_InitForOpenGL(window, false);
  ImGui_ImplOpenGL3_Init();

  // The layout file, read and written at the path fixed by the first opening.
  std::string previous;
  bool exists = false;
  ReadWholeFile(m_settingsPath, previous, exists);
  const std::string content = ProfilerWindow::LayoutFileContent(previous);
  if (!exists || content != previous) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(m_settingsPath).parent_path(), ignored);
    std::ofstream out(m_settingsPath, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out) Print(LOG_WARNING, "The profiler layout %s could not be written", m_settingsPath.c_str());
  }
  ImGui::GetIO().IniFilename = m_settingsPath.c_str();

  ApplyStyle();
  glfwSetMouseButtonCallback(window, OnMouseButton);
  glfwSetScrollCallback(window, OnScroll);
  glfwSetKeyCallback(window, OnKey);
  glfwSetCharCallback(window, OnChar);
  glfwSetWindowUserPointer(window, this);
  glfwSwapInterval(1);

  // Paced to about 60 frames a second: under a display without vertical
  // blank the swap does not wait, and the window must not take the CPU the
  // engine needs.
  using Clock = std::chrono::steady_clock;
  constexpr auto kFrame = std::chrono::microseconds(16667);
  while (!m_closeRequested && !glfwWindowShouldClose(window)) {
    const auto start = Clock::now();
    DeliverInput(window);
    ImGui_ImplOpenGL3_NewFrame();
    ImGui_ImplGlfw_NewFrame();
    ImGui::NewFrame();
    DrawContents();
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(window);
    std::this_thread::sleep_until(start + kFrame);
  }

  ImGui_ImplOpenGL3_Shutdown();
  ImGui_ImplGlfw_Shutdown();
  ImGui::DestroyContext();  // saves the layout file
  glfwMakeContextCurrent(nullptr);
  {
    std::lock_guard<std::mutex> lock(m_windowMutex);
    RemoveCallbacks(window);
    m_window = nullptr;
    glfwDestroyWindow(window);
  }
  {
    std::lock_guard<std::mutex> lock(g_inputMutex);
    g_input.clear();
  }
  m_windowRunning = false;
}

void Profiler::DrawContents() {
  // 1. The figures of this frame.
  const MemoryStatus memory = GetMemoryStatus();
  const std::uint64_t processBytes = GetProcessMemoryUsage();
  GLint freeVideoKB = 0, totalVideoKB = 0;
  if (g_hasNVXMemoryInfo) {
    glGetIntegerv(0x9049, &freeVideoKB);
    glGetIntegerv(0x9048, &totalVideoKB);
  }
  const int freeVideoMB = freeVideoKB / 1024, totalVideoMB = totalVideoKB / 1024;
  const RenderStatistics& statistics = RenderStatistics::Instance();
  const std::uint64_t ramReserved = GetMemoryUsed();
  const std::uint64_t cacheReserved = GetMemoryLimit();
  const int totalPhysicalMB = static_cast<int>(memory.totalPhysical >> 20);

  // 2. "Stats".
  ImGui::Begin("Stats");
  ImGui::Text("Drawcall count: %d", statistics.GetDrawCalls());
  ImGui::Text("Triangles: %d", statistics.GetTriangles());
  ImGui::Text("FPS: %f", statistics.GetFPS());
  ImGui::Text("VRAM Free, MB: %d / %d", freeVideoMB, totalVideoMB);
  ImGui::Text("RAM Physical Free, MB: %d / %d", static_cast<int>(memory.availablePhysical >> 20),
              totalPhysicalMB);
  ImGui::Text("RAM used by current process , MB: %d", static_cast<int>(processBytes >> 20));
  ImGui::Text("RAM reserved, MB: %d", static_cast<int>(ramReserved >> 20));
  ImGui::Text("Cache size reserved, MB: %d", static_cast<int>(cacheReserved >> 20));
  ImGui::End();

  // 3. One sample every tenth of a second of the GUI clock.
  GraphHistory& history = ProfilerWindow::History();
  history.Sample(ImGui::GetTime(),
                 {statistics.GetFPS(), static_cast<float>(freeVideoMB),
                  static_cast<float>(memory.availablePhysical >> 20),
                  static_cast<float>(processBytes >> 20), static_cast<float>(cacheReserved) / 1048576.0f,
                  static_cast<float>(ramReserved >> 20)});

  // 4. "Graphs": oldest sample first.
  ImGui::Begin("Graphs");
  struct Plot {
    const char* label;
    int graph;
    float maximum;
    float height;
  };
  const float physical = static_cast<float>(totalPhysicalMB);
  for (const Plot& plot : {Plot{"FPS", ProfilerWindow::kFPS, 90.0f, 80.0f},
                           Plot{"Free VRAM", ProfilerWindow::kFreeVideoMB,
                                static_cast<float>(totalVideoMB), 80.0f},
                           Plot{"Free Physical RAM", ProfilerWindow::kFreePhysicalMB, physical, 120.0f},
                           Plot{"Used by current process RAM", ProfilerWindow::kProcessMB, physical,
                                150.0f},
                           Plot{"Reserved RAM", ProfilerWindow::kRamReservedMB, physical, 150.0f},
                           Plot{"Cache", ProfilerWindow::kCacheReservedMB, physical, 150.0f}}) {
    ImGui::TextUnformatted(plot.label);
    ImGui::PushID(plot.graph);
    ImGui::PlotLines("", history.Ring(plot.graph).data(), GraphHistory::kSamples,
                     history.WriteIndex(), nullptr, 0.0f, plot.maximum,
                     ImVec2(ImGui::GetContentRegionAvail().x, plot.height));
    ImGui::PopID();
  }
  ImGui::End();

  // 5. One window per pool, its workers as a grid of buttons.
  static const char* const kStateLabels[3] = {"Waiting", "Working", "Throttled"};
  static const ImVec4 kStateColours[3] = {ImVec4(0.255f, 0.255f, 0.255f, 1.0f),
                                          ImVec4(0.512f, 0.948f, 0.462f, 1.0f),
                                          ImVec4(0.587f, 0.600f, 0.085f, 1.0f)};
  const auto states = GetThreadStates();
  for (const auto& [name, ids] : GetThreadPools()) {
    ImGui::Begin(("Threadpool " + name + " ").c_str());
    for (const std::vector<std::size_t>& row : ProfilerWindow::PoolGrid(ids.size())) {
      for (std::size_t k = 0; k < row.size(); ++k) {
        const std::size_t index = row[k];
        const auto found = states.find(ids[index]);
        const int state = found == states.end() || found->second > 2 ? 0 : found->second;
        ImGui::PushID(static_cast<int>(index));
        ImGui::PushStyleColor(ImGuiCol_Button, kStateColours[state]);
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, kStateColours[state]);
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, kStateColours[state]);
        ImGui::Button(kStateLabels[state], ImVec2(60, 60));
        ImGui::PopStyleColor(3);
        ImGui::PopID();
        if (k + 1 < row.size()) ImGui::SameLine();
      }
    }
    ImGui::End();
  }

  // 6. The log.
  LogView& log = TheLogView();
  log.Refresh();
  log.Draw("Logs");

  // 7. The background.
  int width = 0, height = 0;
  {
    std::lock_guard<std::mutex> lock(m_windowMutex);
    if (m_window) glfwGetFramebufferSize(m_window, &width, &height);
  }
  glViewport(0, 0, width, height);
  glClearColor(0.5f, 0.5f, 0.5f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
}

void Profiler::ApplyStyle() {
  ImGuiStyle& style = ImGui::GetStyle();
  ImGui::StyleColorsDark(&style);
  ImVec4* colours = style.Colors;
  colours[ImGuiCol_Text] = ImVec4(0.80f, 0.80f, 0.83f, 1.00f);
  colours[ImGuiCol_TextDisabled] = ImVec4(0.40f, 0.33f, 0.75f, 1.00f);
  colours[ImGuiCol_WindowBg] = ImVec4(0.05f, 0.05f, 0.06f, 1.00f);
  colours[ImGuiCol_ChildBg] = ImVec4(0.07f, 0.07f, 0.09f, 1.00f);
  colours[ImGuiCol_PopupBg] = ImVec4(0.08f, 0.08f, 0.08f, 0.94f);
}
