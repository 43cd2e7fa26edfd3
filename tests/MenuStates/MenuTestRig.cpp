#include "MenuTestRig.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <sstream>

#include "Application/ExecutionDriver.h"
#include "Application/vlApplication.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "GLFWCallbacks/GLFWCallbacks.h"
#include "MenuStates/BaseMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "Multiplayer/MultiplayerClient.h"
#include "SBFramework/SBAssert.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBFileSystem/SBMemoryFile.h"
#include "SBFramework/SBGUI/GUIWidget.h"
#include "SBFramework/SBGUI/Label.h"
#include "SBFramework/SBTextEngine/TextEngine.h"
#include "StateSync/StateProcessors.h"
#include "StateSync/WorldState.h"
#include "TaskManager/TaskManager.h"
#include "VirtualDisplay/VirtualDisplay.h"
#include "platform/SBGL.h"
#include "support/TestSupport.h"

ExecutionDriver* MenuTestRig::s_driver = nullptr;
uint64_t MenuTestRig::s_clockMs = 1000;

namespace {

std::mutex g_logMutex;
std::vector<std::string> g_log;
LogFunc g_previousSink = nullptr;

void RecordLog(const char* format, va_list args) {
  char line[8192];
  va_list copy;
  va_copy(copy, args);
  std::vsnprintf(line, sizeof(line), format, copy);
  va_end(copy);
  {
    std::lock_guard<std::mutex> lock(g_logMutex);
    g_log.emplace_back(line);
  }
  if (g_previousSink) g_previousSink(format, args);
}

[[maybe_unused]] const bool g_privateHome = VelmoraTest::RegisterPrivateHome();

std::filesystem::path& Folder() {
  static std::filesystem::path folder;
  return folder;
}

}  // namespace

bool MenuTestRig::Start() {
  if (s_driver) return true;
  if (!std::getenv("DISPLAY")) return false;
  // Test documents first: the rig's folder holds a gui/ of its own.
  Folder() =
      std::filesystem::temp_directory_path() / ("velmora-menu-docs-" + std::to_string(::getpid()));
  std::filesystem::create_directories(Folder() / "gui");
  SB::FileSystem::AddResourcesSearchPath(Folder().string());
  // The application finds its packed resources (fonts, icons drawn at build
  // time) in the build folder, as the host does.
  std::error_code cwd;
  std::filesystem::current_path(VELMORA_BUILD_DIR, cwd);
  s_driver = new ExecutionDriver();
  if (s_driver->Initialize(false) != 0 || !s_driver->HasWindow()) {
    delete s_driver;
    s_driver = nullptr;
    return false;
  }
  glfwSetWindowSize(s_driver->GetWindow(), 640, 480);
  Display()->SetClock([] { return s_clockMs; });
  g_previousSink = GetLoggingFunc();
  SetLoggingFunc(RecordLog);
  return true;
}

void MenuTestRig::Stop() {
  if (!s_driver) return;
  SetLoggingFunc(g_previousSink);
  delete s_driver;
  s_driver = nullptr;
  std::error_code ignored;
  std::filesystem::remove_all(Folder(), ignored);
}

vlApplication* MenuTestRig::App() { return s_driver ? s_driver->GetApp() : nullptr; }
Core* MenuTestRig::GetCore() { return App() ? App()->GetCore() : nullptr; }
MenuStateMachine* MenuTestRig::Menus() {
  return GetCore() ? GetCore()->GetMenuStateMachine() : nullptr;
}
VirtualDisplay* MenuTestRig::Display() {
  return GetCore() ? GetCore()->GetVirtualDisplay() : nullptr;
}

void MenuTestRig::ResetMenus() {
  MenuStateMachine* menus = Menus();
  menus->Reset();
  menus->SetMenuButtonEnabled(true);
  menus->SetIsMenuOpen(false, false);
  menus->PushState<BaseMenuState>();
  ConfigManager::SetBoolVariable("demoMode", false);
  // Whatever an earlier test queued runs now, not in this test.
  TaskManager::GetInstance()->Update();
  menus->OnTick(0.0f);
  // The menus a user sees at start: the page, the bar, the tool bars and
  // tool menus. The podium shows only while something plays, and the
  // prompt and the tool list are modal (while shown they take every ray).
  for (int view = 0; view < 10; ++view) Display()->SetViewVisible(view, view <= 5 || view == 9);
  ClearLog();
}

void MenuTestRig::Step(float dt) {
  s_clockMs += static_cast<uint64_t>(dt * 1000.0f + 0.5f);
  App()->Update(dt);
}

bool MenuTestRig::Aim(GUIWidget* root, int view, const std::string& name, int pointer, bool click) {
  if (!root) {
    ADD_FAILURE() << "no document for view " << view;
    return false;
  }
  VirtualDisplay* display = Display();
  // A prompt is placed by a background task after it is shown, and drawn
  // only once that is done; a user points at it then, and so does the rig
  // (aiming earlier would race the task moving the panel).
  for (int i = 0; i < 2000 && view == 7 && display->IsPromptPlacementPending(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const GUISurface surface = display->GetSurface(view);
  root->Layout(surface, 0.0f, true);
  GUIWidget* widget = root->GetName() == name ? root : root->FindChild(name);
  if (!widget) {
    ADD_FAILURE() << "no widget \"" << name << "\" in view " << view;
    return false;
  }
  return AimAt(root, view, widget->GetCentre(), pointer, click ? 2 : 0, name);
}

bool MenuTestRig::AimAt(GUIWidget* root, int view, const glm::vec2& centre, int pointer,
                        int buttons, const std::string& name) {
  VirtualDisplay* display = Display();
  const GUISurface surface = display->GetSurface(view);
  if (root) root->Layout(surface, 0.0f, true);
  const float halfHeight = surface.halfHeight > 0.0f ? surface.halfHeight : 1.0f;
  const glm::vec2 normalised(centre.x / (surface.aspect * halfHeight), centre.y / halfHeight);
  glm::vec2 half(0.0f);
  glm::mat4 model(1.0f);
  if (!display->GetViewExtents(view, half, model)) {
    ADD_FAILURE() << "view " << view << " has no panel";
    return false;
  }
  const glm::vec3 target(model * glm::vec4(normalised.x * half.x, normalised.y * half.y, 0, 1));
  const glm::vec3 normal = glm::normalize(-glm::vec3(model[2]));
  const glm::vec3 origin = target - 0.05f * normal;
  const MenuViewIntersection hit = display->GetIntersection(origin, normal, pointer, true);
  if (hit.distance < 0.0f || hit.view != view) {
    ADD_FAILURE() << "the ray at \"" << name << "\" hits view " << hit.view << " at "
                  << hit.distance << " (point " << centre.x << ", " << centre.y
                  << " on a surface of aspect " << surface.aspect << " and half height "
                  << surface.halfHeight << "; panel half " << half.x << " x " << half.y << ")";
    return false;
  }
  display->CursorMove(hit);
  if (buttons == 1 || buttons == 2) display->CursorDown(hit);
  if (buttons == 3 || buttons == 2) display->CursorUp(hit);
  return true;
}

bool MenuTestRig::HitAt(GUIWidget* root, int view, const std::string& name, float fraction,
                        int pointer, MenuViewIntersection& hit) {
  if (!root) {
    ADD_FAILURE() << "no document for view " << view;
    return false;
  }
  VirtualDisplay* display = Display();
  const GUISurface surface = display->GetSurface(view);
  root->Layout(surface, 0.0f, true);
  GUIWidget* widget = root->GetName() == name ? root : root->FindChild(name);
  if (!widget) {
    ADD_FAILURE() << "no widget \"" << name << "\" in view " << view;
    return false;
  }
  const glm::vec2 point(widget->GetCentre().x + (2.0f * fraction - 1.0f) * widget->GetHalfSize().x,
                        widget->GetCentre().y);
  const float halfHeight = surface.halfHeight > 0.0f ? surface.halfHeight : 1.0f;
  const glm::vec2 normalised(point.x / (surface.aspect * halfHeight), point.y / halfHeight);
  glm::vec2 half(0.0f);
  glm::mat4 model(1.0f);
  if (!display->GetViewExtents(view, half, model)) {
    ADD_FAILURE() << "view " << view << " has no panel";
    return false;
  }
  const glm::vec3 target(model * glm::vec4(normalised.x * half.x, normalised.y * half.y, 0, 1));
  const glm::vec3 normal = glm::normalize(-glm::vec3(model[2]));
  hit = display->GetIntersection(target - 0.05f * normal, normal, pointer, true);
  if (hit.distance < 0.0f || hit.view != view) {
    ADD_FAILURE() << "the ray at \"" << name << "\" (" << fraction << ") hits view " << hit.view;
    return false;
  }
  return true;
}

bool MenuTestRig::Drag(GUIWidget* root, int view, const std::string& widget, float fromFraction,
                       float toFraction, int steps, const std::function<void()>& held, float dt) {
  MenuViewIntersection hit;
  if (!HitAt(root, view, widget, fromFraction, 0, hit)) return false;
  VirtualDisplay* display = Display();
  display->CursorMove(hit);
  display->CursorDown(hit);
  for (int i = 1; i <= steps; ++i) {
    const float f = fromFraction + (toFraction - fromFraction) * static_cast<float>(i) / steps;
    if (!HitAt(root, view, widget, f, 0, hit)) return false;
    display->CursorMove(hit);
    Step(dt);
    if (held) held();
  }
  display->CursorUp(hit);
  return true;
}

bool MenuTestRig::Click(GUIWidget* root, int view, const std::string& widget, int pointer) {
  return Aim(root, view, widget, pointer, true);
}

bool MenuTestRig::Hover(GUIWidget* root, int view, const std::string& widget, int pointer) {
  return Aim(root, view, widget, pointer, false);
}

void MenuTestRig::KeyAction(int glfwKey, int glfwAction) {
  OnGlfwKey(s_driver->GetWindow(), glfwKey, 0, glfwAction, 0);
}

void MenuTestRig::Key(int glfwKey) {
  KeyAction(glfwKey, GLFW_PRESS);
  KeyAction(glfwKey, GLFW_RELEASE);
}

std::vector<std::string> MenuTestRig::Log() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  return g_log;
}

void MenuTestRig::ClearLog() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_log.clear();
}

int MenuTestRig::CountLog(const std::string& text) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  int count = 0;
  for (const std::string& line : g_log)
    if (line.find(text) != std::string::npos) ++count;
  return count;
}

std::string MenuTestRig::DocumentFolder() { return (Folder() / "gui").string(); }

void MenuTestRig::WriteDocument(const std::string& name, const std::string& xml) {
  std::ofstream(Folder() / "gui" / name, std::ios::binary) << xml;
}

size_t MenuTestRig::s_relayed = 0;

void MenuTestRig::Relay() {
  Core* core = GetCore();
  MultiplayerClient* client = core ? core->GetMultiplayerClient() : nullptr;
  if (!client || !core->GetWorldState()) return;
  client->CheckUpdatePacketSize(Network::kSendBufferSize + 1);
  const std::list<Network::Packet>& outgoing = client->GetOutgoing();
  if (outgoing.size() < s_relayed) s_relayed = 0;
  size_t index = 0;
  for (const Network::Packet& p : outgoing) {
    if (index++ < s_relayed) continue;
    SB::FileHandle file(
        new SB::MemoryFileNoCopy(reinterpret_cast<const char*>(p.data.get()), p.length), "relay");
    file.Seek(Network::kPrefixSize);
    while (file.Tell() < p.length)
      StateProcessorRegister::ProcessState(core->GetWorldState(), file, false);
  }
  s_relayed = index;
}

void MenuTestRig::ExpectViewMatchesReference(int view, const std::string& name) {
  App()->DrawAll();
  ExpectFrameBufferMatchesReference(Display()->GetFrameBuffer(view), name);
}

void MenuTestRig::ExpectFrameBufferMatchesReference(SB::FBO* target, const std::string& name) {
  ASSERT_NE(target, nullptr);
  int width = 0, height = 0;
  target->GetSize(width, height);
  ASSERT_GT(width * height, 0);
  std::vector<uint8_t> pixels(static_cast<size_t>(width * height * 4));
  target->Bind();
  glPixelStorei(GL_PACK_ALIGNMENT, 1);
  glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
  target->Unbind();
  ExpectPixelsMatchReference(pixels, width, height, name);
}

void MenuTestRig::ExpectPixelsMatchReference(const std::vector<uint8_t>& pixels, int width,
                                             int height, const std::string& name) {
  ASSERT_EQ(pixels.size(), static_cast<size_t>(width) * height * 4);
  VelmoraTest::TempDir dir;
  const auto raw = dir.Path() / "view.raw";
  const auto png = dir.Path() / "view.png";
  std::ofstream(raw, std::ios::binary)
      .write(reinterpret_cast<const char*>(pixels.data()),
             static_cast<std::streamsize>(pixels.size()));
  const std::string convert =
      "/usr/bin/python3 -c \"import sys,numpy as n;from PIL import Image;"
      "a=n.fromfile(sys.argv[1],dtype=n.uint8).reshape(int(sys.argv[3]),int(sys.argv[2]),4)[::-1];"
      "Image.fromarray(a,'RGBA').save(sys.argv[4])\" '" +
      raw.string() + "' " + std::to_string(width) + " " + std::to_string(height) + " '" +
      png.string() + "' 2>&1";
  auto result = VelmoraTest::RunCommand(convert);
  ASSERT_EQ(result.status, 0) << result.output;
  if (const char* out = std::getenv("VELMORA_WRITE_MENU_REFERENCES")) {
    std::filesystem::copy_file(png, std::filesystem::path(out) / name,
                               std::filesystem::copy_options::overwrite_existing);
    GTEST_SKIP() << name << " written to " << out;
  }
  const auto reference = VelmoraTest::SourceDir() / "tests/MenuStates/reference" / name;
  result = VelmoraTest::RunCommand("compare -metric AE -fuzz 6% '" + png.string() + "' '" +
                                   reference.string() + "' null: 2>&1");
  // compare answers 1 when the pictures differ at all; the count decides.
  ASSERT_LE(result.status, 1) << result.output;
  const double differing = std::atof(result.output.c_str());
  EXPECT_LE(differing, 0.002 * width * height) << name << ": " << result.output << " pixels differ";
}

std::vector<std::string> MenuTestRig::TextOutsideWidgets(GUIWidget* root, int view,
                                                         int* checked) {
  std::vector<std::string> outside;
  if (checked) *checked = 0;
  if (!root) return {"no document"};
  VirtualDisplay* display = Display();
  // The labels as the application's frame draws them.
  App()->DrawAll();
  const GUISurface surface = display->GetSurface(view);
  root->Layout(surface, 0.0f, true);
  TextEngine& text = TextEngine::GetInstance();
  const glm::ivec2 savedTarget = text.GetTargetSize();
  const glm::ivec2 dpi = display->GetDPI();
  text.SetTargetTexture(glm::ivec2(surface.widthPixels, surface.heightPixels));
  text.SetDPI(dpi.x, dpi.y);
  const std::function<void(GUIWidget*)> walk = [&](GUIWidget* widget) {
    if (!widget->IsVisible()) return;
    auto* label = dynamic_cast<Label*>(widget);
    if (label && !label->GetText().empty() && label->InsideClip()) {
      // What the label's last draw showed (its text, fitted to its box
      // where it fits its text).
      const std::string shown = label->GetShownText();
      const int style = label->GetShownStyle();
      if (shown.empty()) {
        outside.push_back(label->GetName() + " \"" + label->GetText() + "\": never drawn");
        return;
      }
      if (checked) ++*checked;
      int descent = 0;
      const glm::vec2 size = glm::vec2(text.MeasureText(shown, style, &descent));
      const glm::vec2 line = glm::vec2(text.MeasureText("M", style));
      const glm::vec2 perPoint = glm::vec2(dpi) / 72.0f;
      const glm::vec2 upp = label->GetUnitsPerPixel();
      const glm::vec2 ppp = label->GetPointsPerPixel();
      // The label's box in the view's pixels from the top-left, as the
      // text is placed (Label::AlignedTextOrigin and the engine's rules).
      const Rect r = label->GetRect();
      const float halfWidth = surface.halfHeight * surface.aspect;
      const float boxLeft = (r.left + halfWidth) / upp.x * ppp.x * perPoint.x;
      const float boxRight = (r.right + halfWidth) / upp.x * ppp.x * perPoint.x;
      const float boxTop = (surface.halfHeight - r.top) / upp.y * ppp.y * perPoint.y;
      const float boxBottom = (surface.halfHeight - r.bottom) / upp.y * ppp.y * perPoint.y;
      const int alignment = label->GetAlignment();
      const float lineHeight = line.y - static_cast<float>(descent);
      float left = boxLeft, top = 0.0f, slack = 0.0f;
      if (alignment & Label::HCENTER) left = 0.5f * (boxLeft + boxRight) - 0.5f * size.x;
      if (alignment & Label::VCENTER)
        top = 0.5f * (boxTop + boxBottom) - 0.5f * size.y;
      else if (alignment & Label::TOP)
        top = boxTop;
      else if (alignment & Label::BOTTOM)
        top = boxBottom - lineHeight, slack = static_cast<float>(descent);
      else
        top = boxBottom - (line.y - 2.0f * descent), slack = static_cast<float>(descent);
      const float right = left + size.x, bottom = top + size.y - slack;
      // A pixel of rounding either way.
      if (left < boxLeft - 1.5f || right > boxRight + 1.5f || top < boxTop - 1.5f ||
          bottom > boxBottom + 1.5f) {
        std::ostringstream o;
        o << label->GetName() << " \"" << shown << "\": text " << left << ".." << right
          << " x " << top << ".." << bottom << ", box " << boxLeft << ".." << boxRight << " x "
          << boxTop << ".." << boxBottom;
        outside.push_back(o.str());
      }
    }
    for (GUIWidget* child : widget->GetChildren()) walk(child);
  };
  walk(root);
  text.SetDPI(savedTarget.x, savedTarget.y);
  return outside;
}

void MenuTestRig::ExpectTextInsideWidgets(GUIWidget* root, int view) {
  GLFWwindow* window = s_driver->GetWindow();
  int savedWidth = 0, savedHeight = 0;
  glfwGetWindowSize(window, &savedWidth, &savedHeight);
  for (const auto& [width, height] : {std::pair{1200, 800}, std::pair{1280, 1024}}) {
    glfwSetWindowSize(window, width, height);
    Step();
    int checked = 0;
    for (const std::string& line : TextOutsideWidgets(root, view, &checked))
      ADD_FAILURE() << "view " << view << " at " << width << "x" << height << ": " << line;
    EXPECT_GT(checked, 0) << "view " << view << " shows no text";
  }
  glfwSetWindowSize(window, savedWidth, savedHeight);
  Step();
}
