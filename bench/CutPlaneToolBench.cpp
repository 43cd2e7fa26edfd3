// The cut plane tool in a running engine (needs a display; without one the
// program runs itself again under xvfb-run), over a 32^3 noise project:
//
// 1. A frame of the tool with the trigger held and the 512 x 512 raw data
//    patch shown: CutPlane::Update (the hand's plane into the current slot,
//    the slot list to the session, a world-state key frame), the patch's
//    slice render and its blit into the tool's frame buffer. Wall time with
//    glFinish after each frame, the median of five runs.
// 2. The same frame without the patch: the tool's own work (plane, slots,
//    session cut list, key-frame write). Target: under 0.3 ms. CPU time of
//    the calling thread.
// 3. The peer, in the same run: a bare glBlitFramebuffer of 512 x 512
//    between two frame buffers, with glFinish.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <list>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <glm/gtc/matrix_transform.hpp>

#include "Application/ExecutionDriver.h"
#include "BenchControllers.h"
#include "BenchNoiseProject.h"
#include "BenchSupport.h"
#include "BenchToolchain.h"
#include "ConfigSettings/ConfigManager.h"
#include "Core/Core.h"
#include "Core/VRSelector.h"
#include "Foundation/Voxels/Octree/DataSliceRenderer.h"
#include "Foundation/Voxels/Octree/OctreeDriver.h"
#include "GeometryRenderer/GeometryRenderer.h"
#include "Narration/ITrack.h"
#include "Narration/KeyFrameManager.h"
#include "Projects/ITransformation.h"
#include "Projects/VoxelProject/VoxelProject.h"
#include "SBFramework/SBFBO.h"
#include "SBFramework/SBVR/NullVR/NullVR.h"
#include "TaskManager/TaskManager.h"
#include "Toolchain/Components/CutPlaneTool/CutPlaneTool.h"
#include "Toolchain/Tool.h"
#include "Toolchain/Toolchain.h"
#include "platform/SBGL.h"

namespace fs = std::filesystem;

namespace {

// Also sets the length of the precomputed path and of the divisor in the per-frame figures, so the
// loops can index path and turns by frame without a bounds check.
constexpr int kFrames = 200;

// The class names here must agree with main, which looks up CutPlane with FindComponent and casts
// the tool's scene to CutPlaneToolScene. The tool name is the one passed to SetBenchToolSlots.
std::string ToolsDocument() {
  return "<tools><tool name=\"Bench\" order=\"1\">"
         "<component class=\"CutPlaneToolScene\" inputmode=\"always\"><handlePrimary>"
         "<parameter name=\"oculusModelLeft\" value=\"models/Controllers/oculus_left.bdae\" "
         "type=\"string\"/>"
         "<parameter name=\"oculusModelRight\" value=\"models/Controllers/oculus_right.bdae\" "
         "type=\"string\"/></handlePrimary></component>"
         "<component class=\"DefaultToolDevices\" inputmode=\"always\"/>"
         "<component class=\"RadialMenuComponent\" inputmode=\"queue\" priority=\"5\"/>"
         "<component class=\"CutPlane\" inputmode=\"queue\" priority=\"1\"/>"
         "<component class=\"CutPlaneToolMenuHandler\" inputmode=\"always\"/>"
         "</tool></tools>";
}

}  // namespace

// Exit codes: 0 when the target is met, 1 when the set-up fails or the tool wrote nothing, 2 when
// the tool worked but its own time reached 300 us.
int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  const fs::path home =
      EnterPrivateEngineHome("cut-plane-tool", VELMORA_BUILD_DIR, VELMORA_RESOURCES_DIR);
  // Declared outside the inner block so the result outlives the driver: on the normal path the
  // engine objects are destroyed at the closing brace, and only then is the home directory they
  // ran in removed.
  int status = 0;
  {
    ExecutionDriver driver;
    Core* core = StartToolBenchEngine(driver, "CutPlaneToolBench");
    if (!core) {
      fs::remove_all(home);
      return 1;
    }
    VoxelProject* project = OpenNoiseProject(core, home, "cut", "CutPlaneToolBench");
    if (!project) {
      fs::remove_all(home);
      return 1;
    }
    SetBenchToolSlots("Bench");
    // Set before the toolchain is built, so the values are in place when the components are
    // created. showPatchR is absent here because the frames lambda sets it on each call.
    ConfigManager::SetBoolVariable("useSlabClippingR", false);
    ConfigManager::SetFloatVariable("slicePatchSizeR", 0.15f);
    ConfigManager::SetFloatVariable("cutplaneAngleOffset", 20.0f);
    auto right = std::make_shared<BenchController>("right", 1);
    auto left = std::make_shared<BenchController>("left", 0);
    right->SetRightHand(true);
    auto toolchain = MakeBenchToolchain(core, ToolsDocument(), 1, right, left);
    if (!toolchain) {
      std::fprintf(stderr, "CutPlaneToolBench: the bench tool was not built\n");
      fs::remove_all(home);
      return 1;
    }
    const ToolPtr tool = toolchain->GetCurrentTool(true);
    CutPlane* logic = tool->FindComponent<CutPlane>();
    // The cast gives null when the tool's scene is of another type. The pointer serves only for
    // the check below, which ends the run before anything is timed with the wrong tool.
    auto* scene = dynamic_cast<CutPlaneToolScene*>(tool->GetScene());
    if (!logic || !scene) {
      std::fprintf(stderr, "CutPlaneToolBench: the cut plane components are missing\n");
      fs::remove_all(home);
      return 1;
    }
    KeyFrameManager* keys = core->GetKeyFrameManager();
    // Key frames must be active before the first Update, since the final check counts the frames
    // recorded on track 1.
    keys->SetAreKeyFramesActive(true);
    keys->SetKeyFrameTime(1, glm::ivec2(5, 0));

    // The midpoint of the box is taken in object space and then moved to world space, the space in
    // which the controller positions are given: corners at 0 and 32 would give 16 before the
    // transform.
    const auto box = project->GetTransformation()->GetBoundingBox();
    const glm::vec3 centre = project->GetTransformation()->TransformPositionToWorldSpace(
        0.5f * (box.first + box.second));
    // The state array and the press event describe the same button, index 4. The state is never
    // reset in the loops, so the button counts as held through the warm-up and all timed runs,
    // until the unpress during shutdown.
    right->states[4] = 3;
    toolchain->OnButtonPress(right, left, 4);
    // A fixed seed repeats the same tremor from one execution to the next, and building the path
    // up front keeps the random numbers and trigonometry out of the timed loops.
    std::mt19937 noise(3);
    std::normal_distribution<float> tremor(0.0f, 0.002f);
    std::vector<glm::vec3> path;
    std::vector<glm::mat4> turns;
    for (int f = 0; f < kFrames; ++f) {
      // Over 200 frames t runs from 0 to 9.95, about one and a half turns of the sine. The hand
      // sways 0.05 in x and 0.03 in y around the centre, and the rotation stays within 0.4
      // radians, about 23 degrees, either way.
      const float t = 0.05f * static_cast<float>(f);
      path.push_back(centre + glm::vec3(0.05f * std::sin(t), 0.03f * std::cos(1.3f * t), 0.07f) +
                     glm::vec3(tremor(noise), tremor(noise), tremor(noise)));
      turns.push_back(glm::rotate(glm::mat4(1.0f), 0.4f * std::sin(0.7f * t),
                                  glm::normalize(glm::vec3(0.2f, 1.0f, 0.3f))));
    }
    const std::shared_ptr<DataSliceRenderer> slices = project->GetDataSliceRenderer();
    // Runs one pass over the whole path. With the patch, glFinish after each Update makes wall
    // time include the GPU's work; without it nothing waits for the GPU, which suits the thread
    // CPU time measured for that mode. The clears and the slice reset sit inside the loop, so they
    // count towards both figures.
    const auto frames = [&](bool patch) {
      ConfigManager::SetBoolVariable("showPatchR", patch);
      for (int f = 0; f < kFrames; ++f) {
        right->position = path[static_cast<size_t>(f)];
        right->orientation = turns[static_cast<size_t>(f)];
        logic->Update(1.0f / 90.0f);
        if (patch) glFinish();
        core->GetGeometryRenderer()->Clear(false);
        // The front renderer may be null, in which case its clear is skipped; the same holds for
        // the slice renderer below.
        if (std::shared_ptr<GeometryRenderer> front = project->GetGrFront()) front->Clear(false);
        if (slices) slices->Reset();
      }
    };
    // Stream the bricks the patch samples before timing.
    for (int i = 0; i < 20; ++i) {
      project->GetOctree()->Update();
      project->GetProjectFile().GetImplementation()->Wait();
    }
    // An untimed pass with the patch shown, so that first-use costs fall outside the five measured
    // runs.
    frames(true);
    std::vector<double> withPatch, toolOnly, blits;
    for (int run = 0; run < 5; ++run) {
      const auto t0 = std::chrono::steady_clock::now();
      frames(true);
      // Seconds to microseconds per frame: a run of 0.1 s gives 0.1 * 1e6 / 200 = 500 us.
      withPatch.push_back(BenchSecondsSince(t0) * 1e6 / kFrames);
      const double c0 = ThreadMilliseconds();
      frames(false);
      // Milliseconds to microseconds per frame: 40 ms of thread time gives 40 * 1000 / 200 = 200
      // us, within the target.
      toolOnly.push_back((ThreadMilliseconds() - c0) * 1000.0 / kFrames);
    }
    // A missing track counts as zero key frames, which fails the check at the end. The count also
    // covers the warm-up pass, so it shows that recording happened, not how many frames each run
    // added.
    const size_t keyFrames =
        keys->GetKeyFrameTrack(1) ? keys->GetKeyFrameTrack(1)->GetKeyFrameCount() : 0;
    // True when any component of the first slot's plane is non-zero. It is read while the button
    // is still held, before the release in the shutdown steps.
    const bool written = project->GetOctree()->GetCutPlaneList()[0] != glm::vec4(0.0f);

    // The peer: a bare blit of the patch's size.
    SB::FBO from, to;
    from.Init(512, 512, false, true, true, false);
    to.Init(512, 512, false, true, true, false);
    for (int run = 0; run < 5; ++run) {
      const auto t0 = std::chrono::steady_clock::now();
      for (int f = 0; f < kFrames; ++f) {
        // Both binds are repeated for each blit and lie inside the timed loop, so the peer figure
        // includes them.
        from.BindRead();
        to.BindDraw();
        // Source and destination rectangles are equal, so the blit copies colour without scaling.
        glBlitFramebuffer(0, 0, 512, 512, 0, 0, 512, 512, GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glFinish();
      }
      // GL_FRAMEBUFFER resets the read and draw bindings together. It runs once per run, so its
      // share of the figure is spread over 200 blits.
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      blits.push_back(BenchSecondsSince(t0) * 1e6 / kFrames);
    }
    const double frame = Median(withPatch), own = Median(toolOnly), blit = Median(blits);
    std::printf("frames per run: %d, load: %s\n", kFrames, BenchLoadAverage().c_str());
    std::printf("cut frame, trigger held, 512x512 patch shown: %.1f us per frame\n", frame);
    std::printf("peer: bare glBlitFramebuffer 512x512: %.1f us (the frame is %.1fx a blit)\n", blit,
                blit > 0.0 ? frame / blit : 0.0);
    std::printf(
        "the tool's own work without the patch (plane, slots, session, key frame): "
        "%.1f us per frame (target under 300)\n",
        own);
    std::printf("cut written: %s, key frames on the world-state track: %zu\n",
                written ? "yes" : "no", keyFrames);
    // Correctness outranks speed: a fast frame that wrote no plane or key frame would measure
    // nothing useful, so it gives 1 even when the time is under the target.
    if (!written || keyFrames == 0)
      status = 1;
    else if (own >= 300.0)
      status = 2;
    // Shutdown order: the button is released and recording stopped while the project is still set,
    // then the project is dropped and outstanding tasks are waited for before the toolchain goes.
    // Nothing after SetProject(nullptr) may use the project pointer.
    toolchain->OnButtonUnpress(right, left, 4);
    keys->SetAreKeyFramesActive(false);
    core->SetProject(nullptr);
    TaskManager::GetInstance()->WaitForAll();
    toolchain.reset();
    core->GetVRSelector()->SetState(0, std::make_shared<SB::VR::NullVR>());
  }
  fs::remove_all(home);
  return status;
}
