// The menu stack's costs, each beside its peer in the same run:
//  - one GUIAction dispatched as a click delivers it: through the menu
//    machine's receiver (which does not handle it) and the front state's
//    action map, against a direct call of the same std::function
//    (target: within 3 x);
//  - push, pop and the tick that deletes the popped state, for a page
//    without a document and for one with the shipped DemoMenu.xml (us).
// Medians of five runs (the dispatch: of 600 short pairs of blocks).
//
// Needs a display (the core needs a GL context): without one the program
// runs itself again under xvfb-run.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include "BenchSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "MenuStates/BaseMenuState.h"
#include "MenuStates/MenuStateMachine.h"
#include "SBEvents/ActionIds.h"
#include "SBFramework/SBGUI/GUILoader.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "SBFramework/SBTexture/SBTextureManager.h"

namespace {

double NowNs() {
  return std::chrono::duration<double, std::nano>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

volatile int g_sink = 0;

// A page with as many actions as a real settings page has.
template <bool WithDocument>
class BenchPage : public MenuState {
 public:
  explicit BenchPage(MenuStateMachine* owner) : MenuState(owner, __FILE__, __LINE__) {}
  void Build() override {
    if (WithDocument) m_root = GUILoader::GetInstance().LoadDOC("DemoMenu.xml");
    for (int i = 0; i < 40; ++i)
      m_actions.Add("config_action_" + std::to_string(i),
                    [](const SB::BasicEvents::GUIAction& e) { g_sink = g_sink + e.pointer + 1; });
    ListenForActions();
  }
  MenuID GetMenuID() const override { return MENU_CONFIG; }
};

}  // namespace

int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "no GL context\n");
    return 1;
  }
  const std::filesystem::path root = SetUpEngineForBench("menu", VELMORA_RESOURCES_DIR);
  SB::TextureManager::GetInstance().SetResourcePath("Textures/");
  GUILoader::GetInstance().SetResourcePath("gui/");
  {
    auto core = std::make_unique<Core>(glm::ivec2(72, 72));
    MenuStateMachine* menus = core->GetMenuStateMachine();
    menus->PushState<BaseMenuState>();
    auto* page = menus->PushState<BenchPage<false>>();

    // The record as a button raises it: name, its interned id, pointer.
    SB::BasicEvents::GUIAction action;
    action.action = "config_action_23";
    action.actionId = SB::ActionIds::Intern(action.action);
    action.active = true;
    SB::EventListener<SB::BasicEvents::GUIAction>* machine = menus;
    SB::EventListener<SB::BasicEvents::GUIAction>* state = page;
    std::function<void(const SB::BasicEvents::GUIAction&)> direct =
        [](const SB::BasicEvents::GUIAction& e) { g_sink = g_sink + e.pointer + 1; };
    auto* volatile directPointer = &direct;

    // Many short pairs of blocks, each block far shorter than a time slice
    // of the scheduler, so that on a busy machine most pairs run without
    // being preempted and the ratio of a pair sees one load; the order
    // within a pair alternates. The medians over the pairs are reported.
    constexpr int kCalls = 10000;
    constexpr int kPairs = 600;
    std::vector<double> dispatch, peer, ratio, machineOnly, stateOnly;
    auto timeDispatch = [&] {
      const double t0 = NowNs();
      for (int i = 0; i < kCalls; ++i) {
        machine->OnEvent(action);
        state->OnEvent(action);
      }
      return (NowNs() - t0) / kCalls;
    };
    auto timePeer = [&] {
      const double t0 = NowNs();
      for (int i = 0; i < kCalls; ++i) (*directPointer)(action);
      return (NowNs() - t0) / kCalls;
    };
    for (int run = 0; run < kPairs; ++run) {
      if (run % 2 == 0) {
        dispatch.push_back(timeDispatch());
        peer.push_back(timePeer());
      } else {
        peer.push_back(timePeer());
        dispatch.push_back(timeDispatch());
      }
      ratio.push_back(dispatch.back() / peer.back());
      double t0 = NowNs();
      for (int i = 0; i < kCalls; ++i) machine->OnEvent(action);
      machineOnly.push_back((NowNs() - t0) / kCalls);
      t0 = NowNs();
      for (int i = 0; i < kCalls; ++i) state->OnEvent(action);
      stateOnly.push_back((NowNs() - t0) / kCalls);
    }
    std::printf(
        "  of which the machine's receiver alone: %.2f ns, the state's map alone: %.2f ns\n",
        Median(machineOnly), Median(stateOnly));
    std::printf("GUIAction through machine + front state's map: %.2f ns\n", Median(dispatch));
    std::printf("direct std::function call (peer):              %.2f ns\n", Median(peer));
    std::printf("ratio (median of %d pairs): %.2f x, target 3 x\n", kPairs, Median(ratio));
    menus->PopState();
    menus->OnTick(0.0f);

    // Push, pop and the deleting tick, with and without a document.
    auto stack = [&](auto pushOne, const char* label) {
      constexpr int kRounds = 300;
      std::vector<double> pushes, pops, ticks;
      std::fflush(stdout);
      // The push and pop lines go to standard output: not what is measured.
      FILE* saved = stdout;
      stdout = std::fopen("/dev/null", "w");
      for (int run = 0; run < 5; ++run) {
        double push = 0, pop = 0, tick = 0;
        for (int i = 0; i < kRounds; ++i) {
          double t0 = NowNs();
          pushOne();
          double t1 = NowNs();
          menus->PopState();
          double t2 = NowNs();
          menus->OnTick(0.0f);
          double t3 = NowNs();
          push += t1 - t0;
          pop += t2 - t1;
          tick += t3 - t2;
        }
        pushes.push_back(push / kRounds / 1000.0);
        pops.push_back(pop / kRounds / 1000.0);
        ticks.push_back(tick / kRounds / 1000.0);
      }
      std::fclose(stdout);
      stdout = saved;
      std::printf("%s: push %.2f us, pop %.2f us, deleting tick %.2f us\n", label, Median(pushes),
                  Median(pops), Median(ticks));
    };
    stack([&] { menus->PushState<BenchPage<false>>(); }, "page without a document");
    stack([&] { menus->PushState<BenchPage<true>>(); }, "page with DemoMenu.xml  ");
  }
  std::filesystem::remove_all(root);
  glfwDestroyWindow(window);
  glfwTerminate();
  return g_sink == 42 ? 1 : 0;
}
