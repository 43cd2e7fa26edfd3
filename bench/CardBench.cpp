// Saved views, each figure beside its peer in the same run:
//  - CardManager::SaveCard of a 3840 x 2160 picture (smooth shading,
//    texture and sensor noise): the engine thread's time in the call (target
//    under 1 ms), and the worker's time until the card is stored and its
//    picture written, against PIL encoding the same pixels as PNG plus
//    Base64 (target within 1.5x);
//  - CardManager::GetProjectCards of one project in a database of 10,000
//    cards in 50 projects, against a plyvel prefix scan of the same
//    database reading every value (target within 2x).
// Three repeats, the median of five runs each time, with the load average;
// the files live in a scratch folder in the current directory, removed at
// the end.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "BenchSupport.h"
#include "SBFramework/SBFileSystem/SBFileSystem.h"
#include "TaskManager/TaskManager.h"
#include "cards/CardManager.h"

namespace fs = std::filesystem;

namespace {

double CardBenchPeer(const std::string& command) {
  std::vector<double> times;
  for (int i = 0; i < 5; ++i) {
    FILE* pipe = popen(command.c_str(), "r");
    double seconds = -1;
    if (!pipe || std::fscanf(pipe, "%lf", &seconds) != 1) {
      if (pipe) pclose(pipe);
      return -1;
    }
    pclose(pipe);
    times.push_back(seconds);
  }
  return Median(times);
}

Raster CardBenchPicture(int w, int h) {
  Raster raster(Raster::RGB8, glm::ivec3(w, h, 1));
  std::mt19937 random(7);
  std::normal_distribution<float> noise(0.0f, 6.0f);
  for (int y = 0; y < h; ++y) {
    uint8_t* row = raster.GetScanLinePtr(y);
    for (int x = 0; x < w; ++x) {
      const float base = 120.0f + 60.0f * std::sin(x / 700.0f) * std::cos(y / 500.0f);
      const float texture =
          25.0f * std::sin(x / 9.0f + 3.0f * std::sin(y / 40.0f)) * std::cos(y / 13.0f);
      for (int c = 0; c < 3; ++c) {
        const float v = (1.0f - 0.2f * c) * base + texture + noise(random);
        row[3 * x + c] = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
      }
    }
  }
  return raster;
}

}  // namespace

int main() {
  const fs::path scratch = fs::absolute("card-bench-scratch");
  fs::remove_all(scratch);
  fs::create_directories(scratch / "data");
  fs::create_directories(scratch / "home");
  setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);
  setenv("HOME", (scratch / "home").c_str(), 1);
  int status = 0;
  std::vector<double> listing;
  {
    CardManager cards;
    if (!cards.HasDatabase()) {
      std::fprintf(stderr, "The card database could not be opened\n");
      return 1;
    }
    // ---- SaveCard of a 4K picture ----
    const int w = 3840, h = 2160;
    const Raster picture = CardBenchPicture(w, h);
    const fs::path raw = scratch / "picture.rgb";
    {
      std::ofstream out(raw, std::ios::binary);
      for (int y = 0; y < h; ++y)
        out.write(reinterpret_cast<const char*>(picture.GetScanLinePtr(y)), w * 3);
    }
    const std::string peer =
        "/usr/bin/python3 -c \"\n"
        "import time, io, base64, numpy as np\n"
        "from PIL import Image\n"
        "a = np.fromfile('" +
        raw.string() + "', np.uint8).reshape(" + std::to_string(h) + ", " + std::to_string(w) +
        ", 3)\n"
        "t = time.perf_counter()\n"
        "b = io.BytesIO(); Image.fromarray(a).save(b, 'PNG')\n"
        "s = base64.b64encode(b.getvalue())\n"
        "print(time.perf_counter() - t)\n\"";
    CardRecord card;
    card.m_projectName = "bench";
    for (int repeat = 0; repeat < 3; ++repeat) {
      std::vector<double> engine, worker;
      for (int i = 0; i < 5; ++i) {
        const auto start = std::chrono::steady_clock::now();
        cards.SaveCard(card, picture);
        engine.push_back(BenchSecondsSince(start));
        TaskManager::GetInstance()->WaitForAll();
        worker.push_back(BenchSecondsSince(start));
        TaskManager::GetInstance()->Update();
      }
      const double pil = CardBenchPeer(peer);
      std::printf(
          "SaveCard 3840x2160: engine thread %.3f ms (target < 1 ms); worker %.3f s, PIL PNG + "
          "Base64 %.3f s, ratio %.2f (target <= 1.5); load %s\n",
          Median(engine) * 1e3, Median(worker), pil, Median(worker) / pil,
          BenchLoadAverage().c_str());
      if (Median(engine) > 1e-3 || Median(worker) > 1.5 * pil) status = 2;
    }
    // ---- GetProjectCards over 10,000 cards in 50 projects ----
    std::string thumbnail(2000, 'A');
    for (int p = 0; p < 50; ++p) {
      for (int i = 0; i < 200; ++i) {
        CardRecord stored;
        stored.m_projectName = "project" + std::to_string(p);
        stored.m_title = "card " + std::to_string(i);
        stored.m_description = "No Description";
        stored.m_shaderSettings = "{\"ActiveRenderer\":\"Surface\"}";
        stored.m_imageDataThumbnail = thumbnail;
        stored.m_hasPose = true;
        cards.SaveCardToDB(stored.m_projectName, CardManager::NewCardId(), stored);
      }
    }
    size_t listed = 0;
    for (int repeat = 0; repeat < 3; ++repeat) {
      const double seconds =
          BenchMedianSeconds([&] { listed = cards.GetProjectCards("project25").size(); });
      listing.push_back(seconds);
      std::printf("GetProjectCards of 200 of 10,000 cards: %.3f ms (%zu cards); load %s\n",
                  seconds * 1e3, listed, BenchLoadAverage().c_str());
    }
  }
  // plyvel takes the database's lock: the manager above has closed it.
  const fs::path db = scratch / "data" / "Velmora" / "cards";
  const std::string scan =
      "/usr/bin/python3 -c \"\n"
      "import time, plyvel\n"
      "d = plyvel.DB('" +
      db.string() +
      "')\n"
      "ts = []\n"
      "for i in range(5):\n"
      "    t = time.perf_counter()\n"
      "    n = sum(len(v) > 0 for k, v in d.iterator(prefix=b'project25::'))\n"
      "    ts.append(time.perf_counter() - t)\n"
      "print(sorted(ts)[2])\n\"";
  // The peer reads the database once the manager has closed it.
  const double ours = Median(listing);
  for (int repeat = 0; repeat < 3; ++repeat) {
    const double plyvel = CardBenchPeer(scan);
    std::printf(
        "GetProjectCards %.3f ms (median of the three above), plyvel prefix scan %.3f ms, "
        "ratio %.2f (target <= 2); load %s\n",
        ours * 1e3, plyvel * 1e3, ours / plyvel, BenchLoadAverage().c_str());
    if (ours > 2 * plyvel) status = 2;
  }
  fs::remove_all(scratch);
  return status;
}
