// A 512 x 512 DVID slice from request to texture: the project's grabber
// asks a local DVID instance (tests/Online/dvid_fake.py over a noisy
// 512 x 512 x 64 uint8 volume with texture), decodes the PNG reply and
// uploads it; in the same run, curl fetches the same replies (the same
// plane URLs) into /dev/null. Medians of five runs of 20 slices each, at a
// different depth every time; wall time; the load is printed beside.
// Target: ours within 1.2 x curl's time per slice.
//
// Needs a display: without one the program runs itself again under
// xvfb-run.

#include <GLFW/glfw3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <leveldb/options.h>

#include "BenchSupport.h"
#include "ConfigSettings/ConfigManager.h"
#include "Online/DVIDGrabber.h"
#include "ProjectFileIO/ProjectMeta/DBAccessor.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "SBFramework/SBShader/SBShaderManager.h"
#include "platform/DVID/DVIDImageService.h"
#include "platform/SBGL.h"

namespace fs = std::filesystem;

namespace {

// Matches the volume's x and y extent, so a slice centred at 256 covers the full plane. The centre
// in Slice and the grid in the numpy command are written out separately and must change with it.
constexpr int kSize = 512;
constexpr int kSlices = 20;
constexpr int kRuns = 5;

// The centre holds whole numbers, which floats represent exactly; grab relies on this when it
// compares centres for equality.
DVIDSliceRequest Slice(int z) {
  DVIDSliceRequest r;
  r.center = glm::vec3(256.0f, 256.0f, static_cast<float>(z));
  r.normal = {0, 0, 1};
  r.width = kSize;
  r.height = kSize;
  r.axis1 = {1, 0, 0};
  r.axis2 = {0, 1, 0};
  return r;
}

// Rebuilds the address for the same plane as Slice, with the axes repeated as doubles; a change to
// the axes there must be made here too. The int casts lose nothing because the centres are whole.
// The node and data names in the path must match the uuid and data type name stored in main.
std::string PlaneUrl(const std::string& base, const DVIDSliceRequest& r) {
  const int c[3] = {static_cast<int>(r.center.x), static_cast<int>(r.center.y),
                    static_cast<int>(r.center.z)};
  const double a[3] = {1, 0, 0}, b[3] = {0, 1, 0};
  glm::dvec3 tl, tr, bl;
  DVID::ImageService::PlaneCorners(r.width, r.height, c, a, b, tl, tr, bl);
  char path[512];
  std::snprintf(path, sizeof path,
                "/api/node/bench/grayscale/arb/%.6f_%.6f_%.6f/%.6f_%.6f_%.6f/%.6f_%.6f_%.6f/"
                "1.000000/png?u=anonymous",
                tl.x, tl.y, tl.z, tr.x, tr.y, tr.z, bl.x, bl.y, bl.z);
  return base + path;
}

}  // namespace

// Returns 0 when the ratio is met, 1 when the set-up or a request fails, and 2 when all slices
// arrive but take more than 1.2 times curl's time.
int main(int, char** argv) {
  RerunUnderXvfbWithoutDisplay(argv);
  GLFWwindow* window = OpenHiddenGLWindow();
  if (!window) {
    std::fprintf(stderr, "DVIDSliceBench: no GL context\n");
    return 1;
  }
  const fs::path root = SetUpEngineForBench("dvid", VELMORA_SOURCE_DIR "/resources");
  const fs::path volume = root / "volume.npy";
  // The array is ordered z, y, x. At x = 0, y = 0, z = 10 the sine term vanishes and the mean is
  // 110, before noise with a deviation of 25. Clipping comes before the uint8 cast so that values
  // outside 0 to 255 saturate. The noise also compresses poorly, which keeps the PNG replies
  // large.
  const std::string make =
      "/usr/bin/python3 -c \"import numpy as np; r = np.random.default_rng(3); "
      "z, y, x = np.mgrid[0:64, 0:512, 0:512].astype(np.float32); "
      "t = 60 * np.sin(x / 9.0) * np.cos(y / 13.0) + 0.5 * x / 4 + z; "
      "np.save('" +
      volume.string() +
      "', np.clip(100 + t + r.normal(0, 25, t.shape), 0, 255)"
      ".astype(np.uint8))\"";
  if (std::system(make.c_str()) != 0) {
    std::fprintf(stderr, "DVIDSliceBench: numpy could not write the volume\n");
    return 1;
  }
  pid_t server = -1;
  const int port = StartPythonServer({VELMORA_SOURCE_DIR "/tests/Online/dvid_fake.py",
                                      volume.string(), "1,1,1", (root / "log.jsonl").string()},
                                     server);
  if (port <= 0) {
    std::fprintf(stderr, "DVIDSliceBench: the DVID instance did not start\n");
    return 1;
  }
  const std::string base = "http://127.0.0.1:" + std::to_string(port);

  ProjectIO::DBAccessor db;
  db.SetDBPath((root / "db").string());
  leveldb::Options options;
  // LevelDB refuses to open a database that does not exist unless this is set.
  options.create_if_missing = true;
  std::string error;
  if (!db.Open(options, &error)) {
    std::fprintf(stderr, "DVIDSliceBench: %s\n", error.c_str());
    return 1;
  }
  // The grabber takes its server, uuid and data name from the database, so they must be stored
  // before LoadSettings.
  db.PutExperimentValue("dvid_server", base);
  db.PutExperimentValue("dvid_uuid", std::string("bench"));
  db.PutExperimentValue("dvid_datatypename", std::string("grayscale"));
  std::shared_ptr<DVIDGrabber> grabber = DVIDGrabber::Create();
  grabber->LoadSettings(db);

  // Requests one slice and polls Update until the current centre equals the requested one, or 60
  // seconds pass. The wait ends at once if that centre is already current, so consecutive calls
  // must use different depths. glFinish brings the texture upload into the measured time.
  const auto grab = [&](int z) {
    const DVIDSliceRequest r = Slice(z);
    grabber->GrabSlice(r);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (grabber->GetCurrent().center != r.center && std::chrono::steady_clock::now() < end) {
      grabber->Update(0.0f);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    glFinish();
    return grabber->GetCurrent().center == r.center;
  };
  // The instance's info and the first connection.
  if (!grab(63)) {
    std::fprintf(stderr, "DVIDSliceBench: the first slice did not arrive\n");
    return 1;
  }
  std::vector<double> ours, curl;
  bool complete = true;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = std::chrono::steady_clock::now();
    // The index runs from 0 to 99, so the depth wraps during the fourth run: run 3, i = 3 gives 63
    // % 63 = 0. grab stands before && so that it still runs after an earlier failure and each run
    // keeps its 20 requests.
    for (int i = 0; i < kSlices; ++i) complete = grab((run * kSlices + i) % 63) && complete;
    ours.push_back(BenchSecondsSince(start) * 1000.0 / kSlices);
    const auto peer = std::chrono::steady_clock::now();
    for (int i = 0; i < kSlices; ++i) {
      // Each request starts a shell and a new curl process, and that cost is part of the peer's
      // time. With -f an HTTP error gives a non-zero exit status, so it clears complete.
      const std::string command =
          "curl -s -f -o /dev/null '" + PlaneUrl(base, Slice((run * kSlices + i) % 63)) + "'";
      complete = std::system(command.c_str()) == 0 && complete;
    }
    curl.push_back(BenchSecondsSince(peer) * 1000.0 / kSlices);
  }
  // The grabber is released while the server, database and GL context still exist. waitpid then
  // makes sure the server has ended before the directory with its volume and log is deleted.
  grabber.reset();
  db.Close();
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  // With an error code passed, a failed removal does not throw and leaves the result unaffected.
  std::error_code ignored;
  fs::remove_all(root, ignored);
  glfwDestroyWindow(window);
  glfwTerminate();
  // Checked only after the cleanup, so a failed request still stops the server; no timings are
  // printed in that case.
  if (!complete) {
    std::fprintf(stderr, "DVIDSliceBench: a slice or a curl request failed\n");
    return 1;
  }
  const double o = Median(ours), c = Median(curl);
  std::printf("load: %s\n", BenchLoadAverage().c_str());
  std::printf("512 x 512 slice, request to texture: %.2f ms (median of %d runs of %d)\n", o, kRuns,
              kSlices);
  std::printf("curl of the same reply: %.2f ms\n", c);
  std::printf("ratio %.2f (target at most 1.2)\n", o / c);
  // Compares the unrounded medians: 11 ms against curl's 10 ms passes, 13 ms against 10 ms returns
  // 2.
  return o <= 1.2 * c ? 0 : 2;
}
